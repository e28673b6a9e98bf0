// What the window and event-log model promises, checked against the model
// natively and against Windows itself (the Windows build runs the same cases
// under Wine). Time passes through the platform's Sleep: real time on
// Windows, the manual clock in the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "service/application.h"
#include "service/system_error_text.h"
#include "service/timer.h"

#include "contract/contract_host.h"

namespace palvex::service {
namespace {

using platform::Dword;
using platform::WindowHandle;
using platform::WindowMessage;

// `w` is a reference into `p`, so `p` must be declared before it. TearDown destroys every window
// made and unregisters the class, so each test starts with the class unregistered; the first check
// of the class test relies on this.
class WindowContract : public ::testing::Test {
protected:
    contract::ContractHost host;
    platform::Platform p = host.platform();
    platform::WindowApi& w = p.windows;

    void TearDown() override {
        for (WindowHandle window : windows_) {
            w.DestroyWindow(window);
        }
        if (registered_) {
            w.UnregisterClassA(kClass, 0);
        }
    }

    // A hidden window of a class with the default procedure, on this thread.
    WindowHandle MakeWindow() {
        // The class is registered lazily, on the first window made. `registered_` keeps whether
        // that succeeded, so TearDown unregisters only what this fixture registered.
        if (!registered_) {
            platform::WndClass windowClass;
            windowClass.windowProc = w.DefWindowProcAddress();
            windowClass.className = kClass;
            registered_ = w.RegisterClassA(windowClass) != 0;
            EXPECT_TRUE(registered_);
        }
        WindowHandle window =
            w.CreateWindowExA(0, kClass, "", platform::kWsPopup, 0, 0, 0, 0, 0, 0);
        EXPECT_NE(window, 0);
        windows_.push_back(window);
        return window;
    }

    // Takes the next message of this thread for `window`, if any, dropping
    // the system's own messages to it.
    bool Take(WindowHandle window, WindowMessage* msg) {
        // PeekMessage with removal never waits, so Take returns false as soon as the queue is
        // empty. A quit message is returned whatever its window, because it may be posted to the
        // thread rather than to a window.
        while (w.PeekMessageA(msg, 0, 0, 0, platform::kPmRemove)) {
            if (msg->window == window || msg->message == platform::kWmQuit) {
                return true;
            }
        }
        return false;
    }

    static constexpr char kClass[] = "PalvexContractWindow";

private:
    std::vector<WindowHandle> windows_;
    bool registered_ = false;
};

// The bound lambda sets a result only for kWmUser + 5. SetWindowLongA returns the procedure it
// replaced, which here is the default. Sent with 7 and 9, the message yields 7*100+9 = 709, and
// posted with 1 and 2 it yields 102 through DispatchMessageA.
TEST_F(WindowContract, BoundMethodGetsEveryMessageAndItsResultGoesBack) {
    WindowHandle window = MakeWindow();
    std::atomic<int> calls{0};
    platform::WindowProcAddress proc = w.BindWindowProc([&](platform::MessageRecord& m) {
        if (m.msg == platform::kWmUser + 5) {
            ++calls;
            m.result = static_cast<platform::LResult>(m.wParam * 100 + m.lParam);
        }
    });
    ASSERT_NE(proc, 0);

    EXPECT_EQ(w.SetWindowLongA(window, platform::kGwlWndProc, proc), w.DefWindowProcAddress());
    EXPECT_EQ(w.GetWindowLongA(window, platform::kGwlWndProc), proc);
    EXPECT_EQ(w.SendMessageA(window, platform::kWmUser + 5, 7, 9), 709);
    ASSERT_TRUE(w.PostMessageA(window, platform::kWmUser + 5, 1, 2));
    WindowMessage msg;
    ASSERT_TRUE(Take(window, &msg));
    EXPECT_EQ(w.DispatchMessageA(msg), 102);
    EXPECT_EQ(calls.load(), 2);

    // The window goes back to the default procedure before the binding is released, so it never
    // holds a released address.
    w.SetWindowLongA(window, platform::kGwlWndProc, w.DefWindowProcAddress());
    w.ReleaseWindowProc(proc);
    // Releasing what was not made here, or twice, is harmless.
    w.ReleaseWindowProc(proc);
    w.ReleaseWindowProc(0x1234);
}

// Registering the same name a second time returns 0 and sets the last error to
// class-already-exists; the first registration is kept.
TEST_F(WindowContract, ClassesRegisterOnceAndAreFoundByName) {
    platform::WndClass found;
    EXPECT_FALSE(w.GetClassInfoA(0, kClass, &found));
    MakeWindow();
    ASSERT_TRUE(w.GetClassInfoA(0, kClass, &found));
    EXPECT_EQ(found.windowProc, w.DefWindowProcAddress());
    platform::WndClass again;
    again.windowProc = w.DefWindowProcAddress();
    again.className = kClass;
    EXPECT_EQ(w.RegisterClassA(again), 0);
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorClassAlreadyExists);
}

// A 50 ms timer gives nothing at once. After 120 ms the message posted later is taken first, then
// the timer message with wParam carrying id 1.
TEST_F(WindowContract, TimerFallsDueAfterItsPeriodAndPostedMessagesComeFirst) {
    WindowHandle window = MakeWindow();
    ASSERT_EQ(w.SetTimer(window, 1, 50), 1u);
    WindowMessage msg;
    EXPECT_FALSE(Take(window, &msg));

    p.threads.Sleep(120);
    ASSERT_TRUE(w.PostMessageA(window, platform::kWmUser, 0, 0));
    ASSERT_TRUE(Take(window, &msg));
    EXPECT_EQ(msg.message, platform::kWmUser);
    ASSERT_TRUE(Take(window, &msg));
    EXPECT_EQ(msg.message, platform::kWmTimer);
    EXPECT_EQ(msg.wParam, 1u);
    // Two periods passed; they came as one message.
    EXPECT_FALSE(Take(window, &msg));
    EXPECT_TRUE(w.KillTimer(window, 1));
}

// A kill made from another thread succeeds and stops the timer for the owning thread as well. A
// second kill returns false, because no timer with that id is left.
TEST_F(WindowContract, TimerKilledFromAnotherThreadSendsNoMore) {
    WindowHandle window = MakeWindow();
    ASSERT_EQ(w.SetTimer(window, 1, 50), 1u);
    bool killed = false;
    std::thread([&] { killed = w.KillTimer(window, 1); }).join();
    EXPECT_TRUE(killed);

    p.threads.Sleep(120);
    WindowMessage msg;
    EXPECT_FALSE(Take(window, &msg));
    EXPECT_FALSE(w.KillTimer(window, 1));
}

// A thread has a message queue only once it has called a message function. Posting before the
// worker's PeekMessageA fails with invalid-thread-id, and posting after it succeeds. The `stage`
// values 0, 1 and 2 order these steps across the threads. `quit` starts at -2 so that neither an
// error (-1) nor a quit (0) is mistaken for the initial value. GetMessageA returns 0 for the quit
// message.
TEST_F(WindowContract, ThreadMessagesNeedTheThreadsQueueAndGetMessageWaitsForThem) {
    std::atomic<Dword> threadId{0};
    std::atomic<int> stage{0};
    Dword received = 0;
    int quit = -2;
    std::thread worker([&] {
        threadId = p.threads.GetCurrentThreadId();
        while (stage.load() != 1) {
            std::this_thread::yield();
        }
        WindowMessage msg;
        w.PeekMessageA(&msg, 0, platform::kWmUser, platform::kWmUser, platform::kPmNoRemove);
        stage = 2;
        if (w.GetMessageA(&msg, 0, 0, 0) > 0) {
            received = static_cast<Dword>(msg.wParam);
        }
        quit = w.GetMessageA(&msg, 0, 0, 0);
    });
    while (threadId.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 3, 0));
    EXPECT_EQ(p.errors.GetLastError(), platform::kErrorInvalidThreadId);
    stage = 1;
    while (stage.load() != 2) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 3, 0));
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmQuit, 0, 0));
    worker.join();
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(quit, 0);
}

// Runs the timer on the host platform. After 70 ms one 50 ms period has passed, giving one tick.
// Once disabled, 120 ms passes without a tick, and destruction adds none.
TEST_F(WindowContract, TimerComponentTicksThroughItsBoundWindow) {
    TApplication application(p);
    int ticks = 0;
    {
        TTimer timer(p, application);
        timer.SetInterval(50);
        timer.SetOnTimer([&](files::TObject*) { ++ticks; });
        p.threads.Sleep(70);
        while (application.PumpOneMessage()) {
        }
        EXPECT_EQ(ticks, 1);
        timer.SetEnabled(false);
        p.threads.Sleep(120);
        while (application.PumpOneMessage()) {
        }
    }
    EXPECT_EQ(ticks, 1);
}

// The quit message posted to the application's window from another thread makes RunMessageLoop
// return, and the application then reports itself terminated.
TEST_F(WindowContract, QuitPostedToTheApplicationWindowEndsItsLoop) {
    TApplication application(p);
    std::thread dispatcher([&] {
        p.threads.Sleep(20);
        w.PostMessageA(application.Handle(), platform::kWmQuit, 0, 0);
    });
    application.RunMessageLoop();
    dispatcher.join();
    EXPECT_TRUE(application.Terminated());
}

// EnumWindows passes the same lParam to every callback. `markSeen` stays true only if each call
// received kMark.
TEST_F(WindowContract, TopLevelWindowsAreListedWithTheirThreadAndProcess) {
    WindowHandle window = MakeWindow();
    Dword ownProcess = p.processes.GetCurrentProcessId();
    Dword ownThread = p.threads.GetCurrentThreadId();

    std::vector<WindowHandle> listed;
    constexpr platform::LParam kMark = 0x5A5A;
    bool markSeen = true;
    EXPECT_TRUE(w.EnumWindows(
        [&](WindowHandle each, platform::LParam lParam) {
            markSeen = markSeen && lParam == kMark;
            listed.push_back(each);
            return true;
        },
        kMark));
    EXPECT_TRUE(markSeen);
    EXPECT_NE(std::find(listed.begin(), listed.end(), window), listed.end());

    Dword processId = 0;
    EXPECT_EQ(w.GetWindowThreadProcessId(window, &processId), ownThread);
    EXPECT_EQ(processId, ownProcess);
    EXPECT_FALSE(w.IsHungAppWindow(window));
    char className[258] = {};
    // The return value is the number of characters copied, without the terminator. With room for
    // 3, the call copies 2 characters plus the terminator and returns 2.
    EXPECT_EQ(w.GetClassNameA(window, className, sizeof className),
              static_cast<int>(std::string(kClass).size()));
    EXPECT_EQ(std::string(className), kClass);
    // Cut to the room given, and ended.
    EXPECT_EQ(w.GetClassNameA(window, className, 3), 2);
    EXPECT_EQ(std::string(className), std::string(kClass).substr(0, 2));

    // A callback that says stop ends the listing after one window.
    int calls = 0;
    EXPECT_FALSE(w.EnumWindows(
        [&](WindowHandle, platform::LParam) {
            ++calls;
            return false;
        },
        0));
    EXPECT_EQ(calls, 1);

    ASSERT_TRUE(w.DestroyWindow(window));
    processId = 1;
    // After destruction the handle gives thread 0, no class name and no place in the listing.
    EXPECT_EQ(w.GetWindowThreadProcessId(window, &processId), 0u);
    EXPECT_FALSE(w.IsHungAppWindow(window));
    EXPECT_EQ(w.GetClassNameA(window, className, sizeof className), 0);
    listed.clear();
    w.EnumWindows(
        [&](WindowHandle each, platform::LParam) {
            listed.push_back(each);
            return true;
        },
        0);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), window), listed.end());
}

// One error event with a single string is reported through a registered source, and deregistering
// then succeeds.
TEST_F(WindowContract, EventSourceRegistersReportsAndDeregisters) {
    platform::EventLogApi& log = p.eventLog;
    platform::EventSourceHandle source = log.RegisterEventSourceA(nullptr, "PalvexContract");
    ASSERT_NE(source, 0);
    const char* strings[1] = {"contract event"};
    EXPECT_TRUE(log.ReportEventA(source, platform::kEventLogErrorType, 0, 0, nullptr, 1, 0, strings,
                                 nullptr));
    EXPECT_TRUE(log.DeregisterEventSource(source));
}

TEST_F(WindowContract, SystemTextsOfTheServiceErrors) {
    // Wine's own texts; Windows words them otherwise.
#if defined(_WIN32)
    if (std::getenv("WINELOADERNOEXEC") == nullptr && std::getenv("WINEPREFIX") == nullptr) {
        GTEST_SKIP() << "texts of Wine";
    }
#endif
    // Under Windows this check runs only when a Wine environment variable is set, because the
    // expected texts are Wine's wording.
    EXPECT_EQ(SystemErrorText(p.eventLog, 1063), "Service controller connect failed");
    EXPECT_EQ(SystemErrorText(p.eventLog, 1073), "Service exists");
    EXPECT_EQ(SystemErrorText(p.eventLog, 5), "Access denied");
}

} // namespace
} // namespace palvex::service
