// Files and folders (CreateFileA, ReadFile, WriteFile, SetFilePointer, CloseHandle, DeleteFileA, FindFirstFileA, GetFileAttributesA, CreateDirectoryA, ...).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

class FileApi {
public:
    virtual ~FileApi() = default;
};

} // namespace palvex::platform
