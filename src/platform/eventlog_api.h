// The event log (RegisterEventSourceA, ReportEventA, DeregisterEventSource) and system message texts (FormatMessageA).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

class EventLogApi {
public:
    virtual ~EventLogApi() = default;
};

} // namespace palvex::platform
