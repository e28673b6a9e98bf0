#include "service/event_logger.h"

#include <utility>

namespace palvex::service {
namespace {

// What ReportEventA takes at most.
constexpr std::size_t kMostStrings = 256;

} // namespace

TEventLogger::TEventLogger(const platform::Platform& platform, std::string sourceName)
    : eventLog_(platform.eventLog), sourceName_(std::move(sourceName)) {}

TEventLogger::~TEventLogger() {
    if (handle_ != 0) {
        eventLog_.DeregisterEventSource(handle_);
    }
}

void TEventLogger::WriteEvent(const std::string& text, platform::Word eventType,
                              platform::Word category, platform::Dword eventId) noexcept {
    const char* strings[1] = {text.c_str()};
    Report(eventType, category, eventId, 1, strings);
}

void TEventLogger::WriteEntry(const EventEntry& entry) noexcept {
    // More strings than a report takes cannot come from the table's texts; they are cut, not
    // refused, so that the event is still written.
    std::vector<const char*> strings;
    for (const std::string& text : entry.strings) {
        if (strings.size() == kMostStrings) {
            break;
        }
        strings.push_back(text.c_str());
    }
    Report(entry.type, 0, entry.id, static_cast<platform::Word>(strings.size()), strings.data());
}

void TEventLogger::Report(platform::Word eventType, platform::Word category,
                          platform::Dword eventId, platform::Word count,
                          const char* const* strings) noexcept {
    if (handle_ == 0) {
        // A failed registration leaves the handle 0: the report below then
        // fails quietly and the next event tries again.
        handle_ = eventLog_.RegisterEventSourceA(nullptr, sourceName_);
    }
    eventLog_.ReportEventA(handle_, eventType, category, eventId, nullptr, count, 0, strings,
                           nullptr);
}

} // namespace palvex::service
