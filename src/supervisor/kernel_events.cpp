/*
 * Builds the event entries the supervisor writes about its kernels and its notifier. Each entry is
 * one call to service::TableEvent with an identifier and insertion strings in a fixed order.
 * Whether a restart delay is non-zero picks the "restart" variant of an event, and that variant
 * alone carries the delay as its last string. Exit codes are formatted by ExitCodeText, and
 * failure reasons come from the system's error text. The functions share no state and may be
 * called in any order.
 */
#include "supervisor/kernel_events.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "service/system_error_text.h"

namespace palvex::supervisor {
namespace {

// The code is always shown in decimal. Above 0xFFFF the hex form is added too, so 65536 becomes
// "65536 (0x00010000)". The 16-byte buffer holds the 13 characters plus the terminator, because a
// 32-bit code never needs more than 8 hex digits.
std::string ExitCodeText(platform::Dword code) {
    std::string text = std::to_string(code);
    if (code > 0xFFFFu) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (0x%08lX)", static_cast<unsigned long>(code));
        text += hex;
    }
    return text;
}

} // namespace

service::EventEntry KernelEndedEvent(const EndedKernel& ended) {
    std::vector<std::string> strings{std::to_string(ended.port), std::to_string(ended.processId)};
    // A restartDelay of 0 means no restart, which selects the event without a trailing delay
    // string.
    bool restart = ended.restartDelay != 0;
    std::string delay = std::to_string(ended.restartDelay);
    // With no known exit code, the code string is left out entirely. The delay then moves up to
    // third place, so the CodeUnknown templates must expect it there.
    if (!ended.exitCodeKnown) {
        if (restart) {
            strings.push_back(delay);
        }
        return service::TableEvent(restart ? service::kEventKernelEndedCodeUnknownRestart
                                           : service::kEventKernelEndedCodeUnknown,
                                   std::move(strings));
    }
    // Here the exit code is the third string and the delay, when present, is the fourth: (7001,
    // 1234, "3", "4").
    strings.push_back(ExitCodeText(ended.exitCode));
    if (restart) {
        strings.push_back(delay);
    }
    return service::TableEvent(restart ? service::kEventKernelEndedRestart
                                       : service::kEventKernelEnded,
                               std::move(strings));
}

service::EventEntry KernelRestartedEvent(std::int32_t port, platform::Dword processId) {
    return service::TableEvent(service::kEventKernelRestarted,
                               {std::to_string(port), std::to_string(processId)});
}

service::EventEntry KernelHungEvent(std::int32_t port, platform::Dword processId,
                                    platform::Dword seconds, platform::Dword restartDelay) {
    std::vector<std::string> strings{std::to_string(port), std::to_string(processId),
                                     std::to_string(seconds)};
    // A delay of 0 gives the three-string event (7001, 1234, 60). Otherwise the delay becomes a
    // fourth string: (7001, 1234, 60, 4).
    if (restartDelay == 0) {
        return service::TableEvent(service::kEventKernelHung, std::move(strings));
    }
    strings.push_back(std::to_string(restartDelay));
    return service::TableEvent(service::kEventKernelHungRestart, std::move(strings));
}

service::EventEntry KernelAnswersAgainEvent(std::int32_t port, platform::Dword processId,
                                            platform::Dword seconds) {
    return service::TableEvent(
        service::kEventKernelAnswersAgain,
        {std::to_string(port), std::to_string(processId), std::to_string(seconds)});
}

std::string StartFailureReason(platform::EventLogApi& eventLog, platform::Dword error) {
    std::string code = "error " + std::to_string(error);
    std::string text = service::SystemErrorText(eventLog, error);
    // With error 2 and the text "File not found", the result is "File not found (error 2)". An
    // empty text gives "error 2" alone.
    return text.empty() ? code : text + " (" + code + ")";
}

service::EventEntry KernelStartFailedEvent(std::int32_t port, const std::string& commandLine,
                                           const std::string& reason) {
    return service::TableEvent(service::kEventKernelStartFailed,
                               {std::to_string(port), commandLine, reason});
}

service::EventEntry KernelRestartFailedEvent(std::int32_t port, const std::string& commandLine,
                                             const std::string& reason, platform::Dword nextDelay) {
    return service::TableEvent(
        service::kEventKernelRestartFailed,
        {std::to_string(port), commandLine, reason, std::to_string(nextDelay)});
}

service::EventEntry NotifierStartFailedEvent(const std::string& commandLine,
                                             const std::string& reason) {
    return service::TableEvent(service::kEventNotifierStartFailed, {commandLine, reason});
}

} // namespace palvex::supervisor
