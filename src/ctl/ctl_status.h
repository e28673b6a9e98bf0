// The status report of palvexctl: what it found out about the service (from
// the service control manager), what the service publishes in its state file,
// the shared folder's list, mailbox and event file, put as lines an operator
// reads or as one JSON document, and the exit code that goes with it.
//
// The state file counts only when it was written by the service that runs
// now: one that names another process (an earlier run, or a service that has
// stopped since) is "stale" and its kernels are not taken as running. The
// facts are gathered elsewhere (ctl/ctl_program.h); each may be missing with
// the reason why. The report never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ctl/state_file.h"

namespace palvex::ctl {

struct ServiceFacts {
    bool installed = false;
    std::uint32_t state = 0; // SERVICE_STOPPED (1) to SERVICE_PAUSED (7); 0 when unknown
    std::uint32_t processId = 0;
    std::string error; // why the state is unknown
};

struct StatusFacts {
    ServiceFacts service;
    std::string sharedFolder;
    std::optional<std::vector<std::string>> groupList; // lines of "GroupList.txt"
    std::string groupListError;
    std::string stateFilePath;
    StateRead stateFile;
    bool commandWaiting = false;
    std::optional<std::uint8_t> waitingCommand;         // its first byte, when it could be read
    std::optional<std::vector<std::string>> lastEvents; // lines of "LastEvent.Txt"
    std::string lastEventsError;
};

// How the state file stands against the running service.
enum class StateFileCondition { kCurrent, kMissing, kUnreadable, kMalformed, kStale };

// "current", "missing", "unreadable", "malformed", "stale".
const char* StateFileConditionName(StateFileCondition condition);

// Current only when it was read and names the process the service runs in now.
StateFileCondition ConditionOf(const StatusFacts& facts);

struct StatusReport {
    std::string text;
    int exitCode = 0;
};

// The ports the list names, in list order and each once: every line as the
// service reads it (a line that is no number counts as 7000), 0 and negative
// numbers left out.
std::vector<std::int32_t> ListedPorts(const std::vector<std::string>& lines);

// Exit code 0 when the service runs (or is paused), the list can be read, the
// state file is current and every listed port's kernel runs; 1 otherwise.
StatusReport ReportStatus(const StatusFacts& facts);

// The same facts as one JSON document (UTF-8), described in the guide.
std::string StatusJson(const StatusFacts& facts);

std::string ServiceStateName(std::uint32_t state);

} // namespace palvex::ctl
