/*
 * Implements EventLogApi by calling the Windows function of the same name for each method. The
 * integer EventSourceHandle is turned back into the HANDLE it holds, and each BOOL result becomes
 * bool. No state is kept between calls.
 */
#include "platform/win32/win32_eventlog.h"

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

HANDLE ToHandle(EventSourceHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

EventSourceHandle Win32EventLog::RegisterEventSourceA(const char* serverName,
                                                      const std::string& sourceName) {
    return reinterpret_cast<EventSourceHandle>(
        ::RegisterEventSourceA(serverName, sourceName.c_str()));
}

bool Win32EventLog::ReportEventA(EventSourceHandle eventLog, Word type, Word category,
                                 Dword eventId, const void* userSid, Word numStrings,
                                 Dword dataSize, const char* const* strings, const void* rawData) {
    // The Win32 signature takes non-const pointers for the SID, the strings and the raw data, so
    // const is cast away here only to match it.
    return ::ReportEventA(ToHandle(eventLog), type, category, eventId, const_cast<PSID>(userSid),
                          numStrings, dataSize, const_cast<LPCSTR*>(strings),
                          const_cast<LPVOID>(rawData)) != FALSE;
}

bool Win32EventLog::DeregisterEventSource(EventSourceHandle eventLog) {
    return ::DeregisterEventSource(ToHandle(eventLog)) != FALSE;
}

Dword Win32EventLog::FormatMessageA(Dword flags, const void* source, Dword messageId,
                                    Dword languageId, char* buffer, Dword size, void* arguments) {
    // `arguments` arrives untyped and is handed on as the va_list pointer that FormatMessageA
    // reads its inserts from.
    return ::FormatMessageA(flags, source, messageId, languageId, buffer, size,
                            static_cast<va_list*>(arguments));
}

} // namespace palvex::platform::win32
