/*
 * Implements the file interface over Windows. Each method turns the integer Handle, FileTime and
 * the platform structures into their Win32 forms, calls the function of the same name, copies
 * results back and turns BOOL into bool. GetFileInformationByHandleEx, SetFileInformationByHandle
 * and NtCreateFile are not linked directly. They are looked up by name once, through Calls(), and
 * when a lookup finds nothing the method fails with a not-implemented code. Layout checks pin the
 * platform structures that Windows sees as raw memory. That table of looked-up functions is the
 * only state shared between calls.
 */
#include "platform/win32/win32_files.h"

#include <cstddef>
#include <cstring>

#include "platform/win32/windows_include.h"

#include <winternl.h>

namespace palvex::platform::win32 {
namespace {

// Handle holds the bits of a HANDLE, so the cast round-trips, and kInvalidHandleValue (-1) becomes
// INVALID_HANDLE_VALUE.
HANDLE ToHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

// Copies the two 32-bit halves field for field; the time value itself is not converted.
FILETIME ToFiletime(const FileTime& time) {
    FILETIME result;
    result.dwLowDateTime = time.lowDateTime;
    result.dwHighDateTime = time.highDateTime;
    return result;
}

FileTime FromFiletime(const FILETIME& time) {
    return FileTime{time.dwLowDateTime, time.dwHighDateTime};
}

// Reads a fixed-size char array that may lack a terminating zero. The text ends at the first zero
// byte within `capacity`, or takes all `capacity` bytes if there is none, so reading never goes
// past the array. For example, a 14-byte field holding "A.TXT" followed by zeros gives "A.TXT".
std::string FromField(const char* field, std::size_t capacity) {
    const void* zero = std::memchr(field, 0, capacity);
    return std::string(field, zero != nullptr ? static_cast<const char*>(zero) : field + capacity);
}

// Copies every WIN32_FIND_DATAA field into FindData, including both reserved words; the two names
// are cut at their zero by FromField.
void FromFindData(const WIN32_FIND_DATAA& in, FindData* out) {
    out->fileAttributes = in.dwFileAttributes;
    out->creationTime = FromFiletime(in.ftCreationTime);
    out->lastAccessTime = FromFiletime(in.ftLastAccessTime);
    out->lastWriteTime = FromFiletime(in.ftLastWriteTime);
    out->fileSizeHigh = in.nFileSizeHigh;
    out->fileSizeLow = in.nFileSizeLow;
    out->reserved0 = in.dwReserved0;
    out->reserved1 = in.dwReserved1;
    out->fileName = FromField(in.cFileName, sizeof in.cFileName);
    out->alternateFileName = FromField(in.cAlternateFileName, sizeof in.cAlternateFileName);
}

// These structures are handed to Windows as raw buffers, so their sizes and offsets must match the
// Windows structures named in the messages. A mismatch stops the build instead of misreading data
// at run time.
static_assert(sizeof(FileBasicInfo) == 40 && offsetof(FileBasicInfo, fileAttributes) == 32,
              "FILE_BASIC_INFO layout");
static_assert(sizeof(FileAttributeTagInfo) == 8, "FILE_ATTRIBUTE_TAG_INFO layout");
static_assert(sizeof(FileDispositionInfo) == 1, "FILE_DISPOSITION_INFO layout");
static_assert(offsetof(FileIdBothDirInfo, fileAttributes) == 56 &&
                  offsetof(FileIdBothDirInfo, shortName) == 70 &&
                  offsetof(FileIdBothDirInfo, fileId) == 96,
              "FILE_ID_BOTH_DIR_INFO layout");
// Names reach Windows as WCHAR through char16_t buffers, so wchar_t must be 16 bits wide.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 names");
// ToOverlapped reinterprets the pointer, so the size and the offsets of InternalHigh and hEvent
// must be identical.
static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED) &&
                  offsetof(Overlapped, internalHigh) == offsetof(OVERLAPPED, InternalHigh) &&
                  offsetof(Overlapped, event) == offsetof(OVERLAPPED, hEvent),
              "OVERLAPPED layout");

// Valid only because of the layout checks above; Windows reads and writes the caller's Overlapped
// as an OVERLAPPED.
OVERLAPPED* ToOverlapped(Overlapped* overlapped) {
    return reinterpret_cast<OVERLAPPED*>(overlapped);
}

using GetInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
using SetInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
using NtCreateFileFunction = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);

// Function pointers found at run time; a null member makes the matching method report not
// implemented.
struct ByHandleCalls {
    GetInformationFunction getInformation = nullptr;
    SetInformationFunction setInformation = nullptr;
    NtCreateFileFunction ntCreateFile = nullptr;
};

// GetModuleHandleA neither loads a module nor adds a reference, so the module must already be in
// the process; a missing module or export yields null. The cast through void* turns the FARPROC
// into the wanted function type.
template <typename Function> Function Find(const char* module, const char* name) {
    HMODULE loaded = ::GetModuleHandleA(module);
    return loaded == nullptr ? nullptr
                             : reinterpret_cast<Function>(
                                   reinterpret_cast<void*>(::GetProcAddress(loaded, name)));
}

// Looked up once; both modules are loaded into every process before it runs.
const ByHandleCalls& Calls() {
    // A function-local static is initialised once and thread-safely, so the lookups run at the
    // first call and every later caller shares the table.
    static const ByHandleCalls calls = [] {
        ByHandleCalls found;
        found.getInformation =
            Find<GetInformationFunction>("kernel32.dll", "GetFileInformationByHandleEx");
        found.setInformation =
            Find<SetInformationFunction>("kernel32.dll", "SetFileInformationByHandle");
        found.ntCreateFile = Find<NtCreateFileFunction>("ntdll.dll", "NtCreateFile");
        return found;
    }();
    return calls;
}

} // namespace

// No security attributes and no template file are passed. Failure returns the bits of
// INVALID_HANDLE_VALUE, that is kInvalidHandleValue, not 0, with the reason in the last-error
// code.
Handle Win32Files::CreateFileA(const std::string& path, Dword desiredAccess, Dword shareMode,
                               Dword creationDisposition, Dword flagsAndAttributes) {
    return reinterpret_cast<Handle>(::CreateFileA(path.c_str(), desiredAccess, shareMode, nullptr,
                                                  creationDisposition, flagsAndAttributes,
                                                  nullptr));
}

// A synchronous read with no OVERLAPPED. The count done is copied out whether or not the call
// succeeds, so a partial read stays visible.
bool Win32Files::ReadFile(Handle file, void* buffer, Dword count, Dword* bytesRead) {
    DWORD done = 0;
    BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &done, nullptr);
    *bytesRead = done;
    return ok != FALSE;
}

// As in ReadFile, the byte count is written back whether or not the call succeeded.
bool Win32Files::WriteFile(Handle file, const void* buffer, Dword count, Dword* bytesWritten) {
    DWORD done = 0;
    BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &done, nullptr);
    *bytesWritten = done;
    return ok != FALSE;
}

// The high 32 bits travel in and out through a local, so a null `distanceHigh` limits the move to
// a signed 32-bit distance. The result is the new low half. 0xFFFFFFFF means failure only when the
// last-error code is nonzero, since it is also a valid low half. For example, distance 16 with
// high 1 from the start gives offset 4 GiB + 16.
Dword Win32Files::SetFilePointer(Handle file, Long distance, Long* distanceHigh, Dword moveMethod) {
    LONG high = distanceHigh != nullptr ? *distanceHigh : 0;
    DWORD result = ::SetFilePointer(ToHandle(file), distance,
                                    distanceHigh != nullptr ? &high : nullptr, moveMethod);
    if (distanceHigh != nullptr) {
        *distanceHigh = high;
    }
    return result;
}

bool Win32Files::SetEndOfFile(Handle file) {
    return ::SetEndOfFile(ToHandle(file)) != FALSE;
}

// Returns the low 32 bits and writes the high ones when asked. As with SetFilePointer, a result of
// 0xFFFFFFFF needs the last-error code to tell failure from a real size.
Dword Win32Files::GetFileSize(Handle file, Dword* sizeHigh) {
    DWORD high = 0;
    DWORD low = ::GetFileSize(ToHandle(file), sizeHigh != nullptr ? &high : nullptr);
    if (sizeHigh != nullptr) {
        *sizeHigh = high;
    }
    return low;
}

bool Win32Files::CloseHandle(Handle file) {
    return ::CloseHandle(ToHandle(file)) != FALSE;
}

bool Win32Files::FlushFileBuffers(Handle file) {
    return ::FlushFileBuffers(ToHandle(file)) != FALSE;
}

bool Win32Files::DeleteFileA(const std::string& path) {
    return ::DeleteFileA(path.c_str()) != FALSE;
}

// `flags` pass unchanged, so replacing an existing target or moving across volumes happens only
// when the caller sets the matching MOVEFILE_ flags.
bool Win32Files::MoveFileExA(const std::string& existingPath, const std::string& newPath,
                             Dword flags) {
    return ::MoveFileExA(existingPath.c_str(), newPath.c_str(), flags) != FALSE;
}

// The Win32 structure is zeroed and converted only on success. On failure `data` is left untouched
// and kInvalidHandleValue comes back. A valid handle is closed with FindClose.
Handle Win32Files::FindFirstFileA(const std::string& pattern, FindData* data) {
    WIN32_FIND_DATAA found;
    std::memset(&found, 0, sizeof found);
    HANDLE find = ::FindFirstFileA(pattern.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        FromFindData(found, data);
    }
    return reinterpret_cast<Handle>(find);
}

// False with ERROR_NO_MORE_FILES in the last-error code ends a search normally; on any failure
// `data` keeps its old contents.
bool Win32Files::FindNextFileA(Handle find, FindData* data) {
    WIN32_FIND_DATAA found;
    std::memset(&found, 0, sizeof found);
    if (!::FindNextFileA(ToHandle(find), &found)) {
        return false;
    }
    FromFindData(found, data);
    return true;
}

bool Win32Files::FindClose(Handle find) {
    return ::FindClose(ToHandle(find)) != FALSE;
}

// Returns INVALID_FILE_ATTRIBUTES (0xFFFFFFFF) when the attributes cannot be read; the reason is
// in the last-error code.
Dword Win32Files::GetFileAttributesA(const std::string& path) {
    return ::GetFileAttributesA(path.c_str());
}

bool Win32Files::SetFileAttributesA(const std::string& path, Dword attributes) {
    return ::SetFileAttributesA(path.c_str(), attributes) != FALSE;
}

// With no security attributes, the new folder takes its access list from its parent.
bool Win32Files::CreateDirectoryA(const std::string& path) {
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool Win32Files::RemoveDirectoryA(const std::string& path) {
    return ::RemoveDirectoryA(path.c_str()) != FALSE;
}

// Converts through local FILETIMEs and writes the output only on success, so a failure leaves the
// caller's value unchanged.
bool Win32Files::FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) {
    FILETIME in = ToFiletime(fileTime);
    FILETIME out;
    if (!::FileTimeToLocalFileTime(&in, &out)) {
        return false;
    }
    *localFileTime = FromFiletime(out);
    return true;
}

// DOS dates cover only 1980 to 2107 with two-second steps, so times outside that range make the
// call fail and leave the outputs unchanged.
bool Win32Files::FileTimeToDosDateTime(const FileTime& fileTime, Word* dosDate, Word* dosTime) {
    FILETIME in = ToFiletime(fileTime);
    WORD date = 0;
    WORD time = 0;
    if (!::FileTimeToDosDateTime(&in, &date, &time)) {
        return false;
    }
    *dosDate = date;
    *dosTime = time;
    return true;
}

// Every field is copied only after the call succeeds. Volume serial number together with the
// 64-bit file index identifies one file on a system.
bool Win32Files::GetFileInformationByHandle(Handle file, ByHandleFileInformation* information) {
    BY_HANDLE_FILE_INFORMATION found;
    std::memset(&found, 0, sizeof found);
    if (!::GetFileInformationByHandle(ToHandle(file), &found)) {
        return false;
    }
    information->fileAttributes = found.dwFileAttributes;
    information->creationTime = FromFiletime(found.ftCreationTime);
    information->lastAccessTime = FromFiletime(found.ftLastAccessTime);
    information->lastWriteTime = FromFiletime(found.ftLastWriteTime);
    information->volumeSerialNumber = found.dwVolumeSerialNumber;
    information->fileSizeHigh = found.nFileSizeHigh;
    information->fileSizeLow = found.nFileSizeLow;
    information->numberOfLinks = found.nNumberOfLinks;
    information->fileIndexHigh = found.nFileIndexHigh;
    information->fileIndexLow = found.nFileIndexLow;
    return true;
}

// Calls through the looked-up pointer, or fails with ERROR_CALL_NOT_IMPLEMENTED in the last-error
// code when kernel32 lacks the export. `size` must be the byte size of the structure that
// `infoClass` names.
bool Win32Files::GetFileInformationByHandleEx(Handle file, Dword infoClass, void* information,
                                              Dword size) {
    if (Calls().getInformation == nullptr) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    return Calls().getInformation(ToHandle(file), static_cast<int>(infoClass), information, size) !=
           FALSE;
}

// Has the same fallback as GetFileInformationByHandleEx; const is cast away only because the Win32
// signature takes a non-const buffer.
bool Win32Files::SetFileInformationByHandle(Handle file, Dword infoClass, const void* information,
                                            Dword size) {
    if (Calls().setInformation == nullptr) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    return Calls().setInformation(ToHandle(file), static_cast<int>(infoClass),
                                  const_cast<void*>(information), size) != FALSE;
}

// Returns an NTSTATUS rather than a BOOL and sets no last-error code; `file` is written only when
// the status is non-negative.
Long Win32Files::NtCreateFile(Handle* file, Dword desiredAccess, Handle rootDirectory,
                              const std::u16string& objectName, Dword objectAttributes,
                              Dword fileAttributes, Dword shareAccess, Dword createDisposition,
                              Dword createOptions) {
    // Statuses returned directly when NtCreateFile was not found or the name is too long.
    constexpr LONG kNotImplemented = static_cast<LONG>(0xC0000002u);
    constexpr LONG kNameInvalid = static_cast<LONG>(0xC0000033u);
    if (Calls().ntCreateFile == nullptr) {
        return kNotImplemented;
    }
    std::size_t bytes = objectName.size() * sizeof(char16_t);
    // UNICODE_STRING lengths are 16-bit byte counts, so at most 0xFFFE bytes (32767 code units)
    // fit. For example, 32768 units make 65536 bytes and are refused.
    if (bytes > 0xFFFE) {
        return kNameInvalid;
    }
    // The string is copied because UNICODE_STRING takes a writable buffer. The copy lives until
    // the call returns, and the counted string needs no terminating zero.
    std::u16string name = objectName;
    UNICODE_STRING unicodeName;
    unicodeName.Length = static_cast<USHORT>(bytes);
    unicodeName.MaximumLength = static_cast<USHORT>(bytes);
    unicodeName.Buffer = reinterpret_cast<PWSTR>(name.data());
    OBJECT_ATTRIBUTES attributes;
    // Zeroing leaves the security descriptor and quality-of-service fields null. A RootDirectory
    // of 0 makes `objectName` a full object path; otherwise the name is relative to that folder.
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = ToHandle(rootDirectory);
    attributes.ObjectName = &unicodeName;
    attributes.Attributes = objectAttributes;
    IO_STATUS_BLOCK status;
    std::memset(&status, 0, sizeof status);
    HANDLE opened = nullptr;
    // No allocation size and no extended attributes are passed. `createDisposition` and
    // `createOptions` are read by NtCreateFile as NT values, not CreateFileA ones.
    LONG result =
        Calls().ntCreateFile(&opened, desiredAccess, &attributes, &status, nullptr, fileAttributes,
                             shareAccess, createDisposition, createOptions, nullptr, 0);
    // Any non-negative status, success or informational, counts as success, matching NT_SUCCESS.
    if (result >= 0) {
        *file = reinterpret_cast<Handle>(opened);
    }
    return result;
}

// No bytes-returned count and no completion routine are passed, so results come from
// GetOverlappedResult on the same Overlapped. `buffer` and `overlapped` must stay alive until the
// operation ends, and the directory must be opened for overlapped I/O.
bool Win32Files::ReadDirectoryChangesW(Handle directory, void* buffer, Dword length,
                                       bool watchSubtree, Dword notifyFilter,
                                       Overlapped* overlapped) {
    return ::ReadDirectoryChangesW(ToHandle(directory), buffer, length, watchSubtree ? TRUE : FALSE,
                                   notifyFilter, nullptr, ToOverlapped(overlapped),
                                   nullptr) != FALSE;
}

// With `wait` true it blocks until the operation ends; with false, an unfinished operation fails
// with ERROR_IO_INCOMPLETE. The count is copied out in both cases.
bool Win32Files::GetOverlappedResult(Handle file, Overlapped* overlapped,
                                     Dword* numberOfBytesTransferred, bool wait) {
    DWORD done = 0;
    BOOL ok =
        ::GetOverlappedResult(ToHandle(file), ToOverlapped(overlapped), &done, wait ? TRUE : FALSE);
    *numberOfBytesTransferred = done;
    return ok != FALSE;
}

// Cancels only I/O that the calling thread started on the handle. Each cancelled operation still
// completes, with ERROR_OPERATION_ABORTED, so its buffers must stay alive until
// GetOverlappedResult reports it.
bool Win32Files::CancelIo(Handle file) {
    return ::CancelIo(ToHandle(file)) != FALSE;
}

// Returns a DRIVE_ type code; the root path needs its trailing backslash, as in C:\.
Dword Win32Files::GetDriveTypeA(const std::string& rootPath) {
    return ::GetDriveTypeA(rootPath.c_str());
}

} // namespace palvex::platform::win32
