/*
 * Finds the folder of the running executable, sets or reads its access list through the platform's
 * security calls, and turns every outcome that is not a success into one warning event.
 * LockProgramFolder refuses drive and share roots, drops the trailing backslash and writes the
 * fixed descriptor. CheckProgramFolderLock reads the owner and the list back, parses them and
 * names the principals that may change the folder. Both swallow every exception, so the caller's
 * flow never depends on them.
 */
#include "service/program_folder_lock.h"

#include "files/file_ops.h"
#include "service/access_list_text.h"
#include "service/executable_path.h"
#include "service/system_error_text.h"

namespace palvex::service {

namespace {

std::string ProgramFolder(const platform::Platform& platform) {
    // DirectoryPartOf is handed a copy, so the const Platform the caller passed in stays
    // untouched.
    platform::Platform copy = platform;
    return files::DirectoryPartOf(copy, ExecutablePath(platform.processes));
}

std::string Reason(const platform::Platform& platform, platform::Dword code) {
    std::string text = SystemErrorText(platform.eventLog, code);
    // When the system has no text for the code, the warning still carries the number, as "error "
    // followed by the decimal code.
    return text.empty() ? "error " + std::to_string(code) : text;
}

void Warn(TEventLogger& events, const EventEntry& entry) {
    events.WriteEntry(entry);
}

} // namespace

bool IsRootFolder(const std::string& programFolder) {
    // A drive root is exactly three characters, like "C:\"; neither "C:" nor "C:\Tools" counts as
    // a root.
    if (programFolder.size() == 3 && programFolder[1] == ':' && programFolder[2] == '\\') {
        return true;
    }
    // For a path that starts with "\\", four backslashes or fewer mean a share root.
    // "\\server\share\" has four and "\\server\share" has three, while "\\server\share\dir" has
    // five.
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
    // Roots keep their trailing backslash, and an empty folder or one without a trailing backslash
    // comes back unchanged; "C:\Tools\" becomes "C:\Tools".
    if (IsRootFolder(programFolder) || programFolder.empty() || programFolder.back() != '\\') {
        return programFolder;
    }
    return programFolder.substr(0, programFolder.size() - 1);
}

EventEntry LockFailedEvent(const std::string& folder, const std::string& reason) {
    return TableEvent(kEventProgramFolderNotLocked, {folder, reason});
}

EventEntry RootNotLockedEvent(const std::string& folder) {
    return TableEvent(kEventProgramFolderIsRoot, {folder});
}

EventEntry CheckFailedEvent(const std::string& folder, const std::string& reason) {
    return TableEvent(kEventProgramFolderNotChecked, {folder, reason});
}

EventEntry MayBeChangedEvent(const std::string& folder, const std::vector<std::string>& principals,
                             bool ownerFirst) {
    std::string text;
    // Principals are joined with ", " after PrincipalName. With ownerFirst, the first one gets "
    // (owner)", giving text like "A (owner), B".
    for (std::size_t i = 0; i < principals.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += PrincipalName(principals[i]);
        if (i == 0 && ownerFirst) {
            text += " (owner)";
        }
    }
    return TableEvent(kEventProgramFolderMayBeChanged, {folder, text});
}

void LockProgramFolder(const platform::Platform& platform, TEventLogger& events) noexcept {
    try {
        const std::string folder = ProgramFolder(platform);
        // The root test runs on the folder before the backslash is dropped, so no root ever has
        // its access list written.
        if (IsRootFolder(folder)) {
            Warn(events, RootNotLockedEvent(folder));
            return;
        }
        const std::string object = ProgramFolderObjectName(folder);
        const platform::Dword status = platform.security.SetNamedSecurityInfoA(
            object, platform::kSeFileObject, kProgramFolderLockParts, kProgramFolderDescriptor);
        if (status != platform::kErrorSuccess) {
            Warn(events, LockFailedEvent(object, Reason(platform, status)));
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
            Warn(events, CheckFailedEvent(object, Reason(platform, status)));
            return;
        }
        const std::optional<DescriptorText> descriptor = ParseDescriptorText(text);
        if (!descriptor) {
            Warn(events, CheckFailedEvent(object, "access list not understood: " + text));
            return;
        }
        const std::vector<std::string> principals = PrincipalsThatMayChange(*descriptor);
        if (!principals.empty()) {
            // The owner mark is added only when the descriptor has an owner and that owner is the
            // first principal listed.
            const bool ownerFirst = descriptor->owner && principals.front() == *descriptor->owner;
            Warn(events, MayBeChangedEvent(object, principals, ownerFirst));
        }
    } catch (...) {
        // Only memory can run out here; the service runs on without the check.
    }
}

} // namespace palvex::service
