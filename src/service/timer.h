// TTimer: a component that calls its handler once per period on the thread
// that created it, through a hidden utility window and operating-system timer
// number 1 of that window.
//
// The timer runs whenever it is enabled, its interval is not 0 and a handler
// is set. Each change of Enabled or Interval to a new value, and every
// assignment of OnTimer, re-arms it, so the next tick comes one full period
// later; an equal value changes nothing. Arming raises EOutOfResources ("Not
// enough timers available") when the system refuses the timer, and creating
// the timer raises the same when its window cannot be made. Switching the
// timer off never fails and may be done from another thread: no tick starts
// after the switch-off has returned. A failure that escapes the handler is
// handed to the window application's exception router; the timer stays armed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "files/object.h"
#include "platform/platform.h"

namespace palvex::service {

class TApplication;

class TTimer : public files::TObject {
public:
    using TNotifyEvent = std::function<void(files::TObject* Sender)>;

    // Makes the timer's window on the calling thread; the timer is not armed
    // until a handler is set.
    TTimer(const platform::Platform& platform, TApplication& application);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_.load(); }
    void SetEnabled(bool value);
    platform::Dword Interval() const { return interval_; }
    void SetInterval(platform::Dword value);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    platform::WindowHandle WindowHandle() const { return window_; }

protected:
    // Calls the handler, if there is one, with the timer as the sender.
    virtual void FireTick();

private:
    void RearmTimer();
    void TimerWindowProc(platform::MessageRecord& message);

    platform::WindowApi& windows_;
    TApplication& application_;
    platform::Dword interval_ = 1000;
    platform::WindowHandle window_ = 0;
    TNotifyEvent onTimer_;
    std::atomic<bool> enabled_{true};
    // Held while the timer is re-armed and while a tick decides whether it may
    // start, so that a switch-off from another thread and a tick never cross.
    std::mutex armLock_;
};

} // namespace palvex::service
