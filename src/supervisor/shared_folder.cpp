/*
 * Finds the suite's paths and handles the files in the shared folder. It opens the shared folder
 * as a held handle and raises an event when the folder cannot be used. List and settings files are
 * read by name through that handle, and read failures raise. The writes here drop their failures.
 */
#include "supervisor/shared_folder.h"

#include <vector>

#include "files/failures.h"
#include "files/file_ops.h"
#include "files/file_stream.h"
#include "files/marked_lines.h"
#include "files/registry.h"
#include "files/text_buffer.h"
#include "platform/owned_handle.h"
#include "service/event_failure.h"
#include "supervisor/kernel_events.h"

namespace palvex::supervisor {

using platform::Dword;

files::HeldFolder HoldSharedFolder(platform::Platform& platform, const std::string& sharedFolder) {
    // Starts as kNotOpened, so a refusal that Open does not name is reported through the system
    // error code.
    files::HeldFolderRefusal refusal = files::HeldFolderRefusal::kNotOpened;
    Dword error = 0;
    std::optional<files::HeldFolder> held =
        files::HeldFolder::Open(platform, sharedFolder, &refusal, &error);
    if (held) {
        return std::move(*held);
    }
    std::string reason;
    // Each refusal picks the reason put in the event beside the folder. Only an unopened folder
    // uses the error code, turned into the system's text.
    switch (refusal) {
    case files::HeldFolderRefusal::kLink:
        reason = "it is a link to another place";
        break;
    case files::HeldFolderRefusal::kNotAFolder:
        reason = "it is not a folder";
        break;
    case files::HeldFolderRefusal::kNotOpened:
        reason = StartFailureReason(platform.eventLog, error);
        break;
    }
    throw service::EEventFailure(
        service::TableEvent(service::kEventSharedFolderRefused, {sharedFolder, reason}));
}

void LoadListFile(platform::Platform& platform, const files::HeldFolder& folder,
                  const std::string& name, const std::string& path, files::TStringList& lines) {
    // Opened by name within the held folder, for reading, with sharing for reading only.
    files::OpenedByName opened =
        folder.OpenFile(name, platform::kGenericRead, platform::kFileShareRead);
    if (!opened.IsValid()) {
        throw files::EFOpenError("Cannot open file " + path);
    }
    files::THandleStream stream(platform, opened.handle.Get());
    files::LoadMarkedLinesFromStream(platform, lines, stream);
}

std::unique_ptr<files::TMemIniFile> ReadSettingsFile(platform::Platform& platform,
                                                     const files::HeldFolder& folder,
                                                     const std::string& name,
                                                     const std::string& path) {
    files::OpenedByName opened =
        folder.OpenFile(name, platform::kGenericRead, platform::kFileShareRead);
    if (!opened.IsValid()) {
        // Only a missing entry falls back to empty settings. Any other failure to open raises, so
        // a file that is there but cannot be read is never taken for empty settings.
        if (opened.Absent()) {
            return std::make_unique<files::TMemIniFile>(platform, std::string());
        }
        throw files::EFOpenError("Cannot open file " + path);
    }
    files::THandleStream stream(platform, opened.handle.Get());
    return files::OpenSettingsStream(platform, path, stream);
}

std::string ExecutablePath(platform::ProcessApi& processes) {
    // A buffer that the path fills completely may have cut it; ask again with
    // more room, up to the longest path the system knows (32767 characters).
    constexpr Dword kFirstSize = 250;
    constexpr Dword kLargestSize = 65536;
    // Tries 250, 500, 1000 and so on up to 64000 characters, nine sizes in all. The next doubling,
    // 128000, ends the loop, and 64000 already exceeds the longest path.
    for (Dword size = kFirstSize; size <= kLargestSize; size *= 2) {
        std::vector<char> buffer(size, '\0');
        Dword length = processes.GetModuleFileNameA(0, buffer.data(), size);
        if (length == 0) {
            return std::string();
        }
        // A length equal to the size means the path may have been cut, so only a shorter length is
        // taken as whole.
        if (length < size) {
            return files::TextFromBuffer(buffer.data(), length);
        }
    }
    return std::string();
}

std::string SharedFolderBeside(const std::string& desktopFolder) {
    std::size_t slash = desktopFolder.rfind('\\');
    // For "C:\Users\Public\Desktop" the parent is "C:\Users\Public\", giving
    // "C:\Users\Public\PalvexProManager\". A text without a backslash gives just
    // "PalvexProManager\".
    std::string parent =
        slash == std::string::npos ? std::string() : desktopFolder.substr(0, slash + 1);
    return parent + kSharedFolderName;
}

std::optional<std::string> ReadKeyText(platform::Platform& platform, platform::RegKey rootKey,
                                       const std::string& keyPath, const std::string& valueName) {
    files::TRegistry registry(platform);
    registry.SelectRootKey(rootKey);
    // A key that does not open gives nothing rather than the empty text, so a caller can tell a
    // missing key from a missing value.
    if (!registry.OpenRegistryKey(keyPath, false)) {
        return std::nullopt;
    }
    std::string text = registry.ReadRegistryText(valueName);
    registry.CloseRegistryKey();
    return text;
}

void WriteUserPathRecord(platform::Platform& platform, const std::string& path,
                         const std::string& sharedFolder, const std::string& listSeparator) {
    platform::OwnedFileHandle file(platform.files, platform.errors,
                                   files::CreateNewFile(platform, path));
    // An invalid handle, as when a file of that name already exists, ends the call quietly with
    // nothing written.
    if (!file.IsValid()) {
        return;
    }
    std::string line = sharedFolder + "\r\n";
    files::WriteFileBytes(platform, file.Get(), line.data(), static_cast<Dword>(line.size()));
    // Exactly one byte is written either way: the separator's first byte, or a zero byte when the
    // separator is empty.
    char separator = listSeparator.empty() ? '\0' : listSeparator[0];
    files::WriteFileBytes(platform, file.Get(), &separator, 1);
}

void CreateEmptyFileIfAbsent(const files::HeldFolder& folder, const std::string& name) {
    folder.OpenFile(name, platform::kGenericRead | platform::kGenericWrite, 0,
                    platform::kFileCreate);
}

} // namespace palvex::supervisor
