// The calling thread's last-error code (GetLastError / SetLastError).
//
// Every other interface of the boundary reports failure the Windows way: a
// result that says "failed" and the reason in the thread's last-error code.
// The code is per thread, as on Windows.
#pragma once

#include "platform/types.h"

namespace palvex::platform {

class ErrorApi {
public:
    virtual ~ErrorApi() = default;
    virtual Dword GetLastError() = 0;
    virtual void SetLastError(Dword code) = 0;
};

} // namespace palvex::platform
