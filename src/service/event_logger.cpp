#include "service/event_logger.h"

#include <utility>

namespace palvex::service {

TEventLogger::TEventLogger(const platform::Platform& platform, std::string sourceName)
    : eventLog_(platform.eventLog), sourceName_(std::move(sourceName)) {}

TEventLogger::~TEventLogger() {
    if (handle_ != 0) {
        eventLog_.DeregisterEventSource(handle_);
    }
}

void TEventLogger::WriteEvent(const std::string& text, platform::Word eventType,
                              platform::Word category, platform::Dword eventId) noexcept {
    if (handle_ == 0) {
        // A failed registration leaves the handle 0: the report below then
        // fails quietly and the next event tries again.
        handle_ = eventLog_.RegisterEventSourceA(nullptr, sourceName_);
    }
    const char* strings[1] = {text.c_str()};
    eventLog_.ReportEventA(handle_, eventType, category, eventId, nullptr, 1, 0, strings, nullptr);
}

} // namespace palvex::service
