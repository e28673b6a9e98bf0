// What Event Viewer shows for an event the model's log kept: the message of
// its identifier with its strings put in.
#pragma once

#include <string>

#include "model/model_eventlog.h"
#include "service/event_messages.h"

namespace palvex {

inline std::string ShownEventText(const model::ModelEventLog::Event& event) {
    return service::EventShownText(event.eventId, event.strings);
}

} // namespace palvex
