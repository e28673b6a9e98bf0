/*
 * Keeps at most one run, the failure text that ended the latest ticks, and decides from it which
 * events each tick writes. Failed either counts a repeat of the current text or ends the run and
 * starts a new one; RanThrough only ends the run.
 */
#include "service/repeat_filter.h"

#include <utility>

namespace palvex::service {

std::vector<EventEntry> RepeatFilter::Failed(const std::string& text, platform::Dword now) {
    return Failed(TextEvent(text, platform::kEventLogErrorType), now);
}

std::vector<EventEntry> RepeatFilter::Failed(const EventEntry& failure, platform::Dword now) {
    std::vector<EventEntry> events;
    std::string text = failure.Text();
    if (run_ && run_->text == text) {
        ++run_->ticks;
        ++run_->unwritten;
        // Unsigned subtraction keeps this right across the tick count's wrap: lastWritten
        // 4294967000 and now 1000 give 1296 milliseconds.
        if (static_cast<platform::Dword>(now - run_->lastWritten) >= kReportInterval) {
            events.push_back(
                TableEvent(kEventFailureRepeated, {text, std::to_string(run_->unwritten)}));
            run_->unwritten = 0;
            run_->lastWritten = now;
        }
        return events;
    }
    End(events);
    run_ = Run{std::move(text), 1, 0, now};
    events.push_back(failure);
    return events;
}

std::vector<EventEntry> RepeatFilter::RanThrough() {
    std::vector<EventEntry> events;
    End(events);
    return events;
}

void RepeatFilter::End(std::vector<EventEntry>& events) {
    // A run of a single tick has already written its only event, so it closes without another.
    if (run_ && run_->ticks > 1) {
        events.push_back(TableEvent(kEventFailureEnded, {run_->text, std::to_string(run_->ticks)}));
    }
    run_.reset();
}

} // namespace palvex::service
