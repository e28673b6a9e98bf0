/*
 * Keeps the started kernels in one vector. An entry without a valid process handle stands for a
 * pending restart. CollectEnded polls the valid handles with zero-timeout waits, in groups of at
 * most kMaximumWaitObjects, and then either schedules restarts or drops the ended entries.
 * DueRestarts returns indices that Restarted and RestartFailed take back. Anything that erases
 * entries in between (DropPendingRestarts, EndAll, or CollectEnded without restart) shifts those
 * indices. Tick counts are compared by their unsigned difference, so wrap-around is allowed for.
 */
#include "supervisor/kernel_table.h"

#include <algorithm>
#include <utility>

namespace palvex::supervisor {

using platform::Dword;
using platform::Handle;

namespace {

// Whether tick count `due` has come at `now`, across the count's wrap-around.
bool HasCome(Dword due, Dword now) {
    // The difference is taken modulo 2^32, and due counts as come for up to about 24.8 days after
    // it. For example, due 0xFFFFFF00 and now 0x100 give 0x200, so it has come.
    return static_cast<Dword>(now - due) < 0x80000000u;
}

} // namespace

void KernelTable::Hold(std::int32_t port, ProgramStart started, Dword now) {
    // nextDelay starts at kFirstRestartDelay, so a first end restarts after 1 s.
    kernels_.push_back(HeldKernel{port, std::move(started.process), started.processId, now});
}

void KernelTable::EndAll() {
    for (HeldKernel& kernel : kernels_) {
        Dword code = 0;
        // Only a process that still reports kStillActive is terminated. One whose exit code cannot
        // be read is left alone. The clear then destroys every owned handle.
        if (kernel.process.IsValid() &&
            processes_.GetExitCodeProcess(kernel.process.Get(), &code) &&
            code == platform::kStillActive) {
            processes_.TerminateProcess(kernel.process.Get(), 0);
        }
    }
    kernels_.clear();
}

void KernelTable::FindEnded(const std::vector<Handle>& handles, std::size_t first,
                            std::size_t count, std::vector<std::size_t>& ended) {
    std::size_t offset = 0;
    while (offset < count) {
        Dword waiting = static_cast<Dword>(count - offset);
        Dword result =
            processes_.WaitForMultipleObjects(waiting, &handles[first + offset], false, 0);
        // With wait-all false, the result is the index of the lowest ended handle. The next wait
        // starts just past it: in a group of 10, a result of 3 adds first+3 and resumes at offset
        // 4.
        if (result < waiting) {
            ended.push_back(first + offset + result);
            offset += result + 1;
        } else if (result == platform::kWaitObjectsFailed && waiting > 1) {
            // One bad handle fails the whole group: look at each on its own.
            for (std::size_t i = offset; i < count; ++i) {
                // Only a result of 0 counts as ended. A timeout or failure for this single handle
                // leaves its kernel taken as running.
                if (processes_.WaitForMultipleObjects(1, &handles[first + i], false, 0) == 0) {
                    ended.push_back(first + i);
                }
            }
            return;
        } else {
            // A timeout means none of the rest has ended. A failure on a single handle is passed
            // over the same way.
            return;
        }
    }
}

std::vector<EndedKernel> KernelTable::CollectEnded(Dword now, bool restart) {
    std::vector<Handle> handles;
    std::vector<std::size_t> owners;
    // handles and owners run in parallel. FindEnded returns indices into handles, and owners maps
    // them back to table entries, skipping pending restarts.
    for (std::size_t i = 0; i < kernels_.size(); ++i) {
        if (kernels_[i].process.IsValid()) {
            handles.push_back(kernels_[i].process.Get());
            owners.push_back(i);
        }
    }
    std::vector<std::size_t> ended;
    for (std::size_t first = 0; first < handles.size(); first += platform::kMaximumWaitObjects) {
        std::size_t count =
            std::min<std::size_t>(platform::kMaximumWaitObjects, handles.size() - first);
        FindEnded(handles, first, count, ended);
    }

    std::vector<EndedKernel> reported;
    for (std::size_t index : ended) {
        HeldKernel& kernel = kernels_[owners[index]];
        EndedKernel report;
        report.port = kernel.port;
        report.processId = kernel.processId;
        // The exit code is read before Reset lets go of the handle it needs.
        report.exitCodeKnown =
            processes_.GetExitCodeProcess(kernel.process.Get(), &report.exitCode);
        kernel.process.Reset();
        if (restart) {
            ScheduleRestart(kernel, now);
            report.restartDelay = kernel.restartDelay;
        }
        reported.push_back(report);
    }
    // This drops every entry without a handle, restarts pending from earlier calls included.
    if (!restart) {
        DropPendingRestarts();
    }
    return reported;
}

EndedKernel KernelTable::EndForRestart(std::size_t index, Dword exitCode, Dword now) {
    HeldKernel& kernel = kernels_[index];
    EndedKernel report;
    report.port = kernel.port;
    report.processId = kernel.processId;
    if (kernel.process.IsValid()) {
        // On success the reported code is the one passed in, without reading it back.
        if (processes_.TerminateProcess(kernel.process.Get(), exitCode)) {
            // Termination completes after the call returns: the code is the one given.
            report.exitCodeKnown = true;
            report.exitCode = exitCode;
        } else {
            // It may have ended by itself meanwhile.
            report.exitCodeKnown =
                processes_.GetExitCodeProcess(kernel.process.Get(), &report.exitCode) &&
                report.exitCode != platform::kStillActive;
        }
        kernel.process.Reset();
    }
    // The restart is scheduled even for an entry that had no handle to terminate.
    ScheduleRestart(kernel, now);
    report.restartDelay = kernel.restartDelay;
    return report;
}

void KernelTable::ScheduleRestart(HeldKernel& kernel, Dword now) {
    // A kernel that ran at least kSteadyRunTime has its back-off reset to 1 s. Otherwise the delay
    // doubles with each end: 1, 2, 4, up to 256, then min(512, 300) = 300.
    if (static_cast<Dword>(now - kernel.startedAt) >= kSteadyRunTime) {
        kernel.nextDelay = kFirstRestartDelay;
    }
    kernel.restartDelay = kernel.nextDelay;
    // The due tick may wrap past 2^32, which HasCome allows for.
    kernel.restartDue = now + kernel.restartDelay * 1000;
    kernel.nextDelay = std::min(kernel.nextDelay * 2, kLongestRestartDelay);
}

void KernelTable::DropPendingRestarts() {
    // The remaining entries keep their order, but their indices shift, so indices from DueRestarts
    // are stale afterwards.
    kernels_.erase(std::remove_if(kernels_.begin(), kernels_.end(),
                                  [](const HeldKernel& k) { return !k.process.IsValid(); }),
                   kernels_.end());
}

std::vector<std::size_t> KernelTable::DueRestarts(Dword now) const {
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < kernels_.size(); ++i) {
        if (!kernels_[i].process.IsValid() && HasCome(kernels_[i].restartDue, now)) {
            due.push_back(i);
        }
    }
    return due;
}

void KernelTable::Restarted(std::size_t index, ProgramStart started, Dword now) {
    HeldKernel& kernel = kernels_[index];
    // nextDelay is kept, so a kernel that ends soon after this restart waits longer next time.
    kernel.process = std::move(started.process);
    kernel.processId = started.processId;
    kernel.startedAt = now;
}

Dword KernelTable::RestartFailed(std::size_t index, Dword now) {
    HeldKernel& kernel = kernels_[index];
    // A kernel that never came up has not run at all: no reset of its back-off.
    kernel.startedAt = now;
    ScheduleRestart(kernel, now);
    return kernel.restartDelay;
}

std::size_t KernelTable::Running() const {
    // Counts only entries with a handle, so pending restarts are not included.
    return static_cast<std::size_t>(std::count_if(
        kernels_.begin(), kernels_.end(), [](const HeldKernel& k) { return k.process.IsValid(); }));
}

} // namespace palvex::supervisor
