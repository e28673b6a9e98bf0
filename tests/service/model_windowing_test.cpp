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
    std::atomic<Dword> threadId{0};
    std::atomic<bool> queueReady{false};
    std::vector<WindowMessage> taken;
    int quitResult = -2;

    std::thread worker([&] {
        threadId = windows.threads.GetCurrentThreadId();
        WindowMessage msg;
        while (!queueReady) {
            std::this_thread::yield();
        }
        w.PeekMessageA(&msg, 0, platform::kWmUser, platform::kWmUser, platform::kPmNoRemove);
        queueReady = false;
        while ((quitResult = w.GetMessageA(&msg, 0, 0, 0)) > 0) {
            taken.push_back(msg);
        }
    });
    while (threadId == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 1, 0));
    EXPECT_EQ(LastError(), platform::kErrorInvalidThreadId);

    queueReady = true;
    while (queueReady) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmUser + 1, 5, 0));
    EXPECT_TRUE(w.PostThreadMessageA(threadId, platform::kWmQuit, 0, 0));
    worker.join();

    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, platform::kWmUser + 1);
    EXPECT_EQ(taken[0].wParam, 5u);
    EXPECT_EQ(taken[0].window, 0);
    EXPECT_EQ(quitResult, 0);
}

TEST(ModelWindowing, WaitMessageWakesWhenAnotherThreadMovesTheClockPastATimer) {
    ModelWindows windows;
    auto& w = windows.windows;
    w.RegisterClassA(platform::WndClass{0, w.DefWindowProcAddress(), 0, 0, 0, 0, 0, 0, "", "C"});
    platform::WindowHandle window = w.CreateWindowExA(0, "C", "", 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(w.SetTimer(window, 1, 1000), 1u);

    std::thread clock([&] { windows.threads.Sleep(1000); });
    EXPECT_TRUE(w.WaitMessage());
    clock.join();

    WindowMessage msg;
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmTimer);
    EXPECT_EQ(msg.window, window);
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
}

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
    w.SetWindowLongA(window, platform::kGwlWndProc, proc);
    w.SetTimer(window, 1, 1000);

    w.KeepNextMessageBoxOpenFor(3);
    EXPECT_EQ(w.MessageBoxA(0, "Service installed successfully", "Information", 0x40),
              platform::kIdOk);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(windows.threads.Now(), 3000u);

    EXPECT_EQ(w.MessageBoxA(0, "answered at once", "Information", 0x40), platform::kIdOk);
    EXPECT_EQ(ticks, 3);

    w.PostMessageA(window, platform::kWmQuit, 0, 0);
    w.KeepNextMessageBoxOpenFor(5);
    w.MessageBoxA(0, "closed by quit", "Error", 0x10);
    WindowMessage msg;
    ASSERT_TRUE(w.PeekMessageA(&msg, 0, 0, 0, platform::kPmRemove));
    EXPECT_EQ(msg.message, platform::kWmQuit);
    EXPECT_EQ(w.MessageBoxes().size(), 3u);
    w.DestroyWindow(window);
    w.ReleaseWindowProc(proc);
}

} // namespace
} // namespace palvex::model
