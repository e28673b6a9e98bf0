// Finds the held kernels that no longer answer. A kernel is a window program;
// Windows takes a window as hung once its thread has not taken messages for
// about 5 seconds (IsHungAppWindow). A kernel counts as hung while it has at
// least one top-level window and all of them are hung; once it has been so for
// the limit ([Kernels] HangSeconds), the watch says so once, and once more
// when it answers again. A kernel without a window is never taken as hung.
//
// Each look costs, per window the kernel is known to have, one
// GetWindowThreadProcessId (is the window still the kernel's?) and at most one
// IsHungAppWindow. The kernel's windows are listed (EnumWindows, one listing
// for every kernel that needs it) only when it has none left, as after its
// start; a kernel found without any is looked for again every 5 seconds
// (Windows needs that long to call a window hung in any case). None of these
// calls sends the kernel anything, so a hung kernel cannot hold the tick up.
// Nothing here fails: a listing that fails finds no window, and the kernel is
// looked for again 5 seconds later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/window_api.h"
#include "supervisor/kernel_table.h"

namespace palvex::supervisor {

// [Kernels] HangSeconds: its default, and the most it may be (a day).
inline constexpr std::int32_t kDefaultHangSeconds = 60;
inline constexpr std::int32_t kLongestHangSeconds = 86400;
// How often a kernel found without a window is looked for again, in ms.
inline constexpr platform::Dword kWindowLookupInterval = 5000;

// The exit code a hung kernel is ended with when it is to be restarted:
// WAIT_TIMEOUT, "the wait operation timed out".
inline constexpr platform::Dword kHungKernelExitCode = 258;

// What HangSeconds of the settings file comes to: the default when missing,
// 0 (off) for 0 and below, at most a day.
platform::Dword HangLimitOf(std::int32_t setting);

struct HangChange {
    enum class Kind {
        kHung,         // all its windows have been hung for the limit
        kAnswersAgain, // it was reported hung and is no longer
    };
    Kind kind = Kind::kHung;
    std::size_t index = 0; // into the table's kernels, as given to Look
    std::int32_t port = 0;
    platform::Dword processId = 0;
    platform::Dword seconds = 0; // how long it has been (kHung) or was (kAnswersAgain) hung
};

class HangWatch {
public:
    explicit HangWatch(platform::WindowApi& windows) : windows_(windows) {}
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // The limit in seconds; 0 turns the watch off and forgets every kernel.
    void SetLimit(platform::Dword seconds);
    platform::Dword Limit() const { return limitSeconds_; }

    // Looks at the running kernels of `kernels` (those with a process handle)
    // at tick count `now`; returns what changed, in table order. With
    // `repeatHung` a kernel reported hung earlier that is still hung is
    // reported again (a caller that ends hung kernels ends it now, restarting
    // having been turned on since). A kernel no longer among them is forgotten.
    std::vector<HangChange> Look(const std::vector<HeldKernel>& kernels, platform::Dword now,
                                 bool repeatHung = false);

    // Whether the kernel of this process is reported hung now.
    bool ReportedHung(platform::Dword processId) const;

private:
    struct Watched {
        std::vector<platform::WindowHandle> windows;
        bool hung = false;
        platform::Dword hungSince = 0; // tick count
        bool reported = false;
        bool listed = false;          // its windows have been looked for
        platform::Dword listedAt = 0; // tick count of the last look for them
        std::uint32_t seen = 0;       // the look that last saw the kernel
    };

    platform::WindowApi& windows_;
    platform::Dword limitSeconds_ = kDefaultHangSeconds;
    std::map<platform::Dword, Watched> watched_; // by process id
    std::uint32_t look_ = 0;
    std::vector<platform::Dword> lookups_;
};

} // namespace palvex::supervisor
