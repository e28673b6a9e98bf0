// The rules of the window model that the host's other tests rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "model/model_windows.h"

namespace palvex::model {
namespace {

using platform::Dword;
using platform::WindowMessage;

TEST(ModelWindowing, ThreadQueueExistsOnlyOnceTheThreadLooksAtIt) {
    ModelWindows windows;
    auto& w = windows.windows;
    // Zero means the worker has not yet stored its id, and the main thread spins until it has.
    std::atomic<Dword> threadId{0};
    // A two-way handshake: the main thread sets it to let the worker peek, and the worker clears
    // it once its queue exists.
    std::atomic<bool> queueReady{false};
    std::vector<WindowMessage> taken;
    // Starts at -2, so a GetMessageA that never returned differs from the 0 expected after
    // kWmQuit.
    int quitResult = -2;

    std::thread worker([&] {
        threadId = windows.threads.GetCurrentThreadId();
        WindowMessage msg;
        while (!queueReady) {
            std::this_thread::yield();
        }
        // The filtered peek with kPmNoRemove takes nothing. The test relies on it only to make the
        // thread's queue exist.
        w.PeekMessageA(&msg, 0, platform::kWmUser, platform::kWmUser, platform::kPmNoRemove);
        queueReady = false;
        // GetMessageA gives a positive result for ordinary messages and 0 for kWmQuit, so the loop
        // ends without storing the quit message.
        while ((quitResult = w.GetMessageA(&msg, 0, 0, 0)) > 0) {
            taken.push_back(msg);
        }
    });
    while (threadId == 0) {
        std::this_thread::yield();
    }
    // This post comes before the worker has peeked, so it fails with kErrorInvalidThreadId and the
    // message never reaches taken.
    EXPECT_FALSE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 1, 0));
    EXPECT_EQ(LastError(), platform::kErrorInvalidThreadId);

    queueReady = true;
    // Waiting here makes sure the queue exists before the next two posts.
    while (queueReady) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 5, 0));
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmQuit, 0, 0));
    worker.join();

    // Only the second post, with wParam 5, arrives. Thread messages carry window 0.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, platform::kWmUser + 1);
    EXPECT_EQ(taken[0].wParam, 5u);
    EXPECT_EQ(taken[0].window, 0);
    EXPECT_EQ(quitResult, 0);
}

// Nothing is pending when WaitMessage is entered, so it returns only once another thread's Sleep
// moves the model clock to the timer's 1000 deadline.
TEST(ModelWindowing, WaitMessageWakesWhenAnotherThreadMovesTheClockPastATimer) {
    ModelWindows windows;
    auto& w = windows.windows;
    w.RegisterClassA(platform::WndClass{0, w.DefWindowProcAddress(), 0, 0, 0, 0, 0, 0, "", "C"});
    platform::WindowHandle window = w.CreateWindowExA(0, "C", "", 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(w.SetTimer(window, 1, 1000), 1u);

    // Sleep on the model advances the shared clock by 1000 rather than blocking for real time.
    std::thread clock([&] { windows.threads.Sleep(1000); });
    EXPECT_TRUE(w.WaitMessage());
    clock.join();

    WindowMessage msg;
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmTimer);
    EXPECT_EQ(msg.window, window);
    EXPECT_EQ(msg.wParam, 1u);
    // One elapsed period yields exactly one kWmTimer, so a second peek finds nothing.
    EXPECT_FALSE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
}

// The timer is already due before the post, yet the posted kWmQuit comes out first. The kWmTimer
// follows only once the posted queue is empty.
TEST(ModelWindowing, PostedMessagesComeBeforeTimerMessages) {
    ModelWindows windows;
    auto& w = windows.windows;
    w.RegisterClassA(platform::WndClass{0, w.DefWindowProcAddress(), 0, 0, 0, 0, 0, 0, "", "C"});
    platform::WindowHandle window = w.CreateWindowExA(0, "C", "", 0, 0, 0, 0, 0, 0, 0);
    w.SetTimer(window, 1, 1000);
    windows.threads.Advance(1000);
    w.PostMessageA(window, platform::kWmQuit, 0, 0);

    WindowMessage msg;
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmQuit);
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmTimer);
}

// KeepNextMessageBoxOpenFor makes only the next MessageBoxA pump this thread's messages for the
// given number of timer periods before returning kIdOk. A box not kept open returns at once.
TEST(ModelWindowing, OpenMessageBoxRunsItsThreadsTimersAndLeavesQuitOutside) {
    ModelWindows windows;
    auto& w = windows.windows;
    int ticks = 0;
    platform::WindowProcAddress proc = w.BindWindowProc([&](platform::MessageRecord& m) {
        if (m.msg == platform::kWmTimer) {
            ++ticks;
        }
    });
    w.RegisterClassA(platform::WndClass{0, w.DefWindowProcAddress(), 0, 0, 0, 0, 0, 0, "", "C"});
    platform::WindowHandle window = w.CreateWindowExA(0, "C", "", 0, 0, 0, 0, 0, 0, 0);
    // Replaces the class's default procedure so that timer messages reach the counting lambda.
    w.SetWindowLongA(window, platform::kGwlWndProc, proc);
    w.SetTimer(window, 1, 1000);

    w.KeepNextMessageBoxOpenFor(3);
    EXPECT_EQ(w.MessageBoxA(0, "Service installed successfully", "Information", 0x40),
              platform::kIdOk);
    // Three periods of 1000 give three ticks and leave the clock at 3000.
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(windows.threads.Now(), 3000u);

    EXPECT_EQ(w.MessageBoxA(0, "answered at once", "Information", 0x40), platform::kIdOk);
    EXPECT_EQ(ticks, 3);

    // A quit already waiting closes the kept-open box early, and the box leaves the quit in the
    // queue, as the peek below shows.
    w.PostMessageA(window, platform::kWmQuit, 0, 0);
    w.KeepNextMessageBoxOpenFor(5);
    w.MessageBoxA(0, "closed by quit", "Error", 0x10);
    WindowMessage msg;
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmQuit);
    // All three boxes are recorded, including the one closed by quit.
    EXPECT_EQ(w.MessageBoxes().size(), 3u);
    w.DestroyWindow(window);
    w.ReleaseWindowProc(proc);
}

// Collects each window EnumWindows reports, in order. The callback returns true so that
// enumeration goes on.
std::vector<platform::WindowHandle> Listed(ModelWindowing& w) {
    std::vector<platform::WindowHandle> listed;
    w.EnumWindows(
        [&](platform::WindowHandle window, platform::LParam) {
            listed.push_back(window);
            return true;
        },
        0);
    return listed;
}

// Windows added for another model process are listed and belong to a thread other than the
// caller's. Once EndProcess runs they vanish, and their handles fail for queries and posts.
TEST(ModelWindowing, OtherProcessesWindowsAreListedUntilTheirProcessEnds) {
    ModelWindows model;
    auto& w = model.windows;
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    platform::WindowHandle first = w.AddProcessWindow(kernel, "main");
    platform::WindowHandle second = w.AddProcessWindow(kernel);

    EXPECT_EQ(Listed(w), (std::vector<platform::WindowHandle>{first, second}));
    Dword owner = 0;
    Dword thread = w.GetWindowThreadProcessId(second, &owner);
    EXPECT_NE(thread, 0u);
    EXPECT_NE(thread, model.threads.GetCurrentThreadId());
    EXPECT_EQ(owner, kernel);

    model.processes.EndProcess(kernel, 3);
    EXPECT_TRUE(Listed(w).empty());
    EXPECT_EQ(w.GetWindowThreadProcessId(first, &owner), 0u);
    EXPECT_EQ(LastError(), platform::kErrorInvalidWindowHandle);
    EXPECT_FALSE(w.PostMessageA(first, platform::kWmClose, 0, 0));
}

// SetHung toggles one window. After SetProcessHung, both the existing window and one added later
// report hung.
TEST(ModelWindowing, HungWindowAnswersTrueUntilItTakesMessagesAgain) {
    ModelWindows model;
    auto& w = model.windows;
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    platform::WindowHandle window = w.AddProcessWindow(kernel);
    EXPECT_FALSE(w.IsHungAppWindow(window));
    w.SetHung(window, true);
    EXPECT_TRUE(w.IsHungAppWindow(window));
    w.SetHung(window, false);
    EXPECT_FALSE(w.IsHungAppWindow(window));

    // A process marked hung has its later windows hung from the start.
    w.SetProcessHung(kernel, true);
    platform::WindowHandle later = w.AddProcessWindow(kernel);
    EXPECT_TRUE(w.IsHungAppWindow(window));
    EXPECT_TRUE(w.IsHungAppWindow(later));
}

// In all four cases the post of kWmClose succeeds. The process ends only if it was told to end on
// close and its window takes messages, either at once or after it stops being hung.
TEST(ModelWindowing, CloseEndsOnlyAProcessToldToEndAndWaitsWhileItsWindowIsHung) {
    struct Case {
        const char* name;
        bool endsOnClose;
        bool hung;
        bool answersAgain;
        bool running;
    };
    const Case cases[] = {
        {"ends", true, false, false, false},
        {"ignores", false, false, false, true},
        {"hung", true, true, false, true},
        {"hung, then answers", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWindows model;
        auto& w = model.windows;
        Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
        platform::WindowHandle window = w.AddProcessWindow(kernel);
        if (c.endsOnClose) {
            model.processes.EndOnClose(kernel, 0x10C0);
        }
        w.SetHung(window, c.hung);
        EXPECT_TRUE(w.PostMessageA(window, platform::kWmClose, 0, 0));
        if (c.answersAgain) {
            // Clearing hung after the post lets the pending close be handled, so the process ends
            // late.
            w.SetHung(window, false);
        }
        EXPECT_EQ(model.processes.IsRunning(kernel), c.running);
        if (!c.running) {
            Dword code = 0;
            // Scans every process for the matching id. The code stays 0 if none matches.
            for (const auto& process : model.processes.Processes()) {
                code = process.id == kernel ? process.exitCode : code;
            }
            EXPECT_EQ(code, 0x10C0u);
        }
        // The close is recorded once whether or not the process acted on it.
        ASSERT_EQ(w.PostedToProcessWindows().size(), 1u);
        EXPECT_EQ(w.PostedToProcessWindows()[0].window, window);
        EXPECT_EQ(w.PostedToProcessWindows()[0].message, platform::kWmClose);
    }
}

// GiveWindowsToProgram matches the started process's name without regard to case and gives it two
// windows once. Repeated listings do not add more, and a process with another name gets none.
TEST(ModelWindowing, StartedProgramsGetTheirWindowsOnceAndTheirCloseAnswer) {
    ModelWindows model;
    auto& w = model.windows;
    w.GiveWindowsToProgram("devevodiredi.exe", 2);
    model.processes.EndProgramOnClose("DEVEVODIREdi.exe", 7);
    Dword kernel = model.processes.AddProcess("DEVEVODIREdi.exe");
    Dword other = model.processes.AddProcess("notepad.exe");

    EXPECT_EQ(Listed(w).size(), 2u);
    EXPECT_EQ(Listed(w).size(), 2u);
    EXPECT_EQ(w.WindowsOf(kernel).size(), 2u);
    EXPECT_TRUE(w.WindowsOf(other).empty());

    // A window the program destroys is not made again.
    w.DestroyWindow(w.WindowsOf(kernel)[0]);
    EXPECT_EQ(Listed(w).size(), 1u);

    // After the destroy, WindowsOf gives the remaining window, and closing it ends the process as
    // EndProgramOnClose set up.
    w.PostMessageA(w.WindowsOf(kernel)[0], platform::kWmClose, 0, 0);
    EXPECT_FALSE(model.processes.IsRunning(kernel));
}

} // namespace
} // namespace palvex::model
