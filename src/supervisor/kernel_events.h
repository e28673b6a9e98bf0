// The texts of the events the service writes about its kernels: one when a
// kernel has ended by itself, one for each restart and each restart that
// failed. Each names the port and the process; nothing here fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "supervisor/kernel_table.h"

namespace palvex::supervisor {

// "Kernel for port 7001 (process 1234) ended by itself with exit code 3",
// followed by "; restart in 4 s" when it is restarted. An exit code above
// 65535 (an exception code, say) is shown in hexadecimal as well.
std::string KernelEndedText(const EndedKernel& ended);

// "Kernel for port 7001 restarted (process 1240)"
std::string KernelRestartedText(std::int32_t port, platform::Dword processId);

// "Kernel for port 7001 could not be restarted: <reason>; next attempt in 8 s"
std::string KernelRestartFailedText(std::int32_t port, const std::string& reason,
                                    platform::Dword nextDelay);

} // namespace palvex::supervisor
