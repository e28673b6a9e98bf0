// Files and folders: CreateFileA, ReadFile, WriteFile, SetFilePointer,
// SetEndOfFile, GetFileSize, CloseHandle, DeleteFileA, FindFirstFileA,
// FindNextFileA, FindClose, GetFileAttributesA, SetFileAttributesA,
// CreateDirectoryA, RemoveDirectoryA, FileTimeToLocalFileTime and
// FileTimeToDosDateTime.
//
// Each method is the Win32 call of the same name with the arguments the
// logic passes; arguments that are always null (security attributes,
// template files, overlapped structures) are left out. Results and failures
// are those of the Win32 calls: a failed call returns FALSE, the invalid
// handle, kInvalidFileAttributes or kInvalidSetFilePointer, and sets the
// thread's last-error code (ErrorApi). Paths are 8-bit texts handed on
// unchanged; like any C string they end at their first zero byte.
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

// Desired access.
constexpr Dword kGenericRead = 0x80000000u;
constexpr Dword kGenericWrite = 0x40000000u;
// Share mode.
constexpr Dword kFileShareRead = 0x1;
constexpr Dword kFileShareWrite = 0x2;
constexpr Dword kFileShareDelete = 0x4;
// Creation disposition.
constexpr Dword kCreateNew = 1;
constexpr Dword kCreateAlways = 2;
constexpr Dword kOpenExisting = 3;
constexpr Dword kOpenAlways = 4;
constexpr Dword kTruncateExisting = 5;
// Attributes.
constexpr Dword kFileAttributeReadOnly = 0x1;
constexpr Dword kFileAttributeHidden = 0x2;
constexpr Dword kFileAttributeSystem = 0x4;
constexpr Dword kFileAttributeDirectory = 0x10;
constexpr Dword kFileAttributeArchive = 0x20;
constexpr Dword kFileAttributeNormal = 0x80;
constexpr Dword kFileAttributeReparsePoint = 0x400;
constexpr Dword kInvalidFileAttributes = 0xFFFFFFFFu;
// Reparse tags (FindData::reserved0 of a reparse point).
constexpr Dword kIoReparseTagMountPoint = 0xA0000003u;
constexpr Dword kIoReparseTagSymlink = 0xA000000Cu;
// SetFilePointer move methods and its failure value.
constexpr Dword kFileBegin = 0;
constexpr Dword kFileCurrent = 1;
constexpr Dword kFileEnd = 2;
constexpr Dword kInvalidSetFilePointer = 0xFFFFFFFFu;
// GetFileSize's failure value.
constexpr Dword kInvalidFileSize = 0xFFFFFFFFu;

constexpr Dword kErrorHandleEof = 38;
constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorDiskFull = 112;
constexpr Dword kErrorInvalidName = 123;
constexpr Dword kErrorNoMoreFiles = 18;
constexpr Dword kErrorNegativeSeek = 131;

// WIN32_FIND_DATAA, its two name fields as texts up to their zero byte.
struct FindData {
    Dword fileAttributes = 0;
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    Dword fileSizeHigh = 0;
    Dword fileSizeLow = 0;
    // The reparse tag when fileAttributes has kFileAttributeReparsePoint.
    Dword reserved0 = 0;
    Dword reserved1 = 0;
    std::string fileName;
    std::string alternateFileName;
};

class FileApi {
public:
    virtual ~FileApi() = default;

    virtual Handle CreateFileA(const std::string& path, Dword desiredAccess, Dword shareMode,
                               Dword creationDisposition, Dword flagsAndAttributes) = 0;
    virtual bool ReadFile(Handle file, void* buffer, Dword count, Dword* bytesRead) = 0;
    virtual bool WriteFile(Handle file, const void* buffer, Dword count, Dword* bytesWritten) = 0;
    // `distanceHigh` may be null: the move is then a 32-bit signed distance.
    virtual Dword SetFilePointer(Handle file, Long distance, Long* distanceHigh,
                                 Dword moveMethod) = 0;
    virtual bool SetEndOfFile(Handle file) = 0;
    // `sizeHigh` may be null.
    virtual Dword GetFileSize(Handle file, Dword* sizeHigh) = 0;
    // Closes a file handle.
    virtual bool CloseHandle(Handle file) = 0;
    virtual bool DeleteFileA(const std::string& path) = 0;

    virtual Handle FindFirstFileA(const std::string& pattern, FindData* data) = 0;
    virtual bool FindNextFileA(Handle find, FindData* data) = 0;
    virtual bool FindClose(Handle find) = 0;

    virtual Dword GetFileAttributesA(const std::string& path) = 0;
    virtual bool SetFileAttributesA(const std::string& path, Dword attributes) = 0;
    virtual bool CreateDirectoryA(const std::string& path) = 0;
    virtual bool RemoveDirectoryA(const std::string& path) = 0;

    virtual bool FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) = 0;
    virtual bool FileTimeToDosDateTime(const FileTime& fileTime, Word* dosDate, Word* dosTime) = 0;
};

} // namespace palvex::platform
