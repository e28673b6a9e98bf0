// What the operator asks of palvexctl, read from its command line:
//
//   palvexctl status
//   palvexctl command <1..5 | stop-kernels | restart-kernels | clean-data |
//                      restart-notifier | reload-settings> [--force] [--wait SECONDS]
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

inline constexpr std::uint32_t kLongestWait = 86400; // seconds

struct Request {
    enum Kind { kStatus, kCommand, kHelp } kind = kHelp;
    std::uint8_t command = 0; // 1 to 5
    bool force = false;
    std::optional<std::uint32_t> waitSeconds;
};

struct ParsedRequest {
    std::optional<Request> request;
    std::string error; // the usage error when there is no request
};

// `arguments` without the program's own name.
ParsedRequest ParseRequest(const std::vector<std::string>& arguments);

// The command's name ("restart-kernels"); empty for a byte that names none.
std::string CommandName(std::uint8_t command);

std::string UsageText();

} // namespace palvex::ctl
