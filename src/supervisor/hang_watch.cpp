/*
 * Each Look first refreshes the windows known for every running kernel. Kernels left with none
 * have their windows listed together in one call. Then each kernel is judged hung or answering
 * against the limit, and changes are recorded. State per process id lives in watched_, and entries
 * a look did not see are dropped at its end, so a process that left the table is forgotten.
 */
#include "supervisor/hang_watch.h"

#include <algorithm>

#include "supervisor/kernel_windows.h"

namespace palvex::supervisor {

using platform::Dword;
using platform::WindowHandle;

Dword HangLimitOf(std::int32_t setting) {
    // Zero or below turns the watch off; larger values are capped, so 100000 becomes 86400.
    if (setting <= 0) {
        return 0;
    }
    return static_cast<Dword>(std::min(setting, kLongestHangSeconds));
}

void HangWatch::SetLimit(Dword seconds) {
    limitSeconds_ = seconds;
    if (seconds == 0) {
        watched_.clear();
    }
}

bool HangWatch::ReportedHung(Dword processId) const {
    auto it = watched_.find(processId);
    return it != watched_.end() && it->second.reported;
}

std::vector<HangChange> HangWatch::Look(const std::vector<HeldKernel>& kernels, Dword now,
                                        bool repeatHung) {
    std::vector<HangChange> changes;
    if (limitSeconds_ == 0) {
        return changes;
    }
    // Each look gets a new number; only entries stamped with it survive the cleanup at the end.
    ++look_;
    lookups_.clear();
    // Windows the kernel no longer has (destroyed, or a handle now of
    // another program) are let go of first; a kernel left with none is listed.
    for (const HeldKernel& kernel : kernels) {
        if (!kernel.process.IsValid()) {
            continue;
        }
        Watched& watched = watched_[kernel.processId];
        watched.seen = look_;
        auto gone = [this, &kernel](WindowHandle window) {
            Dword owner = 0;
            return windows_.GetWindowThreadProcessId(window, &owner) == 0 ||
                   owner != kernel.processId;
        };
        watched.windows.erase(std::remove_if(watched.windows.begin(), watched.windows.end(), gone),
                              watched.windows.end());
        // Tick counts are unsigned, so the difference stays right across a wrap of the counter.
        if (watched.windows.empty() &&
            (!watched.listed || now - watched.listedAt >= kWindowLookupInterval)) {
            watched.listed = true;
            watched.listedAt = now;
            lookups_.push_back(kernel.processId);
        }
    }
    if (!lookups_.empty()) {
        for (auto& [processId, found] : FindKernelWindows(windows_, lookups_)) {
            watched_[processId].windows = std::move(found);
        }
    }

    // The day-long cap keeps this within 32 bits: 86400 times 1000 is 86,400,000.
    Dword limit = limitSeconds_ * 1000;
    for (std::size_t index = 0; index < kernels.size(); ++index) {
        const HeldKernel& kernel = kernels[index];
        if (!kernel.process.IsValid()) {
            continue;
        }
        Watched& watched = watched_[kernel.processId];
        // A kernel with no window is never hung, though all_of alone would be true for an empty
        // list.
        bool hung = !watched.windows.empty() &&
                    std::all_of(watched.windows.begin(), watched.windows.end(),
                                [this](WindowHandle w) { return windows_.IsHungAppWindow(w); });
        if (hung) {
            if (!watched.hung) {
                watched.hung = true;
                watched.hungSince = now;
            }
            Dword lasted = now - watched.hungSince;
            // Example: limit 60, hung since tick 1000, now 62000. That is 61000 ms, so kHung is
            // reported with 61 seconds; later looks stay quiet unless repeatHung.
            if ((!watched.reported || repeatHung) && lasted >= limit) {
                watched.reported = true;
                changes.push_back(HangChange{HangChange::Kind::kHung, index, kernel.port,
                                             kernel.processId, lasted / 1000});
            }
        } else if (watched.hung) {
            // Answering again is reported only after a hang was reported; a shorter hang just
            // clears both flags.
            if (watched.reported) {
                changes.push_back(HangChange{HangChange::Kind::kAnswersAgain, index, kernel.port,
                                             kernel.processId,
                                             static_cast<Dword>(now - watched.hungSince) / 1000});
            }
            watched.hung = false;
            watched.reported = false;
        }
    }

    for (auto it = watched_.begin(); it != watched_.end();) {
        it = it->second.seen == look_ ? std::next(it) : watched_.erase(it);
    }
    return changes;
}

} // namespace palvex::supervisor
