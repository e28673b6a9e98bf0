// Window classes, hidden windows, window timers, message queues, message boxes and the command line.
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

class WindowApi {
public:
    virtual ~WindowApi() = default;
};

} // namespace palvex::platform
