// Writes the state file, "PalvexProManager.state.json" beside the executable
// (the program folder, which only administrators may change), whenever the
// service's record differs from what it last wrote: an idle tick writes
// nothing. The records are compared, never the texts.
//
// The file is written whole to "PalvexProManager.state.json.new" in the same
// folder, created new (a file left there by an earlier run is deleted first,
// so that nothing someone placed there is ever written through), flushed, and
// then moved over the old state file: a reader finds the old file or the new
// one, never a part. A write that fails leaves the old file as it is, removes
// the new one and is tried again at the next change or tick; the failure is
// reported once, and again only after a write has succeeded in between.
// Nothing here throws beyond running out of memory.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "service/event_messages.h"
#include "supervisor/service_state.h"

namespace palvex::supervisor {

class StateFileWriter {
public:
    explicit StateFileWriter(platform::Platform platform) : platform_(platform) {}

    // Writes `state` when it differs from what was last written. The text of
    // an event when this write failed and the one before did not; nothing
    // otherwise.
    std::optional<service::EventEntry> WriteIfChanged(const ServiceState& state);

    // Where the file is written, once a write has been tried.
    const std::string& Path() const { return path_; }

private:
    // The system error code of the step that failed; 0 on success.
    platform::Dword Write(const ServiceState& state);

    platform::Platform platform_;
    std::string path_;
    std::optional<ServiceState> written_;
    bool failing_ = false;
};

} // namespace palvex::supervisor
