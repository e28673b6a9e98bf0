// palvexctl's start, stop, pause and continue: the request to the service
// control manager (StartServiceA, or ControlService with the stop, pause or
// continue code), then its status asked again every quarter second until the
// service is in the state the request asks for, or the time is up.
//
// A service already in that state is left alone (exit 0). The manager's
// refusals come back with the system's text: the service is not installed
// (exit 4), access denied, a control the service does not accept now (exit
// 1). A service that was to run and has stopped instead has failed to start:
// that ends the wait at once (exit 1) with the exit code it reported. On time
// out (exit 3) the result names the state the service was in. Handles are
// owned and closed on every path; nothing here throws.
#pragma once

#include <cstdint>
#include <string>

#include "ctl/ctl_request.h"
#include "platform/platform.h"

namespace palvex::ctl {

inline constexpr const char* kServiceName = "PalvexProManagerService";
inline constexpr platform::Dword kServicePollMilliseconds = 250;

struct ServiceControlResult {
    int exitCode = kExitOk;
    std::string text; // one line or more, each ending in a line feed
};

ServiceControlResult RequestServiceState(platform::Platform& platform, ServiceAction action,
                                         std::uint32_t timeoutSeconds);

} // namespace palvex::ctl
