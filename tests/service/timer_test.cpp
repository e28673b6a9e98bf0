/*
 * Checks the timer component against the model windowing layer, whose manual clock stands in for
 * real time. Each test builds a TTimer on the fixture's model platform and application, advances
 * the clock with `windows.threads.Advance` and then pumps. Due timer messages reach the timer only
 * through that pump, so no tick can come without it. The model records every SetTimer and
 * KillTimer call with its window, id, period and thread. The tests compare those records, together
 * with the handler calls, to the rearm, tick, failure and teardown rules expected of the timer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "model/model_windows.h"
#include "service/application.h"
#include "service/host_failures.h"
#include "service/timer.h"
#include "service/utility_window.h"

namespace palvex::service {
namespace {

using model::ModelWindowing;
using TimerCall = ModelWindowing::TimerCall;

// Members initialise in declaration order, and each one uses the one before it. `platform` is
// taken from `windows`, and `application` is built from `platform`, so reordering these fields
// would read unconstructed objects.
class TimerTest : public ::testing::Test {
protected:
    // Takes every message of the test's thread, as the main loop would.
    void Pump() {
        // `PumpOneMessage` returns false once the queue has nothing left. Only messages already
        // due when `Pump` is called are handled.
        while (application.PumpOneMessage()) {
        }
    }
    // Returns the recorded SetTimer and KillTimer calls in the order they were made.
    std::vector<TimerCall> Calls() const { return windows.windows.TimerCalls(); }

    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
    TApplication application{platform};
};

// A fresh timer is enabled with a 1000 ms interval, yet it makes no timer call at all until a
// handler is set.
TEST_F(TimerTest, CreationMakesAHiddenUtilityWindowAndArmsNothing) {
    TTimer timer(platform, application);

    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    auto info = windows.windows.Window(timer.WindowHandle());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->className, "TPUtilWindow");
    EXPECT_EQ(info->exStyle, 0x80u);
    EXPECT_EQ(info->style, 0x80000000u);
    EXPECT_EQ(info->title, "");
    EXPECT_EQ(info->width + info->height + info->x + info->y, 0);
    EXPECT_EQ(info->parent, 0);
    // The window's own procedure differs from the default, while its class, checked below, keeps
    // the default procedure.
    EXPECT_NE(info->proc, windows.windows.DefWindowProcAddress());
    auto utilityClass = windows.windows.RegisteredClass("TPUtilWindow");
    ASSERT_TRUE(utilityClass.has_value());
    EXPECT_EQ(utilityClass->windowProc, windows.windows.DefWindowProcAddress());
    EXPECT_TRUE(Calls().empty());
}

// A class already registered under the utility name with a different procedure is replaced.
// Afterwards the class carries the default procedure again, and window creation still succeeds.
TEST_F(TimerTest, UtilityClassWithAnotherProcedureIsRegisteredAfresh) {
    platform::WndClass foreign;
    foreign.className = "TPUtilWindow";
    foreign.windowProc = 0x1234;
    ASSERT_NE(windows.windows.RegisterClassA(foreign), 0);

    TTimer timer(platform, application);

    EXPECT_EQ(windows.windows.RegisteredClass("TPUtilWindow")->windowProc,
              windows.windows.DefWindowProcAddress());
    EXPECT_NE(timer.WindowHandle(), 0);
}

// Every case starts from an armed timer: enabled, interval 1000 and a handler set, with the call
// log cleared. Setting Enabled or Interval to its current value makes no call, but SetOnTimer
// rearms even with the same handler. Any arm is a kill followed by a set, and the set is left out
// when the timer is disabled, the interval is 0 or there is no handler. For example,
// SetInterval(250) gives "K", "S250", and SetInterval(0) gives only "K".
TEST_F(TimerTest, EachSetterFollowsItsRearmRule) {
    struct Case {
        const char* change;
        std::function<void(TTimer&)> apply;
        // Expected timer calls after the change: "K" KillTimer, "S<ms>" SetTimer.
        std::vector<std::string> calls;
    };
    auto tick = [](files::TObject*) {};
    const std::vector<Case> cases = {
        {"Enabled to its own value", [](TTimer& t) { t.SetEnabled(true); }, {}},
        {"Interval to its own value", [](TTimer& t) { t.SetInterval(1000); }, {}},
        {"the same handler again", [&](TTimer& t) { t.SetOnTimer(tick); }, {"K", "S1000"}},
        {"a new interval", [](TTimer& t) { t.SetInterval(250); }, {"K", "S250"}},
        {"interval 0", [](TTimer& t) { t.SetInterval(0); }, {"K"}},
        {"disabled", [](TTimer& t) { t.SetEnabled(false); }, {"K"}},
        {"no handler", [](TTimer& t) { t.SetOnTimer(nullptr); }, {"K"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TTimer timer(platform, application);
        timer.SetOnTimer(tick);
        windows.windows.ClearTimerCalls();

        c.apply(timer);

        std::vector<std::string> calls;
        for (const TimerCall& call : Calls()) {
            // Every call targets the timer's own window and always uses timer id 1.
            EXPECT_EQ(call.window, timer.WindowHandle());
            EXPECT_EQ(call.id, 1u);
            calls.push_back(call.kind == TimerCall::kKill ? "K"
                                                          : "S" + std::to_string(call.elapse));
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// Each timer lacks one of the three things a tick needs: being enabled, a nonzero interval, or a
// handler. Ten full periods pass with no tick, and since every recorded call is a kill, no system
// timer was ever set.
TEST_F(TimerTest, DisabledOrHandlerlessTimerNeverTicks) {
    int ticks = 0;
    TTimer disabled(platform, application);
    disabled.SetEnabled(false);
    disabled.SetOnTimer([&](files::TObject*) { ++ticks; });
    TTimer zero(platform, application);
    zero.SetInterval(0);
    zero.SetOnTimer([&](files::TObject*) { ++ticks; });
    TTimer handlerless(platform, application);

    windows.threads.Advance(10000);
    Pump();

    EXPECT_EQ(ticks, 0);
    for (const TimerCall& call : Calls()) {
        EXPECT_EQ(call.kind, TimerCall::kKill);
    }
}

// With the default 1000 ms period, 999 ms gives nothing, 1000 gives the first tick and 2000 the
// second. Both ticks pass the timer itself as sender.
TEST_F(TimerTest, TicksComeOncePerPeriodWithTheTimerAsSender) {
    std::vector<files::TObject*> senders;
    TTimer timer(platform, application);
    timer.SetOnTimer([&](files::TObject* sender) { senders.push_back(sender); });

    windows.threads.Advance(999);
    Pump();
    EXPECT_TRUE(senders.empty());
    windows.threads.Advance(1);
    Pump();
    windows.threads.Advance(1000);
    Pump();

    EXPECT_EQ(senders, (std::vector<files::TObject*>{&timer, &timer}));
}

// Setting the handler again at 600 restarts the period, so the tick falls due at 1600, not 1000.
// At 1599 nothing has come, and at 1600 exactly one tick does.
TEST_F(TimerTest, EveryRearmStartsAFreshPeriod) {
    int ticks = 0;
    auto handler = [&](files::TObject*) { ++ticks; };
    TTimer timer(platform, application);
    timer.SetOnTimer(handler);

    windows.threads.Advance(600);
    timer.SetOnTimer(handler);
    windows.threads.Advance(999);
    Pump();
    EXPECT_EQ(ticks, 0);
    windows.threads.Advance(1);
    Pump();
    EXPECT_EQ(ticks, 1);
}

// The first tick, at 1000, moves the clock on to 6500 inside the handler, so five more periods go
// by while it runs. They yield a single tick at 6500 within the same pump, and the following
// period is counted from there.
TEST_F(TimerTest, ALongTickIsFollowedByOneTickNotABurst) {
    std::vector<std::uint64_t> tickTimes;
    TTimer timer(platform, application);
    timer.SetOnTimer([&](files::TObject*) {
        tickTimes.push_back(windows.threads.Now());
        if (tickTimes.size() == 1) {
            windows.threads.Advance(5500); // starting kernels, 500 ms per port
        }
    });

    windows.threads.Advance(1000);
    Pump();

    // After the long tick at 1000 (ending at 6500), one tick right away, the
    // next one a full period later.
    EXPECT_EQ(tickTimes, (std::vector<std::uint64_t>{1000, 6500}));
    // 6500 + 999 = 7499 is still short of the next tick. The extra 1 ms reaches 7500 and brings
    // the third tick.
    windows.threads.Advance(999);
    Pump();
    EXPECT_EQ(tickTimes.size(), 2u);
    windows.threads.Advance(1);
    Pump();
    EXPECT_EQ(tickTimes.size(), 3u);
}

// Once the model refuses SetTimer, arming throws with the system-resources message. Disabling only
// kills the timer, so it still succeeds.
TEST_F(TimerTest, RefusedTimerRaisesOutOfResourcesButSwitchingOffNeverFails) {
    TTimer timer(platform, application);
    windows.windows.FailSetTimer(true);

    try {
        timer.SetOnTimer([](files::TObject*) {});
        FAIL() << "arming a refused timer must fail";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "Not enough timers available");
    }
    EXPECT_NO_THROW(timer.SetEnabled(false));
}

// When the utility window cannot be created, construction itself throws, so no TTimer ever exists
// without a window.
TEST_F(TimerTest, TimerWithoutWindowCannotBeCreated) {
    windows.windows.FailCreateWindow(platform::kErrorNoSystemResources);
    EXPECT_THROW(TTimer(platform, application), EOutOfResources);
}

// `offThread` is written by the service thread and read only after `join`, which orders those
// accesses. The timer message already in the queue is dispatched by `Pump`, but no tick runs, and
// the last kill is recorded on the switching thread.
TEST_F(TimerTest, SwitchedOffFromAnotherThreadNoTickStartsAfterwards) {
    int ticks = 0;
    TTimer timer(platform, application);
    timer.SetOnTimer([&](files::TObject*) { ++ticks; });
    // A WM_TIMER already waiting in the queue when the switch-off comes.
    ASSERT_TRUE(windows.windows.PostMessageA(timer.WindowHandle(), platform::kWmTimer, 1, 0));
    platform::Dword offThread = 0;

    std::thread serviceThread([&] {
        timer.SetEnabled(false);
        offThread = windows.threads.GetCurrentThreadId();
    });
    serviceThread.join();
    windows.threads.Advance(5000);
    Pump();

    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(windows.windows.TimerDue(timer.WindowHandle(), 1).has_value());
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls().back().kind, TimerCall::kKill);
    EXPECT_EQ(Calls().back().threadId, offThread);
}

// Any message other than the timer's own goes to the default procedure with its parameters
// unchanged, and that procedure's result, 0 here, comes back to the sender.
TEST_F(TimerTest, OtherMessagesGoToTheDefaultProcedure) {
    TTimer timer(platform, application);

    platform::LResult result =
        windows.windows.SendMessageA(timer.WindowHandle(), platform::kWmUser + 7, 3, 4);

    EXPECT_EQ(result, 0);
    auto calls = windows.windows.DefWindowProcCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, timer.WindowHandle());
    EXPECT_EQ(calls[0].message, platform::kWmUser + 7);
    EXPECT_EQ(calls[0].wParam, 3u);
    EXPECT_EQ(calls[0].lParam, 4);
}

// `bindingsBefore` counts procedure bindings held by anything else, so equality afterwards means
// the timer released exactly the binding it made. The timer and window are looked up by handle
// after the scope ends, because the object is gone by then.
TEST_F(TimerTest, DestructionStopsTheTimerAndReleasesWindowAndBinding) {
    std::size_t bindingsBefore = windows.windows.LiveBindings();
    platform::WindowHandle window = 0;
    {
        TTimer timer(platform, application);
        timer.SetOnTimer([](files::TObject*) {});
        window = timer.WindowHandle();
    }
    EXPECT_FALSE(windows.windows.TimerDue(window, 1).has_value());
    EXPECT_FALSE(windows.windows.Window(window)->alive);
    EXPECT_EQ(windows.windows.LiveBindings(), bindingsBefore);
}

// A failing tick: the failure reaches the exception router with the timer as
// sender, the timer stays armed and the next tick comes.
TEST_F(TimerTest, FailingTickIsReportedAndTheNextTickComes) {
    struct Sunk {
        files::TObject* sender;
        std::string message;
    };
    std::vector<Sunk> sunk;
    // The application's exception handler collects each failure routed to it with its sender.
    application.SetOnException([&](files::TObject* sender, const files::Exception& e) {
        sunk.push_back({sender, e.Message()});
    });
    int ticks = 0;
    TTimer timer(platform, application);
    timer.SetOnTimer([&](files::TObject*) {
        if (++ticks == 1) {
            throw files::EFOpenError("Cannot open file \"GroupList.txt\"");
        }
    });

    // The first period's tick throws inside `Pump`, yet the exception reaches `sunk` instead of
    // the test. The second period then ticks normally.
    windows.threads.Advance(1000);
    Pump();
    windows.threads.Advance(1000);
    Pump();

    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].sender, &timer);
    EXPECT_EQ(sunk[0].message, "Cannot open file \"GroupList.txt\"");
}

} // namespace
} // namespace palvex::service
