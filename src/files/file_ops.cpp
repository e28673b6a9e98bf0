/*
 * Thin wrappers over the platform's file calls. They turn a packed open-mode word into access and
 * sharing flags and open every file with the reparse-point flag, so a link is never followed.
 * Failure comes back as the result value. Only MakeDirectory throws, as EInOutError with the
 * system's code.
 */
#include "files/file_ops.h"

#include <iterator>

#include "files/failures.h"

namespace palvex::files {
namespace {

// Indexed by the access bits 0-1. A value of 3 has no entry and is refused by OpenExistingFile.
constexpr platform::Dword kAccessByField[] = {
    platform::kGenericRead,
    platform::kGenericWrite,
    platform::kGenericRead | platform::kGenericWrite,
};

// Indexed by the sharing bits 4-7. Index 0 (no sharing bits) and 1 (kShareExclusive) both share
// nothing, 2 (deny write) shares reading, 3 shares writing, and 4 shares both. For example, 0x42
// opens for read and write, shared for read and write.
constexpr platform::Dword kShareByField[] = {
    0,
    0,
    platform::kFileShareRead,
    platform::kFileShareWrite,
    platform::kFileShareRead | platform::kFileShareWrite,
};

// The files live in a folder that every local user can write, while the
// service may read and rewrite whatever it can reach: a name that is a link
// is opened as the link itself, never as what it leads to.
constexpr platform::Dword kOpenAsItIs =
    platform::kFileAttributeNormal | platform::kFileFlagOpenReparsePoint;

} // namespace

bool FileIsPresent(platform::Platform& platform, const std::string& path) {
    platform::FindData data;
    // Only the first entry matching the pattern is looked at.
    platform::Handle find = platform.files.FindFirstFileA(path, &data);
    if (find == platform::kInvalidHandleValue) {
        return false;
    }
    platform.files.FindClose(find);
    // A match that is a directory counts as no file.
    return (data.fileAttributes & platform::kFileAttributeDirectory) == 0;
}

bool DirectoryIsPresent(platform::Platform& platform, const std::string& path) {
    platform::Dword attributes = platform.files.GetFileAttributesA(path);
    return attributes != platform::kInvalidFileAttributes &&
           (attributes & platform::kFileAttributeDirectory) != 0;
}

FileHandle CreateOrTruncateFile(platform::Platform& platform, const std::string& path) {
    return platform.files.CreateFileA(path, platform::kGenericRead | platform::kGenericWrite, 0,
                                      platform::kCreateAlways, kOpenAsItIs);
}

FileHandle CreateNewFile(platform::Platform& platform, const std::string& path) {
    return platform.files.CreateFileA(path, platform::kGenericRead | platform::kGenericWrite, 0,
                                      platform::kCreateNew, kOpenAsItIs);
}

FileHandle OpenExistingFile(platform::Platform& platform, const std::string& path,
                            std::uint16_t openMode) {
    // For kShareDenyWrite|kOpenWrite (0x21) this gives access 1 and share 2.
    unsigned access = openMode & 0x3u;
    unsigned share = (openMode >> 4) & 0xFu;
    // Modes outside the table are refused rather than guessed at.
    if (access >= std::size(kAccessByField) || share >= std::size(kShareByField)) {
        platform.errors.SetLastError(platform::kErrorInvalidParameter);
        return platform::kInvalidHandleValue;
    }
    return platform.files.CreateFileA(path, kAccessByField[access], kShareByField[share],
                                      platform::kOpenExisting, kOpenAsItIs);
}

std::uint32_t SetFilePosition(platform::Platform& platform, FileHandle file, std::int32_t offset,
                              int origin) {
    // With no high part passed, only 32-bit offsets are possible. 0xFFFFFFFF is the failure value.
    return platform.files.SetFilePointer(file, offset, nullptr,
                                         static_cast<platform::Dword>(origin));
}

std::int32_t ReadFileBytes(platform::Platform& platform, FileHandle file, void* buffer,
                           std::uint32_t count) {
    platform::Dword done = 0;
    // Returning -1 keeps a failure apart from a 0-byte read at the end of the file.
    if (!platform.files.ReadFile(file, buffer, count, &done)) {
        return -1;
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t WriteFileBytes(platform::Platform& platform, FileHandle file, const void* buffer,
                            std::uint32_t count) {
    platform::Dword done = 0;
    if (!platform.files.WriteFile(file, buffer, count, &done)) {
        return -1;
    }
    return static_cast<std::int32_t>(done);
}

void CloseFileHandle(platform::Platform& platform, FileHandle file) {
    if (file != platform::kInvalidHandleValue) {
        platform.files.CloseHandle(file);
    }
}

bool RemoveFile(platform::Platform& platform, const std::string& path) {
    return platform.files.DeleteFileA(path);
}

std::string DirectoryPartOf(platform::Platform& platform, const std::string& path) {
    // Character boundaries of a double-byte code page are only known from the
    // start of the text, so the scan runs forwards and keeps the last match.
    std::size_t end = 0;
    // A lead byte skips the byte after it, so a trail byte equal to a backslash is never taken as
    // a separator. "C:\dir\a.txt" gives "C:\dir\", and "C:a" gives "C:".
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(path[i]);
        if (byte == '\\' || byte == ':') {
            end = i + 1;
        } else if (platform.text.IsDBCSLeadByte(byte)) {
            ++i;
        }
    }
    return path.substr(0, end);
}

void MakeDirectory(platform::Platform& platform, const std::string& path) {
    if (!platform.files.CreateDirectoryA(path)) {
        throw EInOutError(static_cast<std::int32_t>(platform.errors.GetLastError()));
    }
}

} // namespace palvex::files
