// EEventFailure: a failure that ends a tick and is written to the event log as
// an event of the message table, with its own identifier, level and insertion
// strings, rather than as the original one-text event (identifier 0). The
// failures of the file and registry primitives keep the original event; those
// the service adds of its own (a shared folder it refuses, a tick out of
// memory) are raised as this kind so that a collector can select them.
//
// Its message is the text Event Viewer shows for the event, so that whatever
// shows a failure as text (a box while installing, the state file's last tick
// failure, the repeated-failure events) says exactly the same. Making one
// fails only for want of memory.
#pragma once

#include "files/failures.h"
#include "service/event_messages.h"

namespace palvex::service {

class EEventFailure : public files::Exception {
public:
    explicit EEventFailure(EventEntry entry);
    const EventEntry& Entry() const noexcept { return entry_; }

private:
    EventEntry entry_;
};

// The event a tick failure is written as: its own for an EEventFailure, the
// original one (its message, error level, identifier 0) for any other.
EventEntry FailureEvent(const files::Exception& failure);

} // namespace palvex::service
