// Files and folders: CreateFileA, ReadFile, WriteFile, SetFilePointer,
// SetEndOfFile, GetFileSize, FlushFileBuffers, CloseHandle, DeleteFileA, MoveFileExA,
// FindFirstFileA, FindNextFileA, FindClose, GetFileAttributesA, SetFileAttributesA,
// CreateDirectoryA, RemoveDirectoryA, FileTimeToLocalFileTime,
// FileTimeToDosDateTime, and the calls that work on an open handle instead of
// a path: GetFileInformationByHandle, GetFileInformationByHandleEx,
// SetFileInformationByHandle and the native NtCreateFile, which opens a name
// relative to a folder's handle; change notifications on a folder's handle
// (ReadDirectoryChangesW, overlapped, with GetOverlappedResult and CancelIo),
// and GetDriveTypeA.
//
// Each method is the Win32 call of the same name with the arguments the
// logic passes; arguments that are always null (security attributes,
// template files, completion routines, overlapped structures of the
// synchronous calls) are left out. Results and failures
// are those of the Win32 calls: a failed call returns FALSE, the invalid
// handle, kInvalidFileAttributes or kInvalidSetFilePointer, and sets the
// thread's last-error code (ErrorApi). Paths are 8-bit texts handed on
// unchanged; like any C string they end at their first zero byte. The names
// that NtCreateFile takes and that a listing through a handle yields are the
// file system's own UTF-16 names, handed back unchanged: converting them to
// 8-bit text could turn one name into another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace palvex::platform {

// Desired access.
constexpr Dword kGenericRead = 0x80000000u;
constexpr Dword kGenericWrite = 0x40000000u;
// Specific access rights.
constexpr Dword kFileListDirectory = 0x1;
constexpr Dword kFileTraverse = 0x20;
constexpr Dword kFileReadAttributes = 0x80;
constexpr Dword kFileWriteAttributes = 0x100;
constexpr Dword kDelete = 0x10000;
constexpr Dword kSynchronize = 0x100000;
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
// Flags of CreateFileA: open a folder; open a reparse point itself.
constexpr Dword kFileFlagBackupSemantics = 0x02000000u;
constexpr Dword kFileFlagOpenReparsePoint = 0x00200000u;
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
// MoveFileExA flags.
constexpr Dword kMovefileReplaceExisting = 0x1;
constexpr Dword kMovefileWriteThrough = 0x8;

constexpr Dword kErrorHandleEof = 38;
constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorDiskFull = 112;
constexpr Dword kErrorInvalidName = 123;
constexpr Dword kErrorNoMoreFiles = 18;
constexpr Dword kErrorNegativeSeek = 131;
constexpr Dword kErrorCallNotImplemented = 120;
constexpr Dword kErrorNotSameDevice = 17;

// NtCreateFile: object attributes, create disposition and create options.
constexpr Dword kObjCaseInsensitive = 0x40;
constexpr Dword kFileOpen = 1;
constexpr Dword kFileCreate = 2;
constexpr Dword kFileDirectoryFile = 0x1;
constexpr Dword kFileSynchronousIoNonalert = 0x20;
constexpr Dword kFileNonDirectoryFile = 0x40;
constexpr Dword kFileOpenForBackupIntent = 0x4000;
constexpr Dword kFileOpenReparsePoint = 0x200000;
// NTSTATUS values the logic tells apart.
constexpr Long kStatusSuccess = 0;
constexpr Long kStatusNotImplemented = static_cast<Long>(0xC0000002u);
constexpr Long kStatusInvalidHandle = static_cast<Long>(0xC0000008u);
constexpr Long kStatusInvalidParameter = static_cast<Long>(0xC000000Du);
constexpr Long kStatusAccessDenied = static_cast<Long>(0xC0000022u);
constexpr Long kStatusObjectNameInvalid = static_cast<Long>(0xC0000033u);
constexpr Long kStatusObjectNameNotFound = static_cast<Long>(0xC0000034u);
constexpr Long kStatusObjectNameCollision = static_cast<Long>(0xC0000035u);
constexpr Long kStatusObjectPathNotFound = static_cast<Long>(0xC000003Au);
constexpr Long kStatusSharingViolation = static_cast<Long>(0xC0000043u);
constexpr Long kStatusDeletePending = static_cast<Long>(0xC0000056u);
constexpr Long kStatusFileIsADirectory = static_cast<Long>(0xC00000BAu);
constexpr Long kStatusNotADirectory = static_cast<Long>(0xC0000103u);

// ReadDirectoryChangesW: what changes to report.
constexpr Dword kFileNotifyChangeFileName = 0x1;
constexpr Dword kFileNotifyChangeDirName = 0x2;
constexpr Dword kFileNotifyChangeAttributes = 0x4;
constexpr Dword kFileNotifyChangeSize = 0x8;
constexpr Dword kFileNotifyChangeLastWrite = 0x10;
// Overlapped calls: still running, not finished yet, cancelled; changes lost
// for a full buffer (the call then reports no records).
constexpr Dword kErrorIoIncomplete = 996;
constexpr Dword kErrorIoPending = 997;
constexpr Dword kErrorOperationAborted = 995;
constexpr Dword kErrorNotifyEnumDir = 1022;
// GetDriveTypeA: a network drive.
constexpr Dword kDriveRemote = 4;

// Information classes of GetFileInformationByHandleEx / SetFileInformationByHandle.
constexpr Dword kFileBasicInfo = 0;
constexpr Dword kFileDispositionInfo = 4;
constexpr Dword kFileAttributeTagInfo = 9;
constexpr Dword kFileIdBothDirectoryInfo = 10;
constexpr Dword kFileIdBothDirectoryRestartInfo = 11;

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

// The fixed-layout records of the by-handle calls, byte for byte as Windows
// lays them out (times as 64-bit FILETIME counts).
struct FileBasicInfo {
    std::int64_t creationTime;
    std::int64_t lastAccessTime;
    std::int64_t lastWriteTime;
    std::int64_t changeTime;
    Dword fileAttributes;
};
static_assert(sizeof(FileBasicInfo) == 40, "FILE_BASIC_INFO is 40 bytes");

struct FileAttributeTagInfo {
    Dword fileAttributes;
    Dword reparseTag;
};

struct FileDispositionInfo {
    std::uint8_t deleteFile;
};

// One record of a folder listing (FILE_ID_BOTH_DIR_INFO). Records follow one
// another in the caller's buffer, each at nextEntryOffset from the one before
// (0 for the last), each with its name of fileNameLength bytes at fileName.
struct FileIdBothDirInfo {
    Dword nextEntryOffset;
    Dword fileIndex;
    std::int64_t creationTime;
    std::int64_t lastAccessTime;
    std::int64_t lastWriteTime;
    std::int64_t changeTime;
    std::int64_t endOfFile;
    std::int64_t allocationSize;
    Dword fileAttributes;
    Dword fileNameLength;
    Dword eaSize;
    std::int8_t shortNameLength;
    char16_t shortName[12];
    std::int64_t fileId;
    char16_t fileName[1];
};
static_assert(offsetof(FileIdBothDirInfo, fileName) == 104, "FILE_ID_BOTH_DIR_INFO layout");

// OVERLAPPED, field for field: the system writes the call's status into
// `internal` and the bytes transferred into `internalHigh`, and sets `event`
// when the call has finished. It must stay where it is until then.
struct Overlapped {
    std::uintptr_t internal = 0;
    std::uintptr_t internalHigh = 0;
    Dword offset = 0;
    Dword offsetHigh = 0;
    Handle event = 0;
};

// BY_HANDLE_FILE_INFORMATION.
struct ByHandleFileInformation {
    Dword fileAttributes = 0;
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    Dword volumeSerialNumber = 0;
    Dword fileSizeHigh = 0;
    Dword fileSizeLow = 0;
    Dword numberOfLinks = 0;
    Dword fileIndexHigh = 0;
    Dword fileIndexLow = 0;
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
    virtual bool FlushFileBuffers(Handle file) = 0;
    // Closes a file handle.
    virtual bool CloseHandle(Handle file) = 0;
    virtual bool DeleteFileA(const std::string& path) = 0;
    // Renames the entry itself (a link is moved as the link); `flags` any of kMovefile....
    // Without kMovefileReplaceExisting an existing `newPath` stays and the call fails.
    virtual bool MoveFileExA(const std::string& existingPath, const std::string& newPath,
                             Dword flags) = 0;

    virtual Handle FindFirstFileA(const std::string& pattern, FindData* data) = 0;
    virtual bool FindNextFileA(Handle find, FindData* data) = 0;
    virtual bool FindClose(Handle find) = 0;

    virtual Dword GetFileAttributesA(const std::string& path) = 0;
    virtual bool SetFileAttributesA(const std::string& path, Dword attributes) = 0;
    virtual bool CreateDirectoryA(const std::string& path) = 0;
    virtual bool RemoveDirectoryA(const std::string& path) = 0;

    virtual bool FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) = 0;
    virtual bool FileTimeToDosDateTime(const FileTime& fileTime, Word* dosDate, Word* dosTime) = 0;

    virtual bool GetFileInformationByHandle(Handle file, ByHandleFileInformation* information) = 0;
    // `infoClass` one of the kFile...Info classes; `information` the record of that class
    // (for a listing, a buffer of `size` bytes that takes as many records as fit). A listing
    // that has nothing more fails with ERROR_NO_MORE_FILES.
    virtual bool GetFileInformationByHandleEx(Handle file, Dword infoClass, void* information,
                                              Dword size) = 0;
    virtual bool SetFileInformationByHandle(Handle file, Dword infoClass, const void* information,
                                            Dword size) = 0;
    // The native open: `objectName` relative to the folder open as `rootDirectory`, without
    // allocation size or extended attributes. Returns the NTSTATUS; the handle in `file` on
    // success. Sets no last-error code.
    virtual Long NtCreateFile(Handle* file, Dword desiredAccess, Handle rootDirectory,
                              const std::u16string& objectName, Dword objectAttributes,
                              Dword fileAttributes, Dword shareAccess, Dword createDisposition,
                              Dword createOptions) = 0;

    // Asks, on a folder handle opened for overlapped calls, for the next changes in it: the call
    // returns at once and finishes, setting `overlapped`'s event, when a change is reported;
    // `buffer` (`length` bytes, DWORD-aligned) and `overlapped` must stay until then. Changes made
    // while no call is pending, after the first, are kept for the next one; too many for the
    // buffer finish it with no records. `bytesReturned` is always null for an overlapped call and
    // is left out.
    virtual bool ReadDirectoryChangesW(Handle directory, void* buffer, Dword length,
                                       bool watchSubtree, Dword notifyFilter,
                                       Overlapped* overlapped) = 0;
    // The result of an overlapped call: false with ERROR_IO_INCOMPLETE while it runs (when `wait`
    // is false), false with the call's error when it failed.
    virtual bool GetOverlappedResult(Handle file, Overlapped* overlapped,
                                     Dword* numberOfBytesTransferred, bool wait) = 0;
    // Cancels the calling thread's overlapped calls on `file`; each finishes with
    // ERROR_OPERATION_ABORTED.
    virtual bool CancelIo(Handle file) = 0;
    // The kind of drive a root path ("C:\\", "\\\\server\\share\\") names (kDriveRemote ...).
    virtual Dword GetDriveTypeA(const std::string& rootPath) = 0;
};

} // namespace palvex::platform
