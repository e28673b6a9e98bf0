// File and path primitives over the platform's file calls.
//
// The plain file operations never raise: they report failure only through
// their result (false, platform::kInvalidHandleValue or -1), and a failed
// create or open leaves no handle open. Passing the invalid handle on to
// SetFilePosition, ReadFileBytes or CloseFileHandle is harmless.
// MakeDirectory raises EInOutError with the system's error code.
// DirectoryPartOf cannot fail. Files are created and opened as they are: a
// name that is a link (a reparse point) is never followed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace palvex::files {

// A 32-bit file handle value; platform::kInvalidHandleValue on failure.
using FileHandle = platform::Handle;

// Open modes: access in bits 0-1, sharing in bits 4-7.
constexpr std::uint16_t kOpenRead = 0x0000;
constexpr std::uint16_t kOpenWrite = 0x0001;
constexpr std::uint16_t kOpenReadWrite = 0x0002;
constexpr std::uint16_t kShareExclusive = 0x0010;
constexpr std::uint16_t kShareDenyWrite = 0x0020;
constexpr std::uint16_t kShareDenyRead = 0x0030;
constexpr std::uint16_t kShareDenyNone = 0x0040;
// Not an open mode: the file stream's request to create or empty the file.
constexpr std::uint16_t kCreateRequest = 0xFFFF;

// Origins of SetFilePosition.
constexpr int kFromBeginning = 0;
constexpr int kFromCurrent = 1;
constexpr int kFromEnd = 2;

// True when the first entry matching `path` (a search pattern) is not a
// directory. Its time stamps are not looked at: a file dated before 1980 or
// after 2107 (unpacked files often carry a zero time) is there all the same.
bool FileIsPresent(platform::Platform& platform, const std::string& path);
bool DirectoryIsPresent(platform::Platform& platform, const std::string& path);

// Creates or empties the file for reading and writing, shared with nobody.
FileHandle CreateOrTruncateFile(platform::Platform& platform, const std::string& path);
// Creates the file for reading and writing, shared with nobody, only when no
// file of that name exists; an existing file, however new, is left untouched
// and the invalid handle returned.
FileHandle CreateNewFile(platform::Platform& platform, const std::string& path);
FileHandle OpenExistingFile(platform::Platform& platform, const std::string& path,
                            std::uint16_t openMode);
// The new position from the start of the file, or 0xFFFFFFFF on failure.
std::uint32_t SetFilePosition(platform::Platform& platform, FileHandle file, std::int32_t offset,
                              int origin);
// Bytes read (0 at the end of the file) or -1; on failure the buffer is untouched.
std::int32_t ReadFileBytes(platform::Platform& platform, FileHandle file, void* buffer,
                           std::uint32_t count);
// Bytes written or -1.
std::int32_t WriteFileBytes(platform::Platform& platform, FileHandle file, const void* buffer,
                            std::uint32_t count);
void CloseFileHandle(platform::Platform& platform, FileHandle file);
bool RemoveFile(platform::Platform& platform, const std::string& path);

// The path up to and including its last backslash or colon; empty when it
// has none. In a double-byte code page the second byte of a character
// never counts.
std::string DirectoryPartOf(platform::Platform& platform, const std::string& path);

// Creates exactly one folder; its parent must exist. Raises EInOutError.
void MakeDirectory(platform::Platform& platform, const std::string& path);

} // namespace palvex::files
