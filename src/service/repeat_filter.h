// The failures that end ticks, written once rather than once a tick: a failure
// that lasts (a file held open by a user for a day, say) would otherwise
// write an identical event every second and push everything else out of the
// Application log.
//
// The first tick that fails with a text writes its event as it is: the
// original event (identifier 0) for a failure of the file and registry
// primitives, the failure's own for one the service adds (event_failure.h).
// The same text on the following ticks is counted and written again at most
// once an hour, with the number of repeats since it was last written
// (kEventFailureRepeated). When a tick runs through, or fails with another
// text, a failure seen on more than one tick is closed with the number of
// ticks it lasted (kEventFailureEnded). A failure held for a day thus writes
// 1 + 24 + 1 events.
//
// Times are the system's millisecond tick count (GetTickCount) and are
// compared by difference only, so its wrap after 49.7 days changes nothing.
// Nothing here fails beyond running out of memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "service/event_messages.h"

namespace palvex::service {

class RepeatFilter {
public:
    static constexpr platform::Dword kReportInterval = 60 * 60 * 1000;

    // A tick failed at `now` with the failure written as `failure`: the events to write, in
    // order. Failures are told apart by the text they show.
    std::vector<EventEntry> Failed(const EventEntry& failure, platform::Dword now);
    // The same for a failure written as the original event with `text`.
    std::vector<EventEntry> Failed(const std::string& text, platform::Dword now);
    // A tick ran through: the closing event of a failure that lasted, if any.
    std::vector<EventEntry> RanThrough();

private:
    struct Run {
        std::string text;
        std::uint32_t ticks = 0;
        std::uint32_t unwritten = 0;
        platform::Dword lastWritten = 0;
    };
    void End(std::vector<EventEntry>& events);

    std::optional<Run> run_;
};

} // namespace palvex::service
