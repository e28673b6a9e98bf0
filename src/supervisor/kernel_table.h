// The kernels that the service started and holds: for each, its port, its
// process handle and identifier and when it started; and, while restarting is
// on, for a kernel that has ended by itself, when its restart falls due.
//
// Looking for kernels that ended costs one wait with a zero timeout per group
// of at most 64 held handles while all of them run; only a group in which one
// has ended is looked at again, past that one. A wait that fails is repeated
// handle by handle, and a handle that cannot be waited on is passed over (its
// kernel is taken as running). Restarts back off per kernel: 1 s after the
// first end, then twice as long after each restart up to 300 s; a kernel that
// ran 10 minutes or more before it ended starts again at 1 s. A kernel that
// no longer answers may be ended by the table to be restarted the same way.
// Nothing here raises; every handle is closed once its kernel is let go of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "supervisor/program_start.h"

namespace palvex::supervisor {

inline constexpr platform::Dword kFirstRestartDelay = 1;     // seconds
inline constexpr platform::Dword kLongestRestartDelay = 300; // seconds
inline constexpr platform::Dword kSteadyRunTime = 600000;    // milliseconds

struct HeldKernel {
    std::int32_t port = 0;
    platform::OwnedProcessHandle process; // no handle while a restart is pending
    platform::Dword processId = 0;
    platform::Dword startedAt = 0; // tick count
    platform::Dword nextDelay = kFirstRestartDelay;
    platform::Dword restartDelay = 0; // of the pending restart, in seconds
    platform::Dword restartDue = 0;   // tick count
};

struct EndedKernel {
    std::int32_t port = 0;
    platform::Dword processId = 0;
    bool exitCodeKnown = false;
    platform::Dword exitCode = 0;
    platform::Dword restartDelay = 0; // seconds; 0 when it is not restarted
};

class KernelTable {
public:
    explicit KernelTable(platform::ProcessApi& processes) : processes_(processes) {}
    KernelTable(const KernelTable&) = delete;
    KernelTable& operator=(const KernelTable&) = delete;

    // Holds the kernel just started for `port`.
    void Hold(std::int32_t port, ProgramStart started, platform::Dword now);

    // Ends, through their own handles, the held kernels still running, and
    // lets go of every kernel, pending restarts included.
    void EndAll();

    // The kernels that have ended since the last look, in table order. With
    // `restart` each stays in the table with its restart due after its
    // back-off; without, it is let go of.
    std::vector<EndedKernel> CollectEnded(platform::Dword now, bool restart);

    // Terminates running kernel `index` (one that no longer answers) with
    // `exitCode` and schedules its restart after its back-off, as for a kernel
    // that ended; the report is that of such a kernel.
    EndedKernel EndForRestart(std::size_t index, platform::Dword exitCode, platform::Dword now);

    // Lets go of every kernel whose restart is pending.
    void DropPendingRestarts();

    // The kernels whose restart is due at `now`, in table order.
    std::vector<std::size_t> DueRestarts(platform::Dword now) const;
    // The outcome of restarting kernel `index`. A failed restart is tried
    // again after the next back-off; its delay is returned.
    void Restarted(std::size_t index, ProgramStart started, platform::Dword now);
    platform::Dword RestartFailed(std::size_t index, platform::Dword now);

    const std::vector<HeldKernel>& Kernels() const { return kernels_; }
    // Kernels held with a process handle.
    std::size_t Running() const;

private:
    void ScheduleRestart(HeldKernel& kernel, platform::Dword now);
    // Adds the indices (into `handles`) of the group's handles whose process has ended.
    void FindEnded(const std::vector<platform::Handle>& handles, std::size_t first,
                   std::size_t count, std::vector<std::size_t>& ended);

    platform::ProcessApi& processes_;
    std::vector<HeldKernel> kernels_;
};

} // namespace palvex::supervisor
