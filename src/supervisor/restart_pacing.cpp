#include "supervisor/restart_pacing.h"

namespace palvex::supervisor {

std::optional<platform::Dword> RestartPacing::PauseBefore(platform::Dword now) const {
    // Tick counts wrap around after 49.7 days; the difference does not.
    platform::Dword since = now - lastRestart_;
    platform::Dword pause = restarted_ && since < kRestartSpacing ? kRestartSpacing - since : 0;
    if (pausedThisTick_ + pause > kRestartPausesPerTick) {
        return std::nullopt;
    }
    return pause;
}

} // namespace palvex::supervisor
