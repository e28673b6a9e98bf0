#include "model/model_files.h"

#include "model/model_handles.h"

namespace palvex::model {
using namespace platform;

Handle ModelFiles::CreateFileA(const std::string&, Dword, Dword, Dword, Dword) {
    SetLastErrorCode(120);
    return kInvalidHandleValue;
}

bool ModelFiles::ReadFile(Handle, void*, Dword, Dword*) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::WriteFile(Handle, const void*, Dword, Dword*) {
    SetLastErrorCode(120);
    return false;
}

Dword ModelFiles::SetFilePointer(Handle, Long, Long*, Dword) {
    SetLastErrorCode(120);
    return 0xFFFFFFFFu;
}

bool ModelFiles::SetEndOfFile(Handle) {
    SetLastErrorCode(120);
    return false;
}

Dword ModelFiles::GetFileSize(Handle, Dword*) {
    SetLastErrorCode(120);
    return 0xFFFFFFFFu;
}

bool ModelFiles::CloseHandle(Handle) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::DeleteFileA(const std::string&) {
    SetLastErrorCode(120);
    return false;
}

Handle ModelFiles::FindFirstFileA(const std::string&, FindData*) {
    SetLastErrorCode(120);
    return kInvalidHandleValue;
}

bool ModelFiles::FindNextFileA(Handle, FindData*) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::FindClose(Handle) {
    SetLastErrorCode(120);
    return false;
}

Dword ModelFiles::GetFileAttributesA(const std::string&) {
    SetLastErrorCode(120);
    return 0xFFFFFFFFu;
}

bool ModelFiles::SetFileAttributesA(const std::string&, Dword) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::CreateDirectoryA(const std::string&) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::RemoveDirectoryA(const std::string&) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::FileTimeToLocalFileTime(const FileTime&, FileTime*) {
    SetLastErrorCode(120);
    return false;
}

bool ModelFiles::FileTimeToDosDateTime(const FileTime&, Word*, Word*) {
    SetLastErrorCode(120);
    return false;
}

} // namespace palvex::model
