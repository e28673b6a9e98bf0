// The event log and system message texts forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/eventlog_api.h"

namespace palvex::platform::win32 {

class Win32EventLog final : public EventLogApi {
public:
};

} // namespace palvex::platform::win32
