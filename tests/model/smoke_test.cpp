/*
 * Checks the model's thread part on its own. The clock moves only through Sleep and timed waits,
 * and a set event ends a wait at once. A created thread runs its function, and the function's
 * return value becomes the thread's exit code.
 */
#include <gtest/gtest.h>

#include "model/model_windows.h"

namespace palvex::model {
namespace {

TEST(ModelThreads, SleepAdvancesTheClockAndIsRecorded) {
    ModelWindows windows;
    auto platform = windows.platform();
    platform.threads.Sleep(500);
    platform.threads.Sleep(10);
    // Sleep adds its milliseconds to the model clock, so 500 + 10 = 510, and it keeps each
    // argument in call order.
    EXPECT_EQ(windows.threads.Now(), 510u);
    EXPECT_EQ(windows.threads.Sleeps(), (std::vector<platform::Dword>{500, 10}));
}

TEST(ModelThreads, TimedWaitOnASetEventReturnsAtOnceAndOtherwiseTimesOut) {
    ModelWindows windows;
    auto& threads = windows.threads;
    platform::Handle event = threads.CreateEventA(true, false);
    // Nothing sets the event, so the wait uses its whole 500 ms and moves the clock from 0 to 500.
    EXPECT_EQ(threads.WaitForSingleObject(event, 500), platform::kWaitTimeout);
    EXPECT_EQ(threads.Now(), 500u);
    threads.SetEvent(event);
    // A set event ends the wait at once, so the clock stays at 500.
    EXPECT_EQ(threads.WaitForSingleObject(event, 500), platform::kWaitObject0);
    EXPECT_EQ(threads.Now(), 500u);
    EXPECT_TRUE(threads.CloseHandle(event));
}

TEST(ModelThreads, AThreadRunsAndItsEndCanBeAwaited) {
    ModelWindows windows;
    auto& threads = windows.threads;
    platform::Dword id = 0;
    platform::Handle thread = threads.CreateThread([] { return 7u; }, &id);
    ASSERT_NE(thread, 0);
    EXPECT_NE(id, threads.GetCurrentThreadId());
    EXPECT_EQ(threads.WaitForSingleObject(thread, platform::kInfinite), platform::kWaitObject0);
    platform::Dword code = 0;
    EXPECT_TRUE(threads.GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(threads.CloseHandle(thread));
}

} // namespace
} // namespace palvex::model
