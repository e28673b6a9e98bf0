// Processes (GetModuleFileNameA, GetModuleHandleA, GetProcAddress, the process snapshot, OpenProcess, TerminateProcess, WinExec).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

class ProcessApi {
public:
    virtual ~ProcessApi() = default;
};

} // namespace palvex::platform
