/*
 * Wraps an EventEntry in a files::Exception whose message is the entry's shown text, and maps any
 * files::Exception back to an event.
 */
#include "service/event_failure.h"

#include <utility>

namespace palvex::service {

EEventFailure::EEventFailure(EventEntry entry)
    : files::Exception(entry.Text()), entry_(std::move(entry)) {}

EventEntry FailureEvent(const files::Exception& failure) {
    if (const auto* own = dynamic_cast<const EEventFailure*>(&failure)) {
        return own->Entry();
    }
    return TextEvent(failure.Message(), platform::kEventLogErrorType);
}

} // namespace palvex::service
