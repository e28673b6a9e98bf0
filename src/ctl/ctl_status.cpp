#include "ctl/ctl_status.h"

#include <algorithm>

#include "ctl/ctl_request.h"
#include "files/numbers.h"

namespace palvex::ctl {
namespace {

constexpr std::int32_t kUnreadablePort = 7000;
constexpr std::uint32_t kServiceRunning = 4;
constexpr std::uint32_t kServicePaused = 7;

std::string ProcessList(const std::vector<std::uint32_t>& ids) {
    std::string text = ids.size() == 1 ? "process " : "processes ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
    }
    return text;
}

} // namespace

std::string ServiceStateName(std::uint32_t state) {
    static const char* const kNames[] = {"stopped", "start pending",    "stop pending",
                                         "running", "continue pending", "pause pending",
                                         "paused"};
    return state >= 1 && state <= 7 ? kNames[state - 1] : "in state " + std::to_string(state);
}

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

std::optional<std::int32_t> PortOfCommandLine(const std::string& commandLine) {
    std::size_t end;
    if (!commandLine.empty() && commandLine[0] == '"') {
        end = commandLine.find('"', 1);
        end = end == std::string::npos ? commandLine.size() : end + 1;
    } else {
        end = commandLine.find_first_of(" \t");
        end = end == std::string::npos ? commandLine.size() : end;
    }
    std::size_t start = commandLine.find_first_not_of(" \t", end);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    std::size_t stop = commandLine.find_last_not_of(" \t");
    std::string argument = commandLine.substr(start, stop + 1 - start);
    // Only a text that is no number gives back each fallback.
    std::int32_t port = files::TextToIntegerOr(argument, -1);
    if (port != files::TextToIntegerOr(argument, 0)) {
        return std::nullopt;
    }
    return port;
}

StatusReport ReportStatus(const StatusFacts& facts) {
    StatusReport report;
    bool well = true;
    std::string& out = report.text;

    const ServiceFacts& service = facts.service;
    out += "service PalvexProManagerService: ";
    if (!service.error.empty()) {
        out += "unknown (" + service.error + ")\n";
        well = false;
    } else if (!service.installed) {
        out += "not installed\n";
        well = false;
    } else {
        out += ServiceStateName(service.state);
        if (service.processId != 0) {
            out += " (process " + std::to_string(service.processId) + ")";
        }
        out += "\n";
        // A paused service goes on with its work.
        well = well && (service.state == kServiceRunning || service.state == kServicePaused);
    }
    out += "shared folder: " + facts.sharedFolder + "\n";

    std::vector<std::int32_t> ports;
    if (facts.groupList) {
        ports = ListedPorts(*facts.groupList);
        out += "GroupList.txt: " + std::to_string(ports.size()) +
               (ports.size() == 1 ? " port\n" : " ports\n");
    } else {
        out += "GroupList.txt: cannot be read (" + facts.groupListError + ")\n";
        well = false;
    }
    if (!facts.kernelsError.empty()) {
        out += "kernels: cannot be looked at (" + facts.kernelsError + ")\n";
        well = false;
    }
    for (std::int32_t port : ports) {
        std::vector<std::uint32_t> ids;
        for (const KernelProcess& kernel : facts.kernels) {
            if (kernel.port == port) {
                ids.push_back(kernel.processId);
            }
        }
        out += "  port " + std::to_string(port) + ": ";
        if (ids.empty()) {
            out += "no kernel\n";
            well = false;
        } else {
            out += "kernel running (" + ProcessList(ids) + ")\n";
        }
    }
    for (const KernelProcess& kernel : facts.kernels) {
        if (!kernel.port) {
            out += "  kernel process " + std::to_string(kernel.processId) + ": port unknown (" +
                   kernel.error + ")\n";
        } else if (std::find(ports.begin(), ports.end(), *kernel.port) == ports.end()) {
            out += "  kernel process " + std::to_string(kernel.processId) + ": port " +
                   std::to_string(*kernel.port) + ", not listed\n";
        }
    }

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

} // namespace palvex::ctl
