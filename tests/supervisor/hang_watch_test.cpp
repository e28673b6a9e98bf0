// Kernels that stop answering: the hang clock across ticks on the model's
// manual clock, kernels with several windows or none, [Kernels] HangSeconds
// (off, bounds), and with Restart=1 the end and restart of a hung kernel with
// the back-off of a kernel that ended.
#include <gtest/gtest.h>

#include "event_text.h"

#include "supervisor/hang_watch.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

// Runs one kernel on port 7001 under chosen [Kernels] settings and drives the model's manual clock
// one second per tick, reading only the events and shown state written after the kernel started.
class KernelHang : public SupervisorTest {
protected:
    // Port 7001's kernel runs with `windows` windows, under these [Kernels] settings.
    void StartKernel(const std::string& kernelSettings, int windows = 1) {
        // The windows are given to the program before it starts, so its process has them from the
        // start; with 0 it has none.
        if (windows > 0) {
            model().windows.GiveWindowsToProgram("DEVEVODIREdi.exe", windows);
        }
        // One tick, then the list and the settings, then two ticks: the third tick starts the
        // kernel, so it starts under these settings.
        Tick();
        Put("GroupList.txt", "7001\r\n");
        Put("PalvexManager.ini", "[Kernels]\r\n" + kernelSettings);
        Ticks(2);
        ASSERT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
        // The first look after the start finds the kernel's windows.
        Tick();
        // Recorded after the first window look, so NewEvents excludes the start's own events.
        eventsBefore_ = model().eventLog.Events().size();
    }

    // Reads the first kernel record each time; after a restart it holds the new process's id, so
    // tests call it again rather than keep the old value.
    Dword KernelId() { return service().Kernels().Kernels().at(0).processId; }

    // Ticks once a second for `seconds` seconds.
    void TickFor(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            model().threads.Advance(1000);
            Tick();
        }
    }

    // The kernel's windows stop (or start again) taking messages, and a tick
    // at the same moment sees it: the hang clock starts there.
    void Hang(bool hung) {
        model().windows.SetProcessHung(KernelId(), hung);
        Tick();
    }

    // The events written since the kernel started.
    std::vector<model::ModelEventLog::Event> NewEvents() const {
        auto events = model().eventLog.Events();
        return {events.begin() + static_cast<std::ptrdiff_t>(eventsBefore_), events.end()};
    }

    // Looks up port 7001 in the state record; if it is missing, a failure is recorded and kEnded
    // is returned so the test can go on.
    KernelRunState ShownState() {
        for (const KernelState& kernel : service().StateRecord().kernels) {
            if (kernel.port == 7001) {
                return kernel.state;
            }
        }
        ADD_FAILURE() << "port 7001 is not shown";
        return KernelRunState::kEnded;
    }

    std::size_t eventsBefore_ = 0;
};

// Hang(true) starts the clock; nine seconds stay below the limit of 10, and the tenth gives the
// event. The twenty seconds after it bring the hang to 30 s before Hang(false).
TEST_F(KernelHang, TheClockRunsWhileAllWindowsAreHungAndStartsAfreshAfterAnAnswer) {
    StartKernel("HangSeconds=10\r\n");
    Dword kernel = KernelId();
    Hang(true);
    TickFor(9);
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(ShownState(), KernelRunState::kRunning);

    TickFor(1);
    auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, service::kEventKernelHung);
    EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"7001", std::to_string(kernel), "10"}));
    EXPECT_EQ(ShownEventText(events[0]), "Kernel for port 7001 (process " + std::to_string(kernel) +
                                             ") has not answered for 10 s");
    EXPECT_EQ(ShownState(), KernelRunState::kHung);

    // Said once, however long it lasts; without Restart=1 it is left running.
    TickFor(20);
    EXPECT_EQ(NewEvents().size(), 1u);
    EXPECT_TRUE(model().processes.IsRunning(kernel));

    Hang(false);
    TickFor(1);
    events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].eventId, service::kEventKernelAnswersAgain);
    EXPECT_EQ(events[1].type, platform::kEventLogInformationType);
    // 30 = 10 + 20 seconds hung, measured up to the tick that saw the answer; the second ticked
    // after it does not count.
    EXPECT_EQ(events[1].strings, (std::vector<std::string>{"7001", std::to_string(kernel), "30"}));
    EXPECT_EQ(ShownEventText(events[1]), "Kernel for port 7001 (process " + std::to_string(kernel) +
                                             ") answers again after 30 s");
    EXPECT_EQ(ShownState(), KernelRunState::kRunning);

    // Hung again: the limit counts from now, not from the first hang.
    Hang(true);
    TickFor(9);
    EXPECT_EQ(NewEvents().size(), 2u);
    TickFor(1);
    ASSERT_EQ(NewEvents().size(), 3u);
    EXPECT_EQ(NewEvents()[2].eventId, service::kEventKernelHung);
}

TEST_F(KernelHang, AHangShorterThanTheLimitIsNotReported) {
    StartKernel("HangSeconds=10\r\n");
    // Each round is hung for 8 s, below the limit of 10, then answers; the clock starts afresh
    // each time, so three rounds never add up to a report.
    for (int round = 0; round < 3; ++round) {
        Hang(true);
        TickFor(8);
        Hang(false);
        TickFor(1);
    }
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(ShownState(), KernelRunState::kRunning);
}

// Two of three windows hung do not make the kernel hung; once the third is hung too, the tick at
// that moment starts the clock and five seconds reach the limit.
TEST_F(KernelHang, OneAnsweringWindowOfSeveralKeepsTheKernelAnswering) {
    StartKernel("HangSeconds=5\r\n", 3);
    std::vector<platform::WindowHandle> windows = model().windows.WindowsOf(KernelId());
    ASSERT_EQ(windows.size(), 3u);
    model().windows.SetHung(windows[0], true);
    model().windows.SetHung(windows[2], true);
    TickFor(30);
    EXPECT_TRUE(NewEvents().empty());

    model().windows.SetHung(windows[1], true);
    Tick();
    TickFor(5);
    ASSERT_EQ(NewEvents().size(), 1u);
    EXPECT_EQ(NewEvents()[0].eventId, service::kEventKernelHung);
}

// With no window, the kernel cannot be found hung; its windows are listed again about every five
// seconds, so 60 s give about 12 listings, and 11 to 13 allows for where the count starts. A
// window added later is found by a listing within five seconds, and its five hung seconds then
// fall within the ten.
TEST_F(KernelHang, AKernelWithoutAWindowIsNeverHungAndIsLookedForEveryFiveSeconds) {
    StartKernel("HangSeconds=5\r\n", 0);
    model().windows.SetProcessHung(KernelId(), true);
    std::size_t listings = model().windows.EnumWindowsCalls();
    TickFor(60);
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(ShownState(), KernelRunState::kRunning);
    std::size_t during = model().windows.EnumWindowsCalls() - listings;
    EXPECT_GE(during, 11u);
    EXPECT_LE(during, 13u);

    // A window that comes later is found; being hung from the start, it counts.
    model().windows.AddProcessWindow(KernelId());
    TickFor(10);
    ASSERT_EQ(NewEvents().size(), 1u);
    EXPECT_EQ(NewEvents()[0].eventId, service::kEventKernelHung);
}

// No listing happens while any window remains; destroying the last one brings a listing within a
// second.
TEST_F(KernelHang, WindowsAreListedOnlyWhenTheKernelHasNoneLeft) {
    StartKernel("HangSeconds=5\r\n", 2);
    std::size_t listings = model().windows.EnumWindowsCalls();
    TickFor(20);
    EXPECT_EQ(model().windows.EnumWindowsCalls(), listings);

    std::vector<platform::WindowHandle> windows = model().windows.WindowsOf(KernelId());
    model().windows.DestroyWindow(windows[0]);
    TickFor(3);
    EXPECT_EQ(model().windows.EnumWindowsCalls(), listings);
    model().windows.DestroyWindow(windows[1]);
    TickFor(1);
    EXPECT_EQ(model().windows.EnumWindowsCalls(), listings + 1);
}

// With 0 the windows are not even asked whether they are hung. A reload to 5 through command 5
// reports the hang within six seconds, and a reload back to 0 shows the kernel running again with
// no further event.
TEST_F(KernelHang, ZeroTurnsTheLookOffAndReloadingItClearsAHungState) {
    StartKernel("HangSeconds=0\r\n");
    EXPECT_EQ(service().HangSeconds(), 0u);
    Hang(true);
    TickFor(120);
    EXPECT_TRUE(NewEvents().empty());
    EXPECT_EQ(model().windows.HungChecks(), 0u);

    Put("PalvexManager.ini", "[Kernels]\r\nHangSeconds=5\r\n");
    PostCommand(5);
    Tick();
    TickFor(6);
    ASSERT_EQ(NewEvents().size(), 1u);
    EXPECT_EQ(ShownState(), KernelRunState::kHung);

    Put("PalvexManager.ini", "[Kernels]\r\nHangSeconds=0\r\n");
    PostCommand(5);
    Tick();
    EXPECT_EQ(ShownState(), KernelRunState::kRunning);
    TickFor(10);
    EXPECT_EQ(NewEvents().size(), 1u);
}

// A missing or non-number setting gives 60, a negative one 0, and any value above 86400 is cut to
// 86400; the state record and the fifth string of the at-work event show the same value.
TEST_F(KernelHang, TheSettingIsBoundedAndShownInTheStateAndTheAtWorkEvent) {
    struct Case {
        const char* settings;
        Dword seconds;
    };
    const Case cases[] = {
        {"", 60},
        {"HangSeconds=0\r\n", 0},
        {"HangSeconds=-5\r\n", 0},
        {"HangSeconds=3\r\n", 3},
        {"HangSeconds=86400\r\n", 86400},
        {"HangSeconds=4000000\r\n", 86400},
        {"HangSeconds=soon\r\n", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Machine machine;
        machine.Tick();
        machine.Put("PalvexManager.ini", std::string("[Kernels]\r\n") + c.settings);
        machine.Ticks(2);
        machine.service().ReportAtWork();
        EXPECT_EQ(machine.service().HangSeconds(), c.seconds);
        EXPECT_EQ(machine.service().StateRecord().hangSeconds, c.seconds);
        auto events = machine.model().eventLog.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().eventId, service::kEventServiceAtWork);
        EXPECT_EQ(events.back().strings.at(4), std::to_string(c.seconds));
    }
}

// At five hung seconds the kernel is ended with kHungKernelExitCode, and its restart follows a 1 s
// back-off. When the new kernel hangs too, the event's last string says 2: one second later none
// runs, and two seconds later a third process runs with restarts at 2.
TEST_F(KernelHang, WithRestartAHungKernelIsEndedAndRestartedWithTheBackOff) {
    StartKernel("Restart=1\r\nHangSeconds=5\r\n");
    Dword first = KernelId();
    Hang(true);
    TickFor(5);
    EXPECT_FALSE(model().processes.IsRunning(first));
    EXPECT_EQ(model().processes.Terminated(), (std::vector<Dword>{first}));
    auto events = NewEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, service::kEventKernelHungRestart);
    EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
    EXPECT_EQ(ShownEventText(events[0]), "Kernel for port 7001 (process " + std::to_string(first) +
                                             ") has not answered for 5 s; it was ended and "
                                             "restarts in 1 s");
    const KernelState& pending = service().StateRecord().kernels.at(0);
    EXPECT_EQ(pending.state, KernelRunState::kRestartPending);
    EXPECT_EQ(pending.lastExitCode, std::optional<std::uint32_t>(kHungKernelExitCode));

    TickFor(1);
    Dword second = KernelId();
    ASSERT_NE(second, first);
    EXPECT_TRUE(model().processes.IsRunning(second));
    EXPECT_EQ(Started().back(), Kernel("7001"));
    ASSERT_EQ(NewEvents().size(), 2u);
    EXPECT_EQ(NewEvents()[1].eventId, service::kEventKernelRestarted);
    EXPECT_EQ(service().StateRecord().kernels.at(0).restarts, 1u);

    // The new kernel hangs as well: the back-off has doubled.
    Hang(true);
    TickFor(5);
    ASSERT_EQ(NewEvents().size(), 3u);
    EXPECT_EQ(NewEvents()[2].strings.back(), "2");
    TickFor(1);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    TickFor(1);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    EXPECT_NE(KernelId(), second);
    EXPECT_EQ(service().StateRecord().kernels.at(0).restarts, 2u);
}

// Turning Restart=1 on through command 5 ends a kernel already reported hung without waiting for a
// new limit; the restart follows one second later.
TEST_F(KernelHang, RestartTurnedOnEndsAKernelAlreadyReportedHung) {
    StartKernel("HangSeconds=5\r\n");
    Dword kernel = KernelId();
    Hang(true);
    TickFor(5);
    ASSERT_EQ(NewEvents().size(), 1u);
    Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\nHangSeconds=5\r\n");
    PostCommand(5);
    Tick();
    TickFor(1);
    EXPECT_EQ(model().processes.Terminated(), (std::vector<Dword>{kernel}));
    ASSERT_EQ(NewEvents().size(), 2u);
    EXPECT_EQ(NewEvents()[1].eventId, service::kEventKernelHungRestart);
    TickFor(1);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
}

// A hung kernel that then ends gives only the hung and ended events, with no answer event, and is
// shown as ended.
TEST_F(KernelHang, AHungKernelThatEndsIsReportedAsEndedOnly) {
    StartKernel("HangSeconds=5\r\n");
    Dword kernel = KernelId();
    Hang(true);
    TickFor(5);
    model().processes.EndProcess(kernel, 9);
    TickFor(10);
    auto events = NewEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, service::kEventKernelHung);
    EXPECT_EQ(events[1].eventId, service::kEventKernelEnded);
    EXPECT_EQ(ShownState(), KernelRunState::kEnded);
}

// Negative settings, including INT32_MIN, give 0; values up to 86400 are kept, and larger ones,
// including INT32_MAX, are cut to 86400.
TEST(HangLimit, SettingValuesAndTheirLimit) {
    struct Case {
        std::int32_t setting;
        Dword limit;
    };
    const Case cases[] = {
        {-1, 0},       {0, 0}, {1, 1}, {60, 60}, {86400, 86400}, {86401, 86400}, {INT32_MAX, 86400},
        {INT32_MIN, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(HangLimitOf(c.setting), c.limit) << c.setting;
    }
}

} // namespace
} // namespace palvex::supervisor::testing
