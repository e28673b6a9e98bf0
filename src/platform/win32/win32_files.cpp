#include "platform/win32/win32_files.h"

#include <cstring>

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

HANDLE ToHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

FILETIME ToFiletime(const FileTime& time) {
    FILETIME result;
    result.dwLowDateTime = time.lowDateTime;
    result.dwHighDateTime = time.highDateTime;
    return result;
}

FileTime FromFiletime(const FILETIME& time) {
    return FileTime{time.dwLowDateTime, time.dwHighDateTime};
}

std::string FromField(const char* field, std::size_t capacity) {
    const void* zero = std::memchr(field, 0, capacity);
    return std::string(field, zero != nullptr ? static_cast<const char*>(zero) : field + capacity);
}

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

} // namespace

Handle Win32Files::CreateFileA(const std::string& path, Dword desiredAccess, Dword shareMode,
                               Dword creationDisposition, Dword flagsAndAttributes) {
    return reinterpret_cast<Handle>(::CreateFileA(path.c_str(), desiredAccess, shareMode, nullptr,
                                                  creationDisposition, flagsAndAttributes,
                                                  nullptr));
}

bool Win32Files::ReadFile(Handle file, void* buffer, Dword count, Dword* bytesRead) {
    DWORD done = 0;
    BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &done, nullptr);
    *bytesRead = done;
    return ok != FALSE;
}

bool Win32Files::WriteFile(Handle file, const void* buffer, Dword count, Dword* bytesWritten) {
    DWORD done = 0;
    BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &done, nullptr);
    *bytesWritten = done;
    return ok != FALSE;
}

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

bool Win32Files::DeleteFileA(const std::string& path) {
    return ::DeleteFileA(path.c_str()) != FALSE;
}

Handle Win32Files::FindFirstFileA(const std::string& pattern, FindData* data) {
    WIN32_FIND_DATAA found;
    std::memset(&found, 0, sizeof found);
    HANDLE find = ::FindFirstFileA(pattern.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        FromFindData(found, data);
    }
    return reinterpret_cast<Handle>(find);
}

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

Dword Win32Files::GetFileAttributesA(const std::string& path) {
    return ::GetFileAttributesA(path.c_str());
}

bool Win32Files::SetFileAttributesA(const std::string& path, Dword attributes) {
    return ::SetFileAttributesA(path.c_str(), attributes) != FALSE;
}

bool Win32Files::CreateDirectoryA(const std::string& path) {
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool Win32Files::RemoveDirectoryA(const std::string& path) {
    return ::RemoveDirectoryA(path.c_str()) != FALSE;
}

bool Win32Files::FileTimeToLocalFileTime(const FileTime& fileTime, FileTime* localFileTime) {
    FILETIME in = ToFiletime(fileTime);
    FILETIME out;
    if (!::FileTimeToLocalFileTime(&in, &out)) {
        return false;
    }
    *localFileTime = FromFiletime(out);
    return true;
}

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

} // namespace palvex::platform::win32
