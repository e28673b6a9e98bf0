// palvexctl's reading of the service's state file, "PalvexProManager.state.json"
// beside its executable: the file's bytes, taken with a bound on their number,
// parsed by the service's own reader (supervisor/state_file.h) into the
// service's own record, and the outcome an operator is told: read, missing,
// unreadable (the system refused it) or malformed (with what is wrong).
//
// The program folder can be written only by administrators, yet the file is
// still read with a bound on its size and every field's type checked: a file
// that is not what the service writes is "malformed", with the reason, never
// half read. Nothing here throws beyond running out of memory.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "supervisor/service_state.h"
#include "supervisor/state_file.h"

namespace palvex::ctl {

using supervisor::kLongestStateFile;
using supervisor::kStateFileName;

struct StateRead {
    enum Outcome {
        kRead,
        kMissing,    // no file of that name
        kUnreadable, // the system refused it; `error` has its code's text
        kMalformed,  // not the service's JSON; `error` says what is wrong
    } outcome = kMissing;
    std::optional<supervisor::ServiceState> state;
    std::string error;
};

// The file's bytes read as the service writes them.
StateRead ParseStateFile(const std::string& bytes);

// Reads and parses the file at `path` (at most kLongestStateFile bytes; a
// longer one is malformed and not parsed).
StateRead ReadStateFile(platform::Platform& platform, const std::string& path);

} // namespace palvex::ctl
