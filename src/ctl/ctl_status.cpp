/*
 * Turns the gathered StatusFacts into the operator's report: ReportStatus builds the text line by
 * line and decides the exit code, while StatusJson builds a JSON document from the same facts and
 * takes only the exit code from ReportStatus. Both start from ConditionOf, which judges the state
 * file against the running service. Only a current state file lends its kernels, settings and
 * command history to the text; a stale one still appears in the JSON. ListedPorts reads the port
 * list the way the service does, and the line helpers each render one part with ServiceStateName
 * and IsoUtcText.
 */
#include "ctl/ctl_status.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ctl/ctl_request.h"
#include "files/numbers.h"

namespace palvex::ctl {
namespace {

using supervisor::CommandState;
using supervisor::IsoUtcText;
using supervisor::KernelRunState;
using supervisor::KernelRunStateName;
using supervisor::KernelState;
using supervisor::ServiceState;

// What a GroupList.txt line that is no number counts as, so the list is read the way the service
// reads it.
constexpr std::int32_t kUnreadablePort = 7000;
// Service state codes as ServiceStateName numbers them: 4 is "running" and 7 is "paused".
constexpr std::uint32_t kServiceRunning = 4;
constexpr std::uint32_t kServicePaused = 7;

// True only when the state is known, the service is installed and it is running or paused; any
// pending state counts as not running.
bool ServiceRuns(const ServiceFacts& service) {
    // A paused service goes on with its work.
    return service.error.empty() && service.installed &&
           (service.state == kServiceRunning || service.state == kServicePaused);
}

// Linear search in which the first kernel with that port wins; nullptr means the state names no
// kernel for that port.
const KernelState* KernelOfPort(const ServiceState& state, std::int32_t port) {
    for (const KernelState& kernel : state.kernels) {
        if (kernel.port == port) {
            return &kernel;
        }
    }
    return nullptr;
}

// For example Plural(1, "port", "ports") gives "1 port" and Plural(0, "port", "ports") gives "0
// ports".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Adds each part only when its value is known, with 0 or an empty exit code meaning unknown, e.g.
// "running (process 1234, since <time>), 2 restarts, last exit code 1"; the restart delay appears
// only for a kernel waiting to restart.
std::string KernelLine(const KernelState& kernel) {
    std::string line = KernelRunStateName(kernel.state);
    if (kernel.processId != 0) {
        line += " (process " + std::to_string(kernel.processId);
        line += kernel.startedAt == 0 ? ")" : ", since " + IsoUtcText(kernel.startedAt) + ")";
    }
    if (kernel.state == KernelRunState::kRestartPending) {
        line += ", restart in " + std::to_string(kernel.restartDelaySeconds) + " s";
        if (kernel.restartDueAt != 0) {
            line += " (due " + IsoUtcText(kernel.restartDueAt) + ")";
        }
    }
    line += ", " + Plural(kernel.restarts, "restart", "restarts");
    if (kernel.lastExitCode) {
        line += ", last exit code " + std::to_string(*kernel.lastExitCode);
        if (kernel.lastExitAt != 0) {
            line += " at " + IsoUtcText(kernel.lastExitAt);
        }
    }
    return line;
}

std::string CommandText(const CommandState& command) {
    return std::to_string(command.code) + " (" + command.name + ")";
}

// An error wins over the installed flag, because with an error the other service facts are
// unknown.
std::string ServiceLine(const ServiceFacts& service) {
    if (!service.error.empty()) {
        return "unknown (" + service.error + ")";
    }
    if (!service.installed) {
        return "not installed";
    }
    std::string line = ServiceStateName(service.state);
    if (service.processId != 0) {
        line += " (process " + std::to_string(service.processId) + ")";
    }
    return line;
}

// The stale case leaves the switch to say whose file it is: the process that wrote it, and whether
// some other process runs the service now or none does.
std::string StateFileLine(const StatusFacts& facts, StateFileCondition condition) {
    const StateRead& read = facts.stateFile;
    std::string line = facts.stateFilePath + ": ";
    switch (condition) {
    case StateFileCondition::kCurrent:
        return line + "written by the running service";
    case StateFileCondition::kMissing:
        return line + "missing; the service has not written it (yet)";
    case StateFileCondition::kUnreadable:
        return line + "cannot be read (" + read.error + ")";
    case StateFileCondition::kMalformed:
        return line + "malformed (" + read.error + ")";
    case StateFileCondition::kStale:
        break;
    }
    line += "stale: written by process " + std::to_string(read.state->processId);
    if (read.state->startedAt != 0) {
        line += ", started " + IsoUtcText(read.state->startedAt);
    }
    if (ServiceRuns(facts.service)) {
        line += ", not by the running service (process " + std::to_string(facts.service.processId) +
                ")";
    } else {
        line += ", and the service does not run now";
    }
    return line;
}

} // namespace

// Codes 1 to 7 index the table from 1, so 4 gives "running"; any other code, 0 included, gives
// text such as "in state 0".
std::string ServiceStateName(std::uint32_t state) {
    static const char* const kNames[] = {"stopped", "start pending",    "stop pending",
                                         "running", "continue pending", "pause pending",
                                         "paused"};
    return state >= 1 && state <= 7 ? kNames[state - 1] : "in state " + std::to_string(state);
}

const char* StateFileConditionName(StateFileCondition condition) {
    switch (condition) {
    case StateFileCondition::kCurrent:
        return "current";
    case StateFileCondition::kMissing:
        return "missing";
    case StateFileCondition::kUnreadable:
        return "unreadable";
    case StateFileCondition::kMalformed:
        return "malformed";
    case StateFileCondition::kStale:
        break;
    }
    return "stale";
}

// A failed read is passed on as it is. A file that was read is current only when the service runs
// with a known process identifier equal to the one the file names, so a paused service can have a
// current file but a stopped one never does.
StateFileCondition ConditionOf(const StatusFacts& facts) {
    switch (facts.stateFile.outcome) {
    case StateRead::kMissing:
        return StateFileCondition::kMissing;
    case StateRead::kUnreadable:
        return StateFileCondition::kUnreadable;
    case StateRead::kMalformed:
        return StateFileCondition::kMalformed;
    case StateRead::kRead:
        break;
    }
    // The service's process identifier tells its runs apart: a file left by an
    // earlier run names a process that is no longer the service's.
    if (!ServiceRuns(facts.service) || facts.service.processId == 0 ||
        facts.stateFile.state->processId != facts.service.processId) {
        return StateFileCondition::kStale;
    }
    return StateFileCondition::kCurrent;
}

// Example: the lines "7001", "abc", "7001", "-3" give 7001, 7000; the duplicate and the negative
// number are dropped, and the search keeps first-seen order.
std::vector<std::int32_t> ListedPorts(const std::vector<std::string>& lines) {
    std::vector<std::int32_t> ports;
    for (const std::string& line : lines) {
        std::int32_t port = files::TextToIntegerOr(line, kUnreadablePort);
        if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

// The text runs through service, state file, settings, shared folder, ports, mailbox, command
// history and events, in that order.
StatusReport ReportStatus(const StatusFacts& facts) {
    StatusReport report;
    std::string& out = report.text;
    // Starts as whether the service runs and is narrowed by each check below; it only ever goes
    // from true to false.
    bool well = ServiceRuns(facts.service);
    StateFileCondition condition = ConditionOf(facts);
    const ServiceState* state =
        condition == StateFileCondition::kCurrent ? &*facts.stateFile.state : nullptr;
    // Without a current state file nothing about the kernels can be trusted, so the report is not
    // well even when the service runs.
    well = well && state != nullptr;

    out += "service PalvexProManagerService: " + ServiceLine(facts.service) + "\n";
    out += "state file " + StateFileLine(facts, condition) + "\n";
    if (state != nullptr) {
        out += "version: " + state->productVersion + "\n";
        out +=
            "started: " + (state->startedAt == 0 ? "unknown" : IsoUtcText(state->startedAt)) + "\n";
        out += "settings: mail " + std::to_string(state->mailEnabled) + ", restart " +
               std::to_string(state->restartEnabled);
        out += state->hangSeconds == 0
                   ? std::string(", hung kernels not looked for")
                   : ", hung after " + std::to_string(state->hangSeconds) + " s";
        if (state->closeSeconds > 0) {
            out += ", kernels given " + std::to_string(state->closeSeconds) + " s to close";
        }
        out += "\n";
    }
    out += "shared folder: " + facts.sharedFolder + "\n";

    std::vector<std::int32_t> ports;
    if (facts.groupList) {
        ports = ListedPorts(*facts.groupList);
        out += "GroupList.txt: " + Plural(ports.size(), "port", "ports") + "\n";
    } else {
        out += "GroupList.txt: cannot be read (" + facts.groupListError + ")\n";
        well = false;
    }
    // Each listed port must have a running kernel for exit code 0; an empty list adds no
    // condition, so the report can still end well.
    for (std::int32_t port : ports) {
        out += "  port " + std::to_string(port) + ": ";
        const KernelState* kernel = state != nullptr ? KernelOfPort(*state, port) : nullptr;
        if (state == nullptr) {
            out += "unknown (no current state file)\n";
        } else if (kernel == nullptr) {
            out += "no kernel\n";
        } else {
            out += KernelLine(*kernel) + "\n";
        }
        well = well && kernel != nullptr && kernel->state == KernelRunState::kRunning;
    }
    // Kernels the service runs for ports missing from the list are shown, but they never change
    // the exit code.
    if (state != nullptr) {
        for (const KernelState& kernel : state->kernels) {
            if (std::find(ports.begin(), ports.end(), kernel.port) == ports.end()) {
                out += "  port " + std::to_string(kernel.port) +
                       " (not listed): " + KernelLine(kernel) + "\n";
            }
        }
    }

    // The mailbox comes from the facts alone, so it is shown even without a current state file; a
    // code that names no command is still printed by number.
    out += "Cmdbuffer.Dat: ";
    if (!facts.commandWaiting) {
        out += "no command waiting\n";
    } else if (!facts.waitingCommand) {
        out += "a command is waiting (it cannot be read now)\n";
    } else {
        std::string name = CommandName(*facts.waitingCommand);
        out += "command " + std::to_string(*facts.waitingCommand) +
               (name.empty() ? " (names no command)" : " (" + name + ")") + " waiting\n";
    }
    // The running and last finished commands are printed only when present; a tick failure with
    // empty text shows only the count.
    if (state != nullptr) {
        if (state->running) {
            out += "running: command " + CommandText(*state->running) + ", taken " +
                   IsoUtcText(state->running->takenAt) + "\n";
        }
        if (state->lastFinished) {
            const CommandState& last = *state->lastFinished;
            out += "last finished: command " + CommandText(last) + ", taken " +
                   IsoUtcText(last.takenAt) + ", finished " + IsoUtcText(last.finishedAt) + ": " +
                   last.outcome + "\n";
        }
        out += "tick failures: " + std::to_string(state->tickFailures);
        if (state->lastTickFailure && !state->lastTickFailure->text.empty()) {
            out += ", the last at " + IsoUtcText(state->lastTickFailure->at) + ": " +
                   state->lastTickFailure->text;
        }
        out += "\n";
    }

    // LastEvent.Txt never affects the exit code; when it cannot be read, that is only reported.
    if (facts.lastEvents) {
        out += "LastEvent.Txt:" + std::string(facts.lastEvents->empty() ? " empty\n" : "\n");
        for (const std::string& line : *facts.lastEvents) {
            out += "  " + line + "\n";
        }
    } else {
        out += "LastEvent.Txt: cannot be read (" + facts.lastEventsError + ")\n";
    }
    report.exitCode = well ? kExitOk : kExitNotWell;
    return report;
}

// ReportStatus runs only for its exit code, so the text and the JSON always agree on it.
std::string StatusJson(const StatusFacts& facts) {
    using nlohmann::json;
    StatusReport report = ReportStatus(facts);
    StateFileCondition condition = ConditionOf(facts);
    json document = json::object();

    json service = json::object();
    service["name"] = "PalvexProManagerService";
    // Null marks what is unknown: installed and state are null when the service could not be
    // asked, and state is also null when it is not installed.
    service["installed"] = facts.service.error.empty() ? json(facts.service.installed) : json();
    service["state"] = facts.service.error.empty() && facts.service.installed
                           ? json(ServiceStateName(facts.service.state))
                           : json();
    service["processId"] = facts.service.processId != 0 ? json(facts.service.processId) : json();
    service["error"] = facts.service.error.empty() ? json() : json(facts.service.error);
    document["service"] = service;

    json stateFile = json::object();
    stateFile["path"] = facts.stateFilePath;
    stateFile["condition"] = StateFileConditionName(condition);
    stateFile["error"] = facts.stateFile.error.empty() ? json() : json(facts.stateFile.error);
    document["stateFile"] = stateFile;
    // The service's own document, as it writes it, whenever it could be read: a
    // stale one still tells what the last run did.
    document["state"] =
        facts.stateFile.state ? json::parse(supervisor::StateJson(*facts.stateFile.state)) : json();

    document["sharedFolder"] = facts.sharedFolder;
    json groupList = json::object();
    groupList["ports"] = facts.groupList ? json(ListedPorts(*facts.groupList)) : json();
    groupList["error"] = facts.groupList ? json() : json(facts.groupListError);
    document["groupList"] = groupList;

    // Stays null when no command waits; an object with a null code means a command waits but could
    // not be read.
    json waiting;
    if (facts.commandWaiting) {
        waiting = json::object();
        waiting["code"] = facts.waitingCommand ? json(*facts.waitingCommand) : json();
        std::string name = facts.waitingCommand ? CommandName(*facts.waitingCommand) : "";
        waiting["name"] = name.empty() ? json() : json(name);
    }
    document["commandWaiting"] = waiting;
    json lastEvents = facts.lastEvents ? json(*facts.lastEvents) : json();
    document["lastEvents"] = lastEvents;
    document["exitCode"] = report.exitCode;
    // The system's texts (error messages, the folder, the event file's lines) are in the ANSI
    // code page; a byte that is no UTF-8 is shown as U+FFFD rather than making the document
    // invalid. The service's own document is UTF-8 already.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace palvex::ctl
