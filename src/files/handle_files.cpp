/*
 * Opens each entry once, without following a reparse point at it, and then checks, changes, lists
 * or marks it for deletion through that handle. OpenEntryItself opens by path with CreateFileA,
 * and OpenInFolder opens by a name relative to a folder that is already open, with NtCreateFile.
 * Both return an owning handle that is invalid when the open failed. The other functions take a
 * raw handle from either one and report a failure as false or as no value, never by raising.
 */
#include "files/handle_files.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace palvex::files {

using platform::Dword;
using platform::Handle;

namespace {

// Every open here shares read, write and delete, so a handle held here does not by itself stop
// others from reading, writing or deleting the entry.
constexpr Dword kShareAll =
    platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
// Records of a listing are read this many bytes at a time.
constexpr std::size_t kListingBytes = 64 * 1024;
// The byte offset of the name inside a listing record. Everything before it is the record's fixed
// part, which is copied out first so that the name's length is known.
constexpr std::size_t kNameAt = offsetof(platform::FileIdBothDirInfo, fileName);

} // namespace

platform::OwnedFileHandle OpenEntryItself(platform::Platform& platform, const std::string& path,
                                          Dword access) {
    // Backup semantics lets CreateFileA open a folder, and opening the reparse point makes a link
    // open as the link instead of its target.
    return platform::OwnedFileHandle(
        platform.files, platform.errors,
        platform.files.CreateFileA(path, access, kShareAll, platform::kOpenExisting,
                                   platform::kFileFlagBackupSemantics |
                                       platform::kFileFlagOpenReparsePoint));
}

platform::OwnedFileHandle OpenInFolder(platform::Platform& platform, Handle folder,
                                       const std::u16string& name, Dword access, bool asFolder,
                                       platform::Long* status) {
    Handle opened = platform::kInvalidHandleValue;
    // The synchronous non-alert option gives the handle a file position. The directory or
    // non-directory option makes the open fail when the entry is not of the kind asked for.
    Dword options = platform::kFileOpenReparsePoint | platform::kFileOpenForBackupIntent |
                    platform::kFileSynchronousIoNonalert |
                    (asFolder ? platform::kFileDirectoryFile : platform::kFileNonDirectoryFile);
    *status =
        platform.files.NtCreateFile(&opened, access, folder, name, platform::kObjCaseInsensitive, 0,
                                    kShareAll, platform::kFileOpen, options);
    // A negative status is a failure. The out handle is reset so that the owner never wraps
    // whatever NtCreateFile left in it.
    if (*status < 0) {
        opened = platform::kInvalidHandleValue;
    }
    return platform::OwnedFileHandle(platform.files, platform.errors, opened);
}

std::optional<Dword> AttributesOn(platform::Platform& platform, Handle entry) {
    platform::FileAttributeTagInfo info{};
    if (!platform.files.GetFileInformationByHandleEx(entry, platform::kFileAttributeTagInfo, &info,
                                                     sizeof info)) {
        return std::nullopt;
    }
    return info.fileAttributes;
}

bool SetAttributesOn(platform::Platform& platform, Handle entry, Dword attributes) {
    Dword settable =
        attributes & ~(platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint);
    // Zero would mean "leave the attributes as they are"; none at all is "normal".
    platform::FileBasicInfo info{0, 0, 0, 0,
                                 settable == 0 ? platform::kFileAttributeNormal : settable};
    return platform.files.SetFileInformationByHandle(entry, platform::kFileBasicInfo, &info,
                                                     sizeof info);
}

bool DeleteOnClose(platform::Platform& platform, Handle entry) {
    // A disposition of 1 asks for deletion. The entry goes once its last handle closes, and the
    // call returns false at once when it cannot go.
    platform::FileDispositionInfo info{1};
    return platform.files.SetFileInformationByHandle(entry, platform::kFileDispositionInfo, &info,
                                                     sizeof info);
}

std::optional<std::vector<FolderEntry>> ListFolderEntries(platform::Platform& platform,
                                                          Handle folder) {
    std::vector<FolderEntry> entries;
    // 64-bit units keep the records at the alignment Windows gives them.
    std::vector<std::uint64_t> buffer(kListingBytes / sizeof(std::uint64_t));
    auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    // The first call uses the restart class so that the listing starts at the folder's first entry
    // even if this handle was listed before. Later calls go on from where the previous call
    // stopped.
    Dword infoClass = platform::kFileIdBothDirectoryRestartInfo;
    // Each successful call fills the buffer with a batch of records. The loop ends only when a
    // call fails.
    while (platform.files.GetFileInformationByHandleEx(folder, infoClass, buffer.data(),
                                                       static_cast<Dword>(kListingBytes))) {
        infoClass = platform::kFileIdBothDirectoryInfo;
        std::size_t at = 0;
        // Records are chained by nextEntryOffset. This test keeps each record's fixed part inside
        // the buffer.
        while (at + kNameAt <= kListingBytes) {
            platform::FileIdBothDirInfo record;
            // Only the fixed part is copied, into an aligned local, and it gives the name's length
            // in bytes.
            std::memcpy(&record, bytes + at, kNameAt);
            std::size_t units = record.fileNameLength / sizeof(char16_t);
            // A name that would run past the end of the buffer fails the whole listing instead of
            // being read beyond it.
            if (at + kNameAt + units * sizeof(char16_t) > kListingBytes) {
                return std::nullopt;
            }
            std::u16string name(units, u'\0');
            std::memcpy(name.data(), bytes + at + kNameAt, units * sizeof(char16_t));
            if (name != u"." && name != u"..") {
                entries.push_back(FolderEntry{std::move(name), record.fileAttributes});
            }
            // A zero offset marks the last record of this batch, and the outer loop then asks for
            // the next batch.
            if (record.nextEntryOffset == 0) {
                break;
            }
            at += record.nextEntryOffset;
        }
    }
    // The listing is complete only when the call that ended the loop failed with "no more files".
    // Any other error may have left entries out.
    if (platform.errors.GetLastError() != platform::kErrorNoMoreFiles) {
        return std::nullopt;
    }
    return entries;
}

} // namespace palvex::files
