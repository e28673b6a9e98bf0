// What the operator asks of palvexctl, read from its command line:
//
//   palvexctl status [--json]
//   palvexctl command <1..5 | stop-kernels | restart-kernels | clean-data |
//                      restart-notifier | reload-settings> [--force] [--wait SECONDS]
//   palvexctl start | stop | pause | continue [--timeout SECONDS]
//   palvexctl check
//   palvexctl help
//
// Words are compared with letter case ignored; the options may stand before
// or after the command. A command line that says anything else is a usage
// error with a message that names what was wrong. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvex::ctl {

// The tool's exit codes.
enum ExitCode : int {
    kExitOk = 0,
    kExitNotWell = 1,     // status: the service or a kernel is not running; command: refused
    kExitUsage = 2,       // a usage error, or nothing could be read (no shared folder)
    kExitNotTaken = 3,    // --wait: the service did not take the command in time
    kExitNoService = 4,   // command: the service is not installed or not running
    kExitCannotWrite = 5, // command: the mailbox cannot be written (access denied, ...)
};
// For start, stop, pause and continue: 0 the service reached the state asked for (or was in
// it), 1 the service control manager refused the request or the service stopped instead, 2 a
// usage error, 3 the state was not reached within --timeout, 4 the service is not installed.
// For check: 0 nothing to warn of, 1 a warning, 2 a usage error or no shared folder.

inline constexpr std::uint32_t kLongestWait = 86400;        // seconds
inline constexpr std::uint32_t kDefaultServiceTimeout = 30; // seconds

enum class ServiceAction { kStart, kStop, kPause, kContinue };

struct Request {
    enum Kind { kStatus, kCommand, kHelp, kService, kCheck } kind = kHelp;
    std::uint8_t command = 0; // 1 to 5
    bool force = false;
    std::optional<std::uint32_t> waitSeconds;
    bool json = false; // status --json
    ServiceAction action = ServiceAction::kStart;
    std::uint32_t timeoutSeconds = kDefaultServiceTimeout;
};

struct ParsedRequest {
    std::optional<Request> request;
    std::string error; // the usage error when there is no request
};

// `arguments` without the program's own name.
ParsedRequest ParseRequest(const std::vector<std::string>& arguments);

// The command's name ("restart-kernels"); empty for a byte that names none.
std::string CommandName(std::uint8_t command);

// "start", "stop", "pause", "continue".
const char* ServiceActionName(ServiceAction action);

std::string UsageText();

} // namespace palvex::ctl
