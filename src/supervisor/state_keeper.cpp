/*
 * Keeps one record for the service as events come in. Each kernel event looks up its port's entry
 * through Port, changes that entry in ports_, and then ShowKernels rebuilds state_.kernels from
 * ports_ and listed_. Events for commands, settings and tick failures change state_ directly and
 * leave the shown kernels as they are. Every time comes from Now, so it is a whole number of
 * seconds in FILETIME ticks.
 */
#include "supervisor/state_keeper.h"

#include "files/numbers.h"

namespace palvex::supervisor {

namespace {

// FILETIME counts 100-nanosecond intervals, so ten million make one second; the same constant
// rounds the clock and turns delay seconds into due times.
constexpr std::uint64_t kTicksPerSecond = 10000000;

// These are the three states that keep a kernel shown when its port is no longer listed, and the
// only ones KernelsEnded resets.
bool Held(const KernelState& kernel) {
    return kernel.state == KernelRunState::kRunning ||
           kernel.state == KernelRunState::kRestartPending || kernel.state == KernelRunState::kHung;
}

} // namespace

StateKeeper::StateKeeper(platform::ProcessApi& processes, const std::string& version)
    : processes_(processes) {
    state_.productVersion = version;
    state_.processId = processes_.GetCurrentProcessId();
    state_.startedAt = Now();
}

// Joins the two 32-bit halves into one 64-bit count, then divides and multiplies to drop the part
// below a second: 132000000012345678 becomes 132000000010000000.
std::uint64_t StateKeeper::Now() {
    platform::FileTime now;
    processes_.GetSystemTimeAsFileTime(&now);
    std::uint64_t count = (static_cast<std::uint64_t>(now.highDateTime) << 32) | now.lowDateTime;
    return count / kTicksPerSecond * kTicksPerSecond;
}

void StateKeeper::SettingsRead(std::uint8_t mail, std::uint8_t restart, std::uint32_t hangSeconds,
                               std::uint32_t closeSeconds) {
    state_.mailEnabled = mail;
    state_.restartEnabled = restart;
    state_.hangSeconds = hangSeconds;
    state_.closeSeconds = closeSeconds;
}

// Each line falls back to 0 when it is not a number, so such lines and ports of 0 or below are
// dropped; a port listed twice is kept once by the set. Clearing first means an unlisted port
// stays shown only while Held.
void StateKeeper::PortsListed(const files::TStringList& ports) {
    listed_.clear();
    for (std::int32_t i = 0; i < ports.LineCount(); ++i) {
        std::int32_t port = files::TextToIntegerOr(std::string(ports.LineAt(i)), 0);
        if (port > 0) {
            listed_.insert(port);
        }
    }
    ShowKernels();
}

// An entry whose port is still 0 is taken as just made by operator[]; it gets its port and starts
// as ended, so a first event for a port always finds a complete entry.
KernelState& StateKeeper::Port(std::int32_t port) {
    KernelState& kernel = ports_[port];
    if (kernel.port == 0) {
        kernel.port = port;
        kernel.state = KernelRunState::kEnded;
    }
    return kernel;
}

// A fresh start clears any pending restart; restarts and the last exit are left as they were.
void StateKeeper::KernelStarted(std::int32_t port, std::uint32_t processId) {
    KernelState& kernel = Port(port);
    kernel.state = KernelRunState::kRunning;
    kernel.processId = processId;
    kernel.startedAt = Now();
    kernel.restartDelaySeconds = 0;
    kernel.restartDueAt = 0;
    ShowKernels();
}

// Clears the process and restart fields but keeps restarts and the last exit, so the record still
// shows what the port went through earlier.
void StateKeeper::KernelStartFailed(std::int32_t port) {
    KernelState& kernel = Port(port);
    kernel.state = KernelRunState::kStartFailed;
    kernel.processId = 0;
    kernel.startedAt = 0;
    kernel.restartDelaySeconds = 0;
    kernel.restartDueAt = 0;
    ShowKernels();
}

// The exit code is recorded only when it is known. A positive delay makes the port pending, due at
// now plus the delay: a 30-second delay gives now + 300000000 ticks. A delay of 0 leaves it ended
// with no due time.
void StateKeeper::KernelEnded(const EndedKernel& ended) {
    KernelState& kernel = Port(ended.port);
    std::uint64_t now = Now();
    kernel.processId = 0;
    kernel.startedAt = 0;
    kernel.lastExitCode =
        ended.exitCodeKnown ? std::optional<std::uint32_t>(ended.exitCode) : std::nullopt;
    kernel.lastExitAt = now;
    kernel.restartDelaySeconds = ended.restartDelay;
    if (ended.restartDelay > 0) {
        kernel.state = KernelRunState::kRestartPending;
        kernel.restartDueAt = now + std::uint64_t{ended.restartDelay} * kTicksPerSecond;
    } else {
        kernel.state = KernelRunState::kEnded;
        kernel.restartDueAt = 0;
    }
    ShowKernels();
}

// KernelStarted already rebuilt the shown kernels before the count went up, so ShowKernels runs
// once more to show the new restart count.
void StateKeeper::KernelRestarted(std::int32_t port, std::uint32_t processId) {
    KernelStarted(port, processId);
    ++Port(port).restarts;
    ShowKernels();
}

// The kernel stays pending, and its due time is measured from now with the next delay.
void StateKeeper::KernelRestartFailed(std::int32_t port, std::uint32_t nextDelaySeconds) {
    KernelState& kernel = Port(port);
    kernel.state = KernelRunState::kRestartPending;
    kernel.processId = 0;
    kernel.startedAt = 0;
    kernel.restartDelaySeconds = nextDelaySeconds;
    kernel.restartDueAt = Now() + std::uint64_t{nextDelaySeconds} * kTicksPerSecond;
    ShowKernels();
}

// Only a running kernel becomes hung; a report for an ended or pending port changes nothing and
// rebuilds nothing.
void StateKeeper::KernelHung(std::int32_t port) {
    KernelState& kernel = Port(port);
    if (kernel.state == KernelRunState::kRunning) {
        kernel.state = KernelRunState::kHung;
        ShowKernels();
    }
}

// Only a hung kernel goes back to running; any other state is left as it is.
void StateKeeper::KernelAnswers(std::int32_t port) {
    KernelState& kernel = Port(port);
    if (kernel.state == KernelRunState::kHung) {
        kernel.state = KernelRunState::kRunning;
        ShowKernels();
    }
}

// The shown kernels are rebuilt only when at least one kernel was hung, so the record is untouched
// otherwise.
void StateKeeper::NoKernelHung() {
    bool changed = false;
    for (auto& [port, kernel] : ports_) {
        if (kernel.state == KernelRunState::kHung) {
            kernel.state = KernelRunState::kRunning;
            changed = true;
        }
    }
    if (changed) {
        ShowKernels();
    }
}

// Only held kernels are reset; ended and failed ones keep their fields, and every port keeps its
// restarts and last exit.
void StateKeeper::KernelsEnded() {
    for (auto& [port, kernel] : ports_) {
        if (Held(kernel)) {
            kernel.state = KernelRunState::kEnded;
            kernel.processId = 0;
            kernel.startedAt = 0;
            kernel.restartDelaySeconds = 0;
            kernel.restartDueAt = 0;
        }
    }
    ShowKernels();
}

// A new command replaces any command still running, and the replaced one is never counted.
void StateKeeper::CommandTaken(std::uint8_t code) {
    CommandState command;
    command.code = code;
    command.name = CommandName(code);
    command.takenAt = Now();
    state_.running = std::move(command);
}

// Moves the running command into lastFinished with its finish time and outcome, and counts it
// under its name; with no running command nothing changes.
void StateKeeper::CommandFinished(const std::string& outcome) {
    if (!state_.running) {
        return;
    }
    CommandState finished = std::move(*state_.running);
    state_.running.reset();
    finished.finishedAt = Now();
    finished.outcome = outcome;
    ++state_.commandsTotal[finished.name];
    state_.lastFinished = std::move(finished);
}

// Every failure is counted, but only the text and time of the latest are kept.
void StateKeeper::TickFailed(const std::string& text) {
    ++state_.tickFailures;
    state_.lastTickFailure = TickFailureState{text, Now()};
}

// Rebuilds from scratch: first every known port that is held or listed, then a placeholder, marked
// ended, for each listed port with no entry yet; ports_ itself gets no placeholder. The sort
// merges both groups: with ports_ {80 running, 81 ended} and listed {81, 90}, the result is 80,
// 81, 90.
void StateKeeper::ShowKernels() {
    state_.kernels.clear();
    for (const auto& [port, kernel] : ports_) {
        if (Held(kernel) || listed_.count(port) != 0) {
            state_.kernels.push_back(kernel);
        }
    }
    for (std::int32_t port : listed_) {
        if (ports_.count(port) == 0) {
            KernelState never;
            never.port = port;
            never.state = KernelRunState::kEnded;
            state_.kernels.push_back(never);
        }
    }
    std::sort(state_.kernels.begin(), state_.kernels.end(),
              [](const KernelState& a, const KernelState& b) { return a.port < b.port; });
}

} // namespace palvex::supervisor
