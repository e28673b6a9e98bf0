/*
 * Runs the main thread's hidden application window and its message loop. The constructor registers
 * the window class when it is missing, creates the window and binds WndProc to it, and throws when
 * that fails. RunMessageLoop alternates PumpOneMessage and IdleWait until terminated_ is set by
 * the quit message or an ending session. Messages of the window pass through the hooks in the
 * order they were added, then HandleOwnMessage. Failures from hooks, handlers and wait actions all
 * reach ReportException, which sends them to the sink or a box and keeps them from leaving the
 * loop.
 */
#include "service/application.h"

#include <algorithm>
#include <new>
#include <utility>

#include "service/default_failure_report.h"
#include "service/executable_path.h"
#include "service/host_failures.h"

namespace palvex::service {
namespace {

constexpr platform::Dword kApplicationWindowStyle = platform::kWsPopup | platform::kWsClipSiblings |
                                                    platform::kWsCaption | platform::kWsSysMenu |
                                                    platform::kWsMinimizeBox;

// The executable's file name up to its first ".", every character after the
// first in lower case.
std::string ApplicationTitle(const platform::Platform& platform) {
    std::string path = ExecutablePath(platform.processes);
    // Converted in place from the OEM code page; path.find gives npos when there is no NUL, and
    // then substr keeps the whole text.
    platform.windows.OemToCharA(path.c_str(), path.data());
    std::string title = ExtractFileName(path.substr(0, path.find('\0')));
    title = title.substr(0, title.find('.'));
    // "C:\Bin\MYTOOL.EXE" becomes "MYTOOL" and then "Mytool"; a one-letter title is left as it is.
    if (title.size() > 1) {
        platform.windows.CharLowerBuffA(title.data() + 1,
                                        static_cast<platform::Dword>(title.size() - 1));
    }
    return title;
}

} // namespace

TApplication::TApplication(const platform::Platform& platform) : platform_(platform) {
    platform::WindowApi& windows = platform_.windows;
    platform::WndClass existing;
    // The class is registered only when the process does not know it yet, so a second instance
    // reuses it.
    if (!windows.GetClassInfoA(0, kApplicationWindowClass, &existing)) {
        platform::WndClass applicationClass;
        applicationClass.windowProc = windows.DefWindowProcAddress();
        applicationClass.className = kApplicationWindowClass;
        windows.RegisterClassA(applicationClass);
    }
    // Created with the default window procedure; WndProc takes over only after SetWindowLongA
    // below, so messages sent during creation get the default handling.
    handle_ = windows.CreateWindowExA(0, kApplicationWindowClass, ApplicationTitle(platform_),
                                      kApplicationWindowStyle, 0, 0, 0, 0, 0, 0);
    if (handle_ != 0) {
        boundProc_ =
            windows.BindWindowProc([this](platform::MessageRecord& message) { WndProc(message); });
    }
    if (boundProc_ == 0) {
        // Without its window the main loop could never be told to end.
        if (handle_ != 0) {
            windows.DestroyWindow(handle_);
        }
        throw EOutOfResources("Cannot create the application window");
    }
    windows.SetWindowLongA(handle_, platform::kGwlWndProc, boundProc_);
}

// The window is destroyed while its bound procedure still exists, because destroying a window
// sends it messages.
TApplication::~TApplication() {
    platform_.windows.DestroyWindow(handle_);
    platform_.windows.ReleaseWindowProc(boundProc_);
}

std::string TApplication::Title() const {
    // Room for 260 characters plus the terminator; the clamp keeps a negative or oversized length
    // from reading outside the buffer.
    char buffer[261] = {};
    int length = platform_.windows.GetWindowTextA(handle_, buffer, sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, 260)));
}

TApplication::HookId TApplication::HookMainWindow(TWindowHook hook) {
    // Ids start at 1 and only grow, so an old id never removes a hook added later.
    HookId id = nextHookId_++;
    hooks_.push_back(Hook{id, std::move(hook)});
    return id;
}

void TApplication::UnhookMainWindow(HookId id) {
    // An id that is not registered leaves the list unchanged.
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                                [id](const Hook& hook) { return hook.id == id; }),
                 hooks_.end());
}

bool TApplication::PumpOneMessage() {
    platform::WindowMessage message;
    if (!platform_.windows.PeekMessageA(&message, 0, 0, 0, platform::kPmRemove)) {
        return false;
    }
    // Returns true so that RunMessageLoop checks terminated_ again before it can block in
    // IdleWait.
    if (message.message == platform::kWmQuit) {
        terminated_ = true;
        return true;
    }
    // No keyboard shortcuts, hints or dialogs to pre-filter for: the program
    // has no visible window.
    platform_.windows.TranslateMessage(message);
    platform_.windows.DispatchMessageA(message);
    return true;
}

TApplication::WaitId TApplication::AddWaitObject(platform::Handle object, TWaitAction action) {
    WaitId id = nextWaitId_++;
    waitObjects_.push_back(WaitObject{id, object, std::move(action)});
    return id;
}

void TApplication::RemoveWaitObject(WaitId id) {
    waitObjects_.erase(std::remove_if(waitObjects_.begin(), waitObjects_.end(),
                                      [id](const WaitObject& wait) { return wait.id == id; }),
                       waitObjects_.end());
}

void TApplication::IdleWait() {
    // Idle work exists only for visible forms, and there are none.
    if (waitObjects_.empty()) {
        platform_.windows.WaitMessage();
        return;
    }
    std::vector<platform::Handle> objects;
    objects.reserve(waitObjects_.size());
    for (const WaitObject& wait : waitObjects_) {
        objects.push_back(wait.object);
    }
    // A signalled object i yields i. The input wake-up yields count, which skips the action so the
    // loop pumps the message next.
    auto count = static_cast<platform::Dword>(objects.size());
    platform::Dword result = platform_.windows.MsgWaitForMultipleObjects(
        count, objects.data(), false, platform::kInfinite, platform::kQsAllInput);
    if (result < count) {
        // The action may remove itself or others while it runs.
        TWaitAction action = waitObjects_[result].action;
        try {
            action();
        } catch (...) {
            ReportException(this, std::current_exception());
        }
        return;
    }
    // Without this, a failing wait would return at once and the loop would spin; WaitMessage
    // blocks until a message arrives instead.
    if (result == platform::kWaitFailed) {
        platform_.windows.WaitMessage();
    }
}

void TApplication::RunMessageLoop() {
    // The flag is checked only between steps; a blocked IdleWait ends with the next message or
    // signalled object.
    while (!terminated_) {
        if (!PumpOneMessage()) {
            IdleWait();
        }
    }
}

void TApplication::WndProc(platform::MessageRecord& message) {
    try {
        // A hook may unhook itself or others while it runs.
        std::vector<Hook> hooks = hooks_;
        for (Hook& hook : hooks) {
            // The first hook that returns true ends the handling, and HandleOwnMessage is then
            // skipped.
            if (hook.hook(message)) {
                return;
            }
        }
        HandleOwnMessage(message);
    } catch (...) {
        ReportException(this, std::current_exception());
    }
}

void TApplication::HandleOwnMessage(platform::MessageRecord& message) {
    if (message.msg == platform::kWmEndSession) {
        // A nonzero wParam means the session really ends; a cancelled end is ignored and the loop
        // goes on.
        if (message.wParam != 0) {
            terminated_ = true;
        }
        return;
    }
    message.result =
        platform_.windows.DefWindowProcA(handle_, message.msg, message.wParam, message.lParam);
}

void TApplication::ReportException(files::TObject* Sender, std::exception_ptr failure) noexcept {
    if (!failure) {
        return;
    }
    try {
        // Any mouse capture is cancelled first, so a window in the middle of a drag does not keep
        // it while the failure is handled.
        platform::WindowHandle capture = platform_.windows.GetCapture();
        if (capture != 0) {
            platform_.windows.SendMessageA(capture, platform::kWmCancelMode, 0, 0);
        }
        try {
            // Rethrown only so that the catch clauses below can sort it by type. std::bad_alloc
            // derives from std::exception, so its clause must come before the std::exception one.
            std::rethrow_exception(failure);
        } catch (const EAbort&) {
            // Silent by design.
        } catch (const files::Exception& E) {
            if (onException_) {
                onException_(Sender, E);
            } else {
                ShowFailureBox(E);
            }
        } catch (const std::bad_alloc&) {
            // A service has nobody to click a box away, and a box's own message loop would
            // run the next tick inside this one: in service mode every failure goes to the sink.
            if (onException_) {
                onException_(Sender, EOutOfMemory());
            } else {
                ShowDefaultFailureReport(platform_, failure);
            }
        } catch (const std::exception& E) {
            if (onException_) {
                onException_(Sender, files::Exception(E.what()));
            } else {
                ShowDefaultFailureReport(platform_, failure);
            }
        } catch (...) {
            if (onException_) {
                onException_(Sender, files::Exception("Exception " + FailureClassName(failure)));
            } else {
                ShowDefaultFailureReport(platform_, failure);
            }
        }
    } catch (...) {
        // A failure while a failure is reported is dropped: the message loop
        // that called us must go on.
    }
}

std::string FailureBoxText(const std::string& message) {
    // "Disk full" becomes "Disk full."; "Done." and "Failed!" stay as they are, since '.' is not
    // above '.' and '!' sorts below it.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

void TApplication::ShowFailureBox(const files::Exception& E) {
    platform_.windows.MessageBoxA(handle_, FailureBoxText(E.Message()), Title(),
                                  platform::kMbOk | platform::kMbIconHand);
}

void TApplication::CleanUpAtExit() {
    if (handle_ != 0) {
        // Hides the windows owned by the application window before exit.
        platform_.windows.ShowOwnedPopups(handle_, false);
    }
    // No hint window and no components of its own to release.
}

} // namespace palvex::service
