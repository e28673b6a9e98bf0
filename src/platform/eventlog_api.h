// The event log (RegisterEventSourceA, ReportEventA, DeregisterEventSource)
// and the system's message texts (FormatMessageA).
//
// Each method is the Win32 call of the same name with the arguments the logic
// passes. Results and failures are those of the Win32 calls: a failed call
// returns 0 / false and sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

constexpr Word kEventLogErrorType = 0x0001;
constexpr Word kEventLogWarningType = 0x0002;
constexpr Word kEventLogInformationType = 0x0004;

constexpr Dword kFormatMessageIgnoreInserts = 0x00000200;
constexpr Dword kFormatMessageFromSystem = 0x00001000;
constexpr Dword kFormatMessageArgumentArray = 0x00002000;

constexpr Dword kErrorMrMidNotFound = 317;

class EventLogApi {
public:
    virtual ~EventLogApi() = default;

    // `serverName` null: the local computer. Returns 0 on failure.
    virtual EventSourceHandle RegisterEventSourceA(const char* serverName,
                                                   const std::string& sourceName) = 0;
    // `userSid` and `rawData` are opaque here: the program passes null for both.
    virtual bool ReportEventA(EventSourceHandle eventLog, Word type, Word category, Dword eventId,
                              const void* userSid, Word numStrings, Dword dataSize,
                              const char* const* strings, const void* rawData) = 0;
    virtual bool DeregisterEventSource(EventSourceHandle eventLog) = 0;

    // Writes at most `size` bytes, the closing zero included, into `buffer`;
    // returns the length of the text (without the zero), 0 on failure.
    // `source` and `arguments` are opaque here: the program passes null.
    virtual Dword FormatMessageA(Dword flags, const void* source, Dword messageId, Dword languageId,
                                 char* buffer, Dword size, void* arguments) = 0;
};

} // namespace palvex::platform
