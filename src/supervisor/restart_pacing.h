// How the restarts of kernels that fall due together are spread out. Each
// restart comes at least 500 ms after the one before it, as the kernels'
// first starts do, also when the two fall in different ticks; and the pauses
// of one tick add up to at most 1000 ms, the timer's period, so that a long
// list of due restarts never keeps a tick from its other steps (the event
// file, the mailbox) for longer than that. The restarts that do not fit wait
// for the next ticks, in the same order; the pace of restarting stays two a
// second, since the next tick comes as soon as this one ends.
//
// Only arithmetic on tick counts: nothing here fails or calls the system.
#pragma once

#include <optional>

#include "platform/types.h"

namespace palvex::supervisor {

inline constexpr platform::Dword kRestartSpacing = 500;        // milliseconds
inline constexpr platform::Dword kRestartPausesPerTick = 1000; // milliseconds

class RestartPacing {
public:
    // A tick begins: none of its pause time is spent.
    void BeginTick() { pausedThisTick_ = 0; }
    // The pause due before a restart at tick count `now` (0 when the last
    // restart is far enough behind), or nothing when that pause no longer
    // fits in this tick.
    std::optional<platform::Dword> PauseBefore(platform::Dword now) const;
    // The pause before a restart was taken.
    void Paused(platform::Dword milliseconds) { pausedThisTick_ += milliseconds; }
    // A restart was made (or tried) at tick count `now`.
    void Restarted(platform::Dword now) {
        lastRestart_ = now;
        restarted_ = true;
    }

private:
    platform::Dword pausedThisTick_ = 0;
    platform::Dword lastRestart_ = 0;
    bool restarted_ = false;
};

} // namespace palvex::supervisor
