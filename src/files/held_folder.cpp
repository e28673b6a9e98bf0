/*
 * Opens a folder by path once, checks on its handle that it is a folder and not a link, and then
 * opens entries by name relative to that handle with NtCreateFile. OpenFile and OpenFolder both go
 * through OpenByName and differ only in disposition and in whether the entry must be a folder. A
 * failed open by name also sets the thread's last-error code through ErrorOfOpenStatus, so callers
 * that read GetLastError see the codes of a CreateFileA open. NameInFolder widens the ASCII names
 * into the UTF-16 form that NtCreateFile takes.
 */
#include "files/held_folder.h"

#include "files/handle_files.h"

namespace palvex::files {

using platform::Dword;
using platform::Long;

namespace {

constexpr Dword kErrorInvalidHandle = 6;
constexpr Dword kErrorDirectory = 267;
// What the system answers for a status it has no code for.
constexpr Dword kErrorNoCode = 317;

} // namespace

// Counts as absent: a missing name or path, or an entry of the other kind. Any other failure
// status, such as access denied or a sharing violation, is not reported as absent.
bool OpenedByName::Absent() const {
    return status == platform::kStatusObjectNameNotFound ||
           status == platform::kStatusObjectPathNotFound ||
           status == platform::kStatusFileIsADirectory || status == platform::kStatusNotADirectory;
}

std::optional<HeldFolder> HeldFolder::Open(platform::Platform& platform, const std::string& path,
                                           HeldFolderRefusal* refusal, Dword* error) {
    std::string folder = path;
    // Trailing backslashes are dropped, but a lone backslash is kept. For example, "C:\Data\\"
    // becomes "C:\Data".
    while (folder.size() > 1 && folder.back() == '\\') {
        folder.pop_back();
    }
    *error = 0;
    platform::OwnedFileHandle handle(
        platform.files, platform.errors,
        platform.files.CreateFileA(
            folder, kHeldFolderAccess, kHeldFolderSharing, platform::kOpenExisting,
            platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint));
    std::optional<Dword> attributes;
    if (handle.IsValid()) {
        attributes = AttributesOn(platform, handle.Get());
    }
    // A failed open and a failed attribute read both give kNotOpened. The last error is taken
    // here, before anything else runs.
    if (!attributes) {
        *error = platform.errors.GetLastError();
        *refusal = HeldFolderRefusal::kNotOpened;
        return std::nullopt;
    }
    // The link test comes before the folder test because a junction also carries the directory bit
    // and would otherwise pass as a folder.
    if ((*attributes & platform::kFileAttributeReparsePoint) != 0) {
        *refusal = HeldFolderRefusal::kLink;
        return std::nullopt;
    }
    if ((*attributes & platform::kFileAttributeDirectory) == 0) {
        *refusal = HeldFolderRefusal::kNotAFolder;
        return std::nullopt;
    }
    // The checked handle moves into the HeldFolder, so the folder stays held with the same sharing
    // for as long as the object lives.
    return HeldFolder(platform, std::move(handle));
}

OpenedByName HeldFolder::OpenFile(const std::string& name, Dword access, Dword sharing,
                                  Dword disposition) const {
    return OpenByName(name, access, sharing, disposition, false);
}

OpenedByName HeldFolder::OpenFolder(const std::string& name, Dword access, Dword sharing) const {
    // Folders are only opened here, never created.
    return OpenByName(name, access, sharing, platform::kFileOpen, true);
}

OpenedByName HeldFolder::OpenByName(const std::string& name, Dword access, Dword sharing,
                                    Dword disposition, bool asFolder) const {
    platform::Handle opened = platform::kInvalidHandleValue;
    // Synchronous handles keep a file position, as CreateFileA's do; they need SYNCHRONIZE.
    Dword options = platform::kFileOpenReparsePoint | platform::kFileOpenForBackupIntent |
                    platform::kFileSynchronousIoNonalert |
                    (asFolder ? platform::kFileDirectoryFile : platform::kFileNonDirectoryFile);
    // SYNCHRONIZE is added to whatever access the caller asked for, since the synchronous option
    // needs it. The name is resolved against the held handle, never against a path.
    Long status = platform_->files.NtCreateFile(
        &opened, access | platform::kSynchronize, handle_.Get(), NameInFolder(name),
        platform::kObjCaseInsensitive, platform::kFileAttributeNormal, sharing, disposition,
        options);
    // On failure the out handle is reset so that the owner wraps nothing stray, and the status
    // becomes the error that a CreateFileA call would set.
    if (status < 0) {
        opened = platform::kInvalidHandleValue;
        platform_->errors.SetLastError(ErrorOfOpenStatus(status));
    }
    return OpenedByName{platform::OwnedFileHandle(platform_->files, platform_->errors, opened),
                        status};
}

std::u16string NameInFolder(const std::string& name) {
    std::u16string wide;
    wide.reserve(name.size());
    for (char byte : name) {
        // Each byte becomes the code unit with the same value. For example, the byte 0xE9 becomes
        // U+00E9.
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    }
    return wide;
}

Dword ErrorOfOpenStatus(Long status) {
    switch (status) {
    case platform::kStatusSuccess:
        return 0;
    case platform::kStatusObjectNameNotFound:
        return platform::kErrorFileNotFound;
    case platform::kStatusObjectPathNotFound:
        return platform::kErrorPathNotFound;
    case platform::kStatusAccessDenied:
    case platform::kStatusDeletePending:
    // A folder found where a file was wanted maps to access denied, the same code as a pending
    // delete. A file found where a folder was wanted maps to kErrorDirectory below.
    case platform::kStatusFileIsADirectory:
        return platform::kErrorAccessDenied;
    case platform::kStatusSharingViolation:
        return platform::kErrorSharingViolation;
    case platform::kStatusObjectNameCollision:
        return platform::kErrorFileExists;
    case platform::kStatusNotADirectory:
        return kErrorDirectory;
    case platform::kStatusObjectNameInvalid:
        return platform::kErrorInvalidName;
    case platform::kStatusInvalidParameter:
        return platform::kErrorInvalidParameter;
    case platform::kStatusInvalidHandle:
        return kErrorInvalidHandle;
    case platform::kStatusNotImplemented:
        return platform::kErrorCallNotImplemented;
    default:
        return kErrorNoCode;
    }
}

} // namespace palvex::files
