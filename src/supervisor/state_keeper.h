// Keeps the service's record (service_state.h) as things happen: the service
// object tells it each event of its kernels, its commands, its settings and
// its ticks, and it keeps the record's values, times taken from the system
// clock in whole seconds (so that what is read back from the state file
// equals the record). The kernels shown are those of the ports in the group
// list as last loaded and those still held (running or waiting to restart),
// in port order; what a port went through (restarts, last exit) is kept while
// the service runs, also while its port is not listed.
//
// Nothing here fails or calls the system beyond reading its clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "files/string_list.h"
#include "platform/process_api.h"
#include "supervisor/kernel_table.h"
#include "supervisor/service_state.h"

namespace palvex::supervisor {

class StateKeeper {
public:
    // The service started now, as this process, at product version `version`.
    StateKeeper(platform::ProcessApi& processes, const std::string& version);

    void SharedFolderKnown(const std::string& folder) { state_.sharedFolder = folder; }
    void SettingsRead(std::uint8_t mail, std::uint8_t restart, std::uint32_t hangSeconds,
                      std::uint32_t closeSeconds);
    // The group list as loaded; its lines that are not ports are left out.
    void PortsListed(const files::TStringList& ports);

    void KernelStarted(std::int32_t port, std::uint32_t processId);
    void KernelStartFailed(std::int32_t port);
    void KernelEnded(const EndedKernel& ended);
    void KernelRestarted(std::int32_t port, std::uint32_t processId);
    void KernelRestartFailed(std::int32_t port, std::uint32_t nextDelaySeconds);
    // The running kernel of the port has stopped answering, or answers again.
    void KernelHung(std::int32_t port);
    void KernelAnswers(std::int32_t port);
    // No kernel is taken as hung any longer (the watch was turned off).
    void NoKernelHung();
    // The service ended every kernel it held (to stop or to start them afresh).
    void KernelsEnded();

    void CommandTaken(std::uint8_t code);
    // `outcome` "done" or "failed: <text>"; nothing when no command runs.
    void CommandFinished(const std::string& outcome);

    void TickFailed(const std::string& text);

    const ServiceState& State() const { return state_; }

private:
    // The system clock in whole seconds.
    std::uint64_t Now();
    KernelState& Port(std::int32_t port);
    void ShowKernels();

    platform::ProcessApi& processes_;
    ServiceState state_;
    std::map<std::int32_t, KernelState> ports_;
    std::set<std::int32_t> listed_;
};

} // namespace palvex::supervisor
