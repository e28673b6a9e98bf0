// Files and folders forwarded to Windows: each method translates types and
// calls the Win32 function of the same name, nothing more. The by-handle
// information calls (Windows Vista and later) and the native NtCreateFile are
// looked up by name in the already loaded "kernel32.dll" and "ntdll.dll", so
// that the program imports nothing new; where one is missing its method fails
// with ERROR_CALL_NOT_IMPLEMENTED or STATUS_NOT_IMPLEMENTED.
#pragma once

#include "platform/file_api.h"

namespace palvex::platform::win32 {

class Win32Files final : public FileApi {
public:
    Handle CreateFileA(const std::string& path, Dword desiredAccess, Dword shareMode,
                       Dword creationDisposition, Dword flagsAndAttributes) override;
    bool ReadFile(Handle file, void* buffer, Dword count, Dword* bytesRead) override;
    bool WriteFile(Handle file, const void* buffer, Dword count, Dword* bytesWritten) override;
    Dword SetFilePointer(Handle file, Long distance, Long* distanceHigh, Dword moveMethod) override;
    bool SetEndOfFile(Handle file) override;
    Dword GetFileSize(Handle file, Dword* sizeHigh) override;
    bool FlushFileBuffers(Handle file) override;
    bool CloseHandle(Handle file) override;
    bool DeleteFileA(const std::string& path) override;
    bool MoveFileExA(const std::string& existingPath, const std::string& newPath,
                     Dword flags) override;
    Handle FindFirstFileA(const std::string& pattern, FindData* data) override;
    bool FindNextFileA(Handle find, FindData* data) override;
    bool FindClose(Handle find) override;
    Dword GetFileAttributesA(const std::string& path) override;
    bool SetFileAttributesA(const std::string& path, Dword attributes) override;
    bool CreateDirectoryA(const std::string& path) override;
    bool RemoveDirectoryA(const std::string& path) override;
    bool FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) override;
    bool FileTimeToDosDateTime(const FileTime& fileTime, Word* dosDate, Word* dosTime) override;
    bool GetFileInformationByHandle(Handle file, ByHandleFileInformation* information) override;
    bool GetFileInformationByHandleEx(Handle file, Dword infoClass, void* information,
                                      Dword size) override;
    bool SetFileInformationByHandle(Handle file, Dword infoClass, const void* information,
                                    Dword size) override;
    Long NtCreateFile(Handle* file, Dword desiredAccess, Handle rootDirectory,
                      const std::u16string& objectName, Dword objectAttributes,
                      Dword fileAttributes, Dword shareAccess, Dword createDisposition,
                      Dword createOptions) override;
    bool ReadDirectoryChangesW(Handle directory, void* buffer, Dword length, bool watchSubtree,
                               Dword notifyFilter, Overlapped* overlapped) override;
    bool GetOverlappedResult(Handle file, Overlapped* overlapped, Dword* numberOfBytesTransferred,
                             bool wait) override;
    bool CancelIo(Handle file) override;
    Dword GetDriveTypeA(const std::string& rootPath) override;
};

} // namespace palvex::platform::win32
