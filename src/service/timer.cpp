/*
 * Calls a handler periodically through WM_TIMER messages sent to a hidden window. The constructor
 * makes that window with TimerWindowProc as its method. Each setter changes its field under
 * armLock_ and re-arms: the timer is killed and set again only when the interval is nonzero, the
 * timer is enabled and a handler exists. TimerWindowProc checks enabled_ under the same lock
 * before FireTick. The destructor disables and kills the timer before destroying the window.
 */
#include "service/timer.h"

#include <exception>
#include <utility>

#include "service/application.h"
#include "service/host_failures.h"
#include "service/utility_window.h"

namespace palvex::service {
namespace {

// One id is enough because each TTimer has a window of its own.
constexpr platform::TimerId kTimerId = 1;
constexpr char kNotEnoughTimers[] = "Not enough timers available";

} // namespace

TTimer::TTimer(const platform::Platform& platform, TApplication& application)
    : windows_(platform.windows), application_(application) {
    window_ = CreateUtilityWindow(
        windows_, [this](platform::MessageRecord& message) { TimerWindowProc(message); });
    if (window_ == 0) {
        // Without its window the timer could never tick.
        throw EOutOfResources(kNotEnoughTimers);
    }
}

TTimer::~TTimer() {
    {
        std::lock_guard<std::mutex> lock(armLock_);
        // Set under the lock, so a tick that checks enabled_ after this point returns without
        // firing.
        enabled_ = false;
        // Disabled, the re-arm only removes the timer and cannot fail.
        RearmTimer();
    }
    DestroyUtilityWindow(windows_, window_);
}

void TTimer::SetEnabled(bool value) {
    std::lock_guard<std::mutex> lock(armLock_);
    // An equal value neither re-arms nor restarts the period.
    if (value != enabled_.load()) {
        enabled_ = value;
        RearmTimer();
    }
}

void TTimer::SetInterval(platform::Dword value) {
    std::lock_guard<std::mutex> lock(armLock_);
    if (value != interval_) {
        interval_ = value;
        RearmTimer();
    }
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    std::lock_guard<std::mutex> lock(armLock_);
    onTimer_ = std::move(handler);
    // Re-arms even for the same handler; an empty handler leaves the timer killed.
    RearmTimer();
}

void TTimer::RearmTimer() {
    // Killed first, so every re-arm restarts the period from now.
    windows_.KillTimer(window_, kTimerId);
    if (interval_ != 0 && enabled_.load() && onTimer_) {
        // On failure the timer stays killed, since it was removed just above.
        if (windows_.SetTimer(window_, kTimerId, interval_) == 0) {
            throw EOutOfResources(kNotEnoughTimers);
        }
    }
}

void TTimer::TimerWindowProc(platform::MessageRecord& message) {
    if (message.msg != platform::kWmTimer) {
        message.result =
            windows_.DefWindowProcA(window_, message.msg, message.wParam, message.lParam);
        return;
    }
    try {
        {
            // A WM_TIMER may still be waiting in the queue when another
            // thread switches the timer off; it must not start a tick.
            std::lock_guard<std::mutex> lock(armLock_);
            if (!enabled_.load()) {
                // The lock is released before FireTick, so the handler can call the setters
                // without deadlocking on this non-recursive mutex.
                return;
            }
        }
        FireTick();
    } catch (...) {
        // The timer is not disarmed here, so the next period ticks again.
        application_.ReportException(this, std::current_exception());
    }
}

void TTimer::FireTick() {
    if (onTimer_) {
        onTimer_(this);
    }
}

} // namespace palvex::service
