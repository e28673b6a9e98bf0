// The status report of palvexctl: what it found out about the service, the
// shared folder, the kernels, the mailbox and the event file, put as lines an
// operator reads, and the exit code that goes with it.
//
// The facts are gathered elsewhere (on Windows, by the tool itself); each may
// be missing with the reason why. The report never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvex::ctl {

struct ServiceFacts {
    bool installed = false;
    std::uint32_t state = 0; // SERVICE_STOPPED (1) to SERVICE_PAUSED (7); 0 when unknown
    std::uint32_t processId = 0;
    std::string error; // why the state is unknown
};

// One running process with the kernel's image name.
struct KernelProcess {
    std::uint32_t processId = 0;
    std::optional<std::int32_t> port; // from its command line
    std::string error;                // why the port is unknown
};

struct StatusFacts {
    ServiceFacts service;
    std::string sharedFolder;
    std::optional<std::vector<std::string>> groupList; // lines of "GroupList.txt"
    std::string groupListError;
    std::vector<KernelProcess> kernels;
    std::string kernelsError; // why no process could be looked at
    bool commandWaiting = false;
    std::optional<std::uint8_t> waitingCommand;         // its first byte, when it could be read
    std::optional<std::vector<std::string>> lastEvents; // lines of "LastEvent.Txt"
    std::string lastEventsError;
};

struct StatusReport {
    std::string text;
    int exitCode = 0;
};

// The ports the list names, in list order and each once: every line as the
// service reads it (a line that is no number counts as 7000), 0 and negative
// numbers left out.
std::vector<std::int32_t> ListedPorts(const std::vector<std::string>& lines);

// The port in a kernel's command line: the argument after the program, quoted
// or not, read by the service's number rule. None when there is no argument
// or it is no number.
std::optional<std::int32_t> PortOfCommandLine(const std::string& commandLine);

StatusReport ReportStatus(const StatusFacts& facts);

std::string ServiceStateName(std::uint32_t state);

} // namespace palvex::ctl
