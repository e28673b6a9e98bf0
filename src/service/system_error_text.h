// SystemErrorText: the system's own text for an error code, as the event log
// entries and the Win32 failure messages show it.
//
// The text is what FormatMessageA gives, with everything at its end that is a
// blank, a control character or a full stop removed. A code the system has
// no text for gives an empty text; this never fails.
#pragma once

#include <string>

#include "platform/eventlog_api.h"

namespace palvex::service {

std::string SystemErrorText(platform::EventLogApi& eventLog, platform::Dword code);

} // namespace palvex::service
