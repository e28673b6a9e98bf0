// What the service knows of itself and its kernels, as plain values: the one
// record from which the published views (the state file beside the
// executable, the metrics file) are made. The service object keeps it up to
// date as things happen; a view is written only when the record differs from
// what it last wrote, so an idle tick writes nothing. Times are UTC, as
// FILETIME counts (100 ns since 1601-01-01); 0 means "not known" or "never".
// Nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace palvex::supervisor {

inline constexpr int kStateFormatVersion = 1;

enum class KernelRunState {
    kRunning,
    kRestartPending,
    kEnded,
    kStartFailed,
    kHung,
};

// "running", "restart pending", "ended", "start failed", "hung".
const char* KernelRunStateName(KernelRunState state);

struct KernelState {
    std::int32_t port = 0;
    KernelRunState state = KernelRunState::kRunning;
    std::uint32_t processId = 0; // 0 while no process runs
    std::uint64_t startedAt = 0; // of the running process
    std::uint32_t restarts = 0;  // since the service started
    std::optional<std::uint32_t> lastExitCode;
    std::uint64_t lastExitAt = 0;
    std::uint32_t restartDelaySeconds = 0; // of a pending restart
    std::uint64_t restartDueAt = 0;        // of a pending restart

    bool operator==(const KernelState& other) const;
    bool operator!=(const KernelState& other) const { return !(*this == other); }
};

struct CommandState {
    std::uint8_t code = 0;
    std::string name; // "stop-kernels", "restart-kernels", "clean-data",
                      // "restart-notifier", "reload-settings", or "unknown"
    std::uint64_t takenAt = 0;
    std::uint64_t finishedAt = 0; // 0 while it runs
    std::string outcome;          // "done", "failed: <text>"; empty while it runs

    bool operator==(const CommandState& other) const;
    bool operator!=(const CommandState& other) const { return !(*this == other); }
};

struct TickFailureState {
    std::string text;
    std::uint64_t at = 0;

    bool operator==(const TickFailureState& other) const;
    bool operator!=(const TickFailureState& other) const { return !(*this == other); }
};

struct ServiceState {
    int formatVersion = kStateFormatVersion;
    std::string productVersion;
    std::uint32_t processId = 0;
    std::uint64_t startedAt = 0;
    std::string sharedFolder;
    // The settings in force, as read from the settings file.
    std::uint8_t mailEnabled = 0;
    std::uint8_t restartEnabled = 0;
    std::uint32_t hangSeconds = 60; // 0: hung kernels are not looked for
    std::uint32_t closeSeconds = 0;
    std::optional<CommandState> running;
    std::optional<CommandState> lastFinished;
    // Per listed or held port, in port order.
    std::vector<KernelState> kernels;
    std::optional<TickFailureState> lastTickFailure;
    std::uint64_t tickFailures = 0;
    // Commands finished since the service started, by command name.
    std::map<std::string, std::uint64_t> commandsTotal;

    bool operator==(const ServiceState& other) const;
    bool operator!=(const ServiceState& other) const { return !(*this == other); }
};

// The command's name as the state shows it.
const char* CommandName(std::uint8_t code);

// "2026-12-13T05:25:48Z" for a FILETIME count (whole seconds); empty for 0.
std::string IsoUtcText(std::uint64_t fileTime);
// Seconds since 1970-01-01 UTC for a FILETIME count (0 for 0).
std::int64_t UnixSeconds(std::uint64_t fileTime);

} // namespace palvex::supervisor
