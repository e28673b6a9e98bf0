// TEventLogger: writes events to the Windows event log under one event
// source.
//
// The source is registered on the first write, not before, so a writer that
// never writes leaves no trace; it stays registered until the writer is
// destroyed. Writing never fails: a failed registration or report is ignored
// (logging a failure must not start a second failure report), and the next
// write tries the registration again.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "service/event_messages.h"

namespace palvex::service {

class TEventLogger {
public:
    TEventLogger(const platform::Platform& platform, std::string sourceName);
    ~TEventLogger();
    TEventLogger(const TEventLogger&) = delete;
    TEventLogger& operator=(const TEventLogger&) = delete;

    // One event carrying `text` as its one insertion string.
    void WriteEvent(const std::string& text, platform::Word eventType, platform::Word category,
                    platform::Dword eventId) noexcept;

    // One event with its own identifier, level and insertion strings (all of them passed to
    // the one report, in order).
    void WriteEntry(const EventEntry& entry) noexcept;

    const std::string& SourceName() const { return sourceName_; }

private:
    void Report(platform::Word eventType, platform::Word category, platform::Dword eventId,
                platform::Word count, const char* const* strings) noexcept;

    platform::EventLogApi& eventLog_;
    std::string sourceName_;
    platform::EventSourceHandle handle_ = 0;
};

} // namespace palvex::service
