// The event log and the system's message texts forwarded to Windows: each
// method translates types and calls the Win32 function of the same name,
// nothing more.
#pragma once

#include "platform/eventlog_api.h"

namespace palvex::platform::win32 {

class Win32EventLog final : public EventLogApi {
public:
    EventSourceHandle RegisterEventSourceA(const char* serverName,
                                           const std::string& sourceName) override;
    bool ReportEventA(EventSourceHandle eventLog, Word type, Word category, Dword eventId,
                      const void* userSid, Word numStrings, Dword dataSize,
                      const char* const* strings, const void* rawData) override;
    bool DeregisterEventSource(EventSourceHandle eventLog) override;
    Dword FormatMessageA(Dword flags, const void* source, Dword messageId, Dword languageId,
                         char* buffer, Dword size, void* arguments) override;
};

} // namespace palvex::platform::win32
