/*
 * Drives one start, stop, pause or continue through the service control manager and waits for the
 * result. RequestServiceState opens the manager, then the service with the access the action needs
 * plus status queries, and returns at once if the service already stands in the wanted state.
 * Otherwise it sends the request and polls the status until the state is reached, the service
 * stops instead, or the timeout passes. Each outcome maps to one of the tool's exit codes with a
 * one-line message.
 */
#include "ctl/service_control.h"

#include "ctl/ctl_status.h"
#include "ctl/status_files.h"
#include "platform/owned_handle.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

constexpr Dword kScManagerConnect = 0x0001;
constexpr Dword kServiceQueryStatus = 0x0004;
constexpr Dword kServiceStart = 0x0010;
constexpr Dword kServiceStop = 0x0020;
constexpr Dword kServicePauseContinue = 0x0040;
constexpr Dword kErrorServiceDoesNotExist = 1060;
constexpr Dword kErrorServiceSpecificError = 1066;

// What an action needs: the access right to open the service with, the control code to send, and
// the state that counts as done.
struct Want {
    Dword access;
    Dword control; // 0 for a start
    Dword state;   // the state asked for
};

// Continue and start both end in running; only start has no control code and goes through
// StartServiceA.
Want WantOf(ServiceAction action) {
    switch (action) {
    case ServiceAction::kStart:
        return {kServiceStart, 0, platform::kServiceRunning};
    case ServiceAction::kStop:
        return {kServiceStop, platform::kServiceControlStop, platform::kServiceStopped};
    case ServiceAction::kPause:
        return {kServicePauseContinue, platform::kServiceControlPause, platform::kServicePaused};
    case ServiceAction::kContinue:
        break;
    }
    return {kServicePauseContinue, platform::kServiceControlContinue, platform::kServiceRunning};
}

// Every message ends with a newline.
ServiceControlResult Result(int exitCode, std::string text) {
    return ServiceControlResult{exitCode, std::move(text) + "\n"};
}

// Reads the last error when called, so it has to follow the failing call before any other call
// that may set it.
std::string Failure(platform::Platform& platform) {
    return ErrorText(platform, platform.errors.GetLastError());
}

} // namespace

ServiceControlResult RequestServiceState(platform::Platform& platform, ServiceAction action,
                                         std::uint32_t timeoutSeconds) {
    const std::string service = std::string("the service ") + kServiceName;
    const char* verb = ServiceActionName(action);
    Want want = WantOf(action);
    platform::ServiceApi& services = platform.services;

    platform::OwnedScHandle manager(platform.services, platform.errors,
                                    services.OpenSCManagerA(nullptr, nullptr, kScManagerConnect));
    if (!manager) {
        return Result(kExitNotWell,
                      "the service control manager cannot be opened: " + Failure(platform));
    }
    platform::OwnedScHandle handle(
        platform.services, platform.errors,
        services.OpenServiceA(manager.Get(), kServiceName, want.access | kServiceQueryStatus));
    if (!handle) {
        // A missing service is told apart from other open failures by its error code and gets exit
        // code 4.
        if (platform.errors.GetLastError() == kErrorServiceDoesNotExist) {
            return Result(kExitNoService, service + " is not installed");
        }
        return Result(kExitNotWell,
                      service + " cannot be opened to " + verb + " it: " + Failure(platform));
    }
    platform::ServiceStatus status;
    if (!services.QueryServiceStatus(handle.Get(), &status)) {
        return Result(kExitNotWell,
                      "the state of " + service + " cannot be read: " + Failure(platform));
    }
    // Already in the wanted state: nothing is sent and the result is 0, e.g. stop on a stopped
    // service.
    if (status.currentState == want.state) {
        return Result(kExitOk, service + " is " + ServiceStateName(want.state) + " already");
    }
    // ControlService is handed status, so a refusal can name the current state; for a refused
    // start, status still holds what the first query read.
    bool asked = want.control == 0 ? services.StartServiceA(handle.Get(), 0, nullptr)
                                   : services.ControlService(handle.Get(), want.control, &status);
    if (!asked) {
        return Result(kExitNotWell, service + " refuses to " + verb + " (" +
                                        ServiceStateName(status.currentState) +
                                        "): " + Failure(platform));
    }

    // Milliseconds in 64 bits, so even the largest 32-bit timeout times 1000 cannot overflow.
    const std::uint64_t limit = std::uint64_t{timeoutSeconds} * 1000;
    const Dword begun = platform.threads.GetTickCount();
    for (;;) {
        if (!services.QueryServiceStatus(handle.Get(), &status)) {
            return Result(kExitNotWell,
                          "the state of " + service + " cannot be read: " + Failure(platform));
        }
        if (status.currentState == want.state) {
            return Result(kExitOk, service + " is " + ServiceStateName(want.state));
        }
        // For any action but stop, reaching stopped means the service gave up; when its Win32 code
        // says service-specific error, the service's own code is reported instead.
        if (want.state != platform::kServiceStopped &&
            status.currentState == platform::kServiceStopped) {
            Dword code = status.win32ExitCode == kErrorServiceSpecificError
                             ? status.serviceSpecificExitCode
                             : status.win32ExitCode;
            return Result(kExitNotWell,
                          service + " has stopped instead of " +
                              (action == ServiceAction::kStart ? "starting" : "continuing") +
                              " (exit code " + std::to_string(code) + ")");
        }
        // Unsigned subtraction keeps the elapsed time right across a tick-count wraparound; with a
        // timeout of 30 the limit is 30000 ms, checked after each poll.
        if (Dword{platform.threads.GetTickCount() - begun} >= limit) {
            return Result(kExitNotTaken, service + " is still " +
                                             ServiceStateName(status.currentState) + " after " +
                                             std::to_string(timeoutSeconds) + " s, not " +
                                             ServiceStateName(want.state));
        }
        // The state is checked before the first pause, so a fast change returns without waiting.
        platform.threads.Sleep(kServicePollMilliseconds);
    }
}

} // namespace palvex::ctl
