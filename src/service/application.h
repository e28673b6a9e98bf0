// TApplication: the window application of the main thread. It owns the
// hidden application window (class "TApplication", never shown), the main
// thread's message loop, the hooks that see every message of that window
// first, and the exception sink; its exception router ReportException is
// where every failure that escapes a window procedure ends.
//
// Creating it raises EOutOfResources when the hidden window cannot be made: a
// program without that window could never be told to end its loop. The loop
// itself has no failure guard: each window procedure catches its own failures
// and hands them to ReportException, which never raises.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "files/failures.h"
#include "files/object.h"
#include "platform/platform.h"

namespace palvex::service {

constexpr char kApplicationWindowClass[] = "TApplication";

class TApplication : public files::TObject {
public:
    // Sees a message of the application window before the application does;
    // returns true when it has consumed it.
    using TWindowHook = std::function<bool(platform::MessageRecord& message)>;
    using HookId = std::size_t;
    using TExceptionEvent = std::function<void(files::TObject* Sender, const files::Exception& E)>;
    // Runs on the main thread when the object it waits for is found signalled.
    using TWaitAction = std::function<void()>;
    using WaitId = std::size_t;

    explicit TApplication(const platform::Platform& platform);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    const platform::Platform& Platform() const { return platform_; }
    platform::WindowHandle Handle() const { return handle_; }
    // The application title: the executable's file name up to its first ".",
    // with every character after the first in lower case.
    std::string Title() const;

    bool Terminated() const { return terminated_; }
    void SetShowMainForm(bool show) { showMainForm_ = show; }
    bool ShowMainForm() const { return showMainForm_; }
    // Nothing becomes visible: this program has no forms.
    void Initialize() {}

    HookId HookMainWindow(TWindowHook hook);
    void UnhookMainWindow(HookId id);

    // Adds a kernel object (a manual-reset event, say) to what the idle wait
    // waits for besides messages: each time the wait finds it signalled,
    // `action` runs, from the idle wait and so never inside a message's
    // handling. The action must leave the object unsignalled, or the wait
    // finds it again at once. A failure that escapes it goes to
    // ReportException.
    WaitId AddWaitObject(platform::Handle object, TWaitAction action);
    void RemoveWaitObject(WaitId id);

    void SetOnException(TExceptionEvent sink) { onException_ = std::move(sink); }
    const TExceptionEvent& OnException() const { return onException_; }

    // Takes and handles the next message of the calling thread without
    // waiting; false when there was none. The quit message sets the
    // terminated flag instead of being dispatched.
    bool PumpOneMessage();
    // The idle work (none without forms), then a wait for the next message,
    // the next due timer or one of the wait objects; for a signalled object its
    // action runs. A wait that fails waits for messages alone.
    void IdleWait();
    // The main loop: runs until the terminated flag is set.
    void RunMessageLoop();

    // The exception router, called with the failure a guard has caught.
    // `Sender` is the object in whose message handling it arose. Never raises.
    // With the exception sink set (service mode) every failure but EAbort goes
    // to the sink, one of another kind than Exception as an Exception of its
    // own ("Out of memory" for running out of memory); without it a failure is
    // shown in a box.
    void ReportException(files::TObject* Sender, std::exception_ptr failure) noexcept;
    // The error message box: the failure's message (with a full stop added
    // after a letter, digit or other character that sorts after "."), the
    // title as caption, the application window as owner.
    void ShowFailureBox(const files::Exception& E);

    // The window application's share of the exit clean-up.
    void CleanUpAtExit();

private:
    void WndProc(platform::MessageRecord& message);
    void HandleOwnMessage(platform::MessageRecord& message);

    platform::Platform platform_;
    platform::WindowHandle handle_ = 0;
    platform::WindowProcAddress boundProc_ = 0;
    bool terminated_ = false;
    bool showMainForm_ = true;
    struct Hook {
        HookId id;
        TWindowHook hook;
    };
    std::vector<Hook> hooks_;
    HookId nextHookId_ = 1;
    struct WaitObject {
        WaitId id;
        platform::Handle object;
        TWaitAction action;
    };
    std::vector<WaitObject> waitObjects_;
    WaitId nextWaitId_ = 1;
    TExceptionEvent onException_;
};

// The text that ShowFailureBox shows for a failure message.
std::string FailureBoxText(const std::string& message);

} // namespace palvex::service
