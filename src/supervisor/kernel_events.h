// The events the service writes about the programs it starts: one when a
// kernel has ended by itself, one when it stopped answering and one when it
// answers again, one for each restart, and one for each start of
// a kernel or of the notifier that failed. Each has its own identifier and
// carries the port and the process, or for a failed start the command line and
// the system's reason (so that an operator can try the same line by hand), as
// insertion strings; the texts below are what Event Viewer shows. Nothing here
// fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/eventlog_api.h"
#include "platform/types.h"
#include "service/event_messages.h"
#include "supervisor/kernel_table.h"

namespace palvex::supervisor {

// "Kernel for port 7001 (process 1234) ended by itself with exit code 3"
// (strings: port, process, exit code, and the delay when restarted),
// followed by "; restart in 4 s" when it is restarted. An exit code above
// 65535 (an exception code, say) is shown in hexadecimal as well.
service::EventEntry KernelEndedEvent(const EndedKernel& ended);

// "Kernel for port 7001 restarted (process 1240)" (port, process)
service::EventEntry KernelRestartedEvent(std::int32_t port, platform::Dword processId);

// "Kernel for port 7001 (process 1234) has not answered for 60 s" (port,
// process, seconds), or, for a hung kernel that was ended to be restarted,
// followed by "; it was ended and restarts in 4 s" (and the delay).
service::EventEntry KernelHungEvent(std::int32_t port, platform::Dword processId,
                                    platform::Dword seconds, platform::Dword restartDelay);

// "Kernel for port 7001 (process 1234) answers again after 75 s" (port,
// process, seconds)
service::EventEntry KernelAnswersAgainEvent(std::int32_t port, platform::Dword processId,
                                            platform::Dword seconds);

// Why a start (or another call) failed: the system's text for its error code followed by the
// code, "File not found (error 2)"; "error 1234" alone when the system has no
// text for it.
std::string StartFailureReason(platform::EventLogApi& eventLog, platform::Dword error);

// "Kernel for port 7001 could not be started with <command line>: <reason>"
// (port, command line, reason)
service::EventEntry KernelStartFailedEvent(std::int32_t port, const std::string& commandLine,
                                           const std::string& reason);

// "Kernel for port 7001 could not be restarted with <command line>: <reason>;
// next attempt in 8 s" (port, command line, reason, delay)
service::EventEntry KernelRestartFailedEvent(std::int32_t port, const std::string& commandLine,
                                             const std::string& reason, platform::Dword nextDelay);

// "Notifier could not be started with <command line>: <reason>" (command line,
// reason)
service::EventEntry NotifierStartFailedEvent(const std::string& commandLine,
                                             const std::string& reason);

} // namespace palvex::supervisor
