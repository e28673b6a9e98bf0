#include "supervisor/kernel_events.h"

#include <cstdio>

#include "service/system_error_text.h"

namespace palvex::supervisor {
namespace {

std::string PortText(std::int32_t port) {
    return "Kernel for port " + std::to_string(port);
}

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

std::string KernelEndedText(const EndedKernel& ended) {
    std::string text =
        PortText(ended.port) + " (process " + std::to_string(ended.processId) + ") ended by itself";
    text += ended.exitCodeKnown ? " with exit code " + ExitCodeText(ended.exitCode)
                                : ", exit code unknown";
    if (ended.restartDelay != 0) {
        text += "; restart in " + std::to_string(ended.restartDelay) + " s";
    }
    return text;
}

std::string KernelRestartedText(std::int32_t port, platform::Dword processId) {
    return PortText(port) + " restarted (process " + std::to_string(processId) + ")";
}

std::string StartFailureReason(platform::EventLogApi& eventLog, platform::Dword error) {
    std::string code = "error " + std::to_string(error);
    std::string text = service::SystemErrorText(eventLog, error);
    return text.empty() ? code : text + " (" + code + ")";
}

std::string KernelStartFailedText(std::int32_t port, const std::string& commandLine,
                                  const std::string& reason) {
    return PortText(port) + " could not be started with " + commandLine + ": " + reason;
}

std::string KernelRestartFailedText(std::int32_t port, const std::string& commandLine,
                                    const std::string& reason, platform::Dword nextDelay) {
    return PortText(port) + " could not be restarted with " + commandLine + ": " + reason +
           "; next attempt in " + std::to_string(nextDelay) + " s";
}

std::string NotifierStartFailedText(const std::string& commandLine, const std::string& reason) {
    return "Notifier could not be started with " + commandLine + ": " + reason;
}

} // namespace palvex::supervisor
