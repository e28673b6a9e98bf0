// The texts of the events the service writes about the programs it starts:
// one when a kernel has ended by itself, one for each restart, and one for
// each start of a kernel or of the notifier that failed. Each names the port
// and the process, or for a failed start the command line and the system's
// reason, so that an operator can try the same line by hand; nothing here
// fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/eventlog_api.h"
#include "platform/types.h"
#include "supervisor/kernel_table.h"

namespace palvex::supervisor {

// "Kernel for port 7001 (process 1234) ended by itself with exit code 3",
// followed by "; restart in 4 s" when it is restarted. An exit code above
// 65535 (an exception code, say) is shown in hexadecimal as well.
std::string KernelEndedText(const EndedKernel& ended);

// "Kernel for port 7001 restarted (process 1240)"
std::string KernelRestartedText(std::int32_t port, platform::Dword processId);

// Why a start failed: the system's text for its error code followed by the
// code, "File not found (error 2)"; "error 1234" alone when the system has no
// text for it.
std::string StartFailureReason(platform::EventLogApi& eventLog, platform::Dword error);

// "Kernel for port 7001 could not be started with <command line>: <reason>"
std::string KernelStartFailedText(std::int32_t port, const std::string& commandLine,
                                  const std::string& reason);

// "Kernel for port 7001 could not be restarted with <command line>: <reason>;
// next attempt in 8 s"
std::string KernelRestartFailedText(std::int32_t port, const std::string& commandLine,
                                    const std::string& reason, platform::Dword nextDelay);

// "Notifier could not be started with <command line>: <reason>"
std::string NotifierStartFailedText(const std::string& commandLine, const std::string& reason);

} // namespace palvex::supervisor
