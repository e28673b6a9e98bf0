#include "service/program_folder_lock.h"

#include "files/file_ops.h"
#include "service/access_list_text.h"
#include "service/executable_path.h"
#include "service/system_error_text.h"

namespace palvex::service {

namespace {

std::string ProgramFolder(const platform::Platform& platform) {
    platform::Platform copy = platform;
    return files::DirectoryPartOf(copy, ExecutablePath(platform.processes));
}

std::string Reason(const platform::Platform& platform, platform::Dword code) {
    std::string text = SystemErrorText(platform.eventLog, code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

void Warn(TEventLogger& events, const std::string& text) {
    events.WriteEvent(text, platform::kEventLogWarningType, 0, 0);
}

} // namespace

bool IsRootFolder(const std::string& programFolder) {
    if (programFolder.size() == 3 && programFolder[1] == ':' && programFolder[2] == '\\') {
        return true;
    }
    if (programFolder.rfind("\\\\", 0) == 0) {
        std::size_t separators = 0;
        for (char c : programFolder) {
            separators += c == '\\' ? 1 : 0;
        }
        return separators <= 4;
    }
    return false;
}

std::string ProgramFolderObjectName(const std::string& programFolder) {
    if (IsRootFolder(programFolder) || programFolder.empty() || programFolder.back() != '\\') {
        return programFolder;
    }
    return programFolder.substr(0, programFolder.size() - 1);
}

std::string LockFailedText(const std::string& folder, const std::string& reason) {
    return "The program folder " + folder + " could not be locked: " + reason;
}

std::string RootNotLockedText(const std::string& folder) {
    return "The program folder " + folder + " is a drive's root and was not locked";
}

std::string CheckFailedText(const std::string& folder, const std::string& reason) {
    return "The program folder " + folder + " could not be checked: " + reason;
}

std::string MayBeChangedText(const std::string& folder, const std::vector<std::string>& principals,
                             bool ownerFirst) {
    std::string text = "The program folder " + folder + " may be changed by ";
    for (std::size_t i = 0; i < principals.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += PrincipalName(principals[i]);
        if (i == 0 && ownerFirst) {
            text += " (owner)";
        }
    }
    return text;
}

void LockProgramFolder(const platform::Platform& platform, TEventLogger& events) noexcept {
    try {
        const std::string folder = ProgramFolder(platform);
        if (IsRootFolder(folder)) {
            Warn(events, RootNotLockedText(folder));
            return;
        }
        const std::string object = ProgramFolderObjectName(folder);
        const platform::Dword status = platform.security.SetNamedSecurityInfoA(
            object, platform::kSeFileObject, kProgramFolderLockParts, kProgramFolderDescriptor);
        if (status != platform::kErrorSuccess) {
            Warn(events, LockFailedText(object, Reason(platform, status)));
        }
    } catch (...) {
        // Only memory can run out here; the installation goes on without the lock.
    }
}

void CheckProgramFolderLock(const platform::Platform& platform, TEventLogger& events) noexcept {
    try {
        const std::string object = ProgramFolderObjectName(ProgramFolder(platform));
        std::string text;
        const platform::Dword status = platform.security.GetNamedSecurityInfoA(
            object, platform::kSeFileObject, kProgramFolderCheckParts, &text);
        if (status != platform::kErrorSuccess) {
            Warn(events, CheckFailedText(object, Reason(platform, status)));
            return;
        }
        const std::optional<DescriptorText> descriptor = ParseDescriptorText(text);
        if (!descriptor) {
            Warn(events, CheckFailedText(object, "access list not understood: " + text));
            return;
        }
        const std::vector<std::string> principals = PrincipalsThatMayChange(*descriptor);
        if (!principals.empty()) {
            const bool ownerFirst = descriptor->owner && principals.front() == *descriptor->owner;
            Warn(events, MayBeChangedText(object, principals, ownerFirst));
        }
    } catch (...) {
        // Only memory can run out here; the service runs on without the check.
    }
}

} // namespace palvex::service
