// What the service publishes about itself in "PalvexProManager.state.json"
// beside its executable, as palvexctl reads it: the service's process and
// start, its settings, the command it runs and the last one it finished, and
// per port the kernel's state, restarts, last exit and pending restart.
//
// The file is JSON (UTF-8) of format 1; times are UTC ISO 8601 texts in whole
// seconds ("2026-12-13T05:25:48Z"), empty here where the file has null. The
// program folder can be written only by administrators, yet the file is still
// read with a bound on its size and every field's type checked: a file that is
// not what the service writes is "malformed", with the reason, never half
// read. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace palvex::ctl {

inline constexpr const char* kStateFileName = "PalvexProManager.state.json";
// Far more than the service writes for the most ports a list can name.
inline constexpr std::size_t kLongestStateFile = 4u << 20;

struct PublishedCommand {
    std::uint8_t code = 0;
    std::string name;
    std::string takenAt;
    std::string finishedAt; // empty while it runs
    std::string outcome;    // "done", "failed: <text>"; empty while it runs
};

struct PublishedKernel {
    std::int32_t port = 0;
    std::string state; // "running", "restart pending", "ended", "start failed", "hung"
    std::optional<std::uint32_t> processId;
    std::string startedAt;
    std::uint32_t restarts = 0;
    std::optional<std::int64_t> lastExitCode;
    std::string lastExitAt;
    std::uint32_t restartDelaySeconds = 0;
    std::string restartDueAt;
};

struct PublishedState {
    std::string version;
    std::uint32_t processId = 0;
    std::string startedAt;
    std::string sharedFolder;
    std::int64_t mail = 0;
    std::int64_t restart = 0;
    // [Kernels] HangSeconds in force; none from a service that does not look for hung kernels.
    std::optional<std::int64_t> hangSeconds;
    std::optional<PublishedCommand> running;
    std::optional<PublishedCommand> lastFinished;
    std::vector<PublishedKernel> kernels;
    std::uint64_t tickFailures = 0;
    std::string lastTickFailureText;
    std::string lastTickFailureAt;
    // The document itself, re-serialised, for "status --json".
    std::string json;
};

struct StateRead {
    enum Outcome {
        kRead,
        kMissing,    // no file of that name
        kUnreadable, // the system refused it; `error` has its code's text
        kMalformed,  // not the service's JSON; `error` says what is wrong
    } outcome = kMissing;
    std::optional<PublishedState> state;
    std::string error;
};

// The file's bytes read as the service writes them.
StateRead ParseStateFile(const std::string& bytes);

// Reads and parses the file at `path` (at most kLongestStateFile bytes; a
// longer one is malformed).
StateRead ReadStateFile(platform::Platform& platform, const std::string& path);

} // namespace palvex::ctl
