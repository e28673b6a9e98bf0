// Restarting kernels that ended by themselves, with [Kernels] Restart=1: the
// back-off on the manual clock, its reset after ten minutes of running, the
// pacing of restarts that fall due together, how many fall to one tick, and
// what stops restarting (the setting, command 1, the service's stop).
#include <gtest/gtest.h>

#include "event_text.h"

#include "forwarding_process_api.h"
#include "supervisor/restart_pacing.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

// Leaves one kernel for port 7001 running, with Restart=1 and mail off. The first tick runs before
// the list and ini exist, and the next two bring the kernel up.
class KernelRestart : public SupervisorTest {
protected:
    void SetUp() override {
        Tick();
        Put("GroupList.txt", "7001\r\n");
        Put("PalvexManager.ini", "[Email]\r\nEnable=0\r\n[Kernels]\r\nRestart=1\r\n");
        Ticks(2);
        ASSERT_EQ(service().RestartEnabled(), 1);
        ASSERT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    }

    // at() throws std::out_of_range when fewer kernels are held than the index asks for.
    Dword KernelId(std::size_t index = 0) {
        return service().Kernels().Kernels().at(index).processId;
    }

    // Ends the running kernel now, notices it, and returns after how many
    // milliseconds of ticks every 1000 ms a new one runs (0: none within `limit`).
    std::uint64_t EndAndTimeRestart(std::uint64_t limit = 400000) {
        // The kernel ends with exit code 1, and the first tick notices the end and schedules the
        // restart. The loop then moves the clock 1000 ms per tick. For the first end, one step
        // starts the new kernel, so the result is 1000.
        std::size_t starts = Started().size();
        model().processes.EndProcess(KernelId(), 1);
        Tick();
        std::uint64_t waited = 0;
        while (Started().size() == starts && waited < limit) {
            model().threads.Advance(1000);
            waited += 1000;
            Tick();
        }
        // The default limit of 400000 is above the 300000 ms cap, so a 0 result means no restart,
        // not a long back-off.
        return Started().size() == starts ? 0 : waited;
    }

    // The shown texts, in log order.
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : model().eventLog.Events()) {
            texts.push_back(ShownEventText(event));
        }
        return texts;
    }
};

// The delays double from 1000 ms. After 256000 the next doubling (512000) is held at 300000 for
// every later end.
TEST_F(KernelRestart, EachEndIsRestartedAfterADoubledDelayUpToFiveMinutes) {
    std::vector<std::uint64_t> delays;
    for (int i = 0; i < 12; ++i) {
        delays.push_back(EndAndTimeRestart());
    }
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000,
                                                  128000, 256000, 300000, 300000, 300000}));
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    // Only the current kernel's handle stays open, so each ended kernel's handle was released.
    EXPECT_EQ(model().processes.OpenHandles(), 1u);
    // Every start, the first one and each restart, uses the same command line for port 7001.
    for (const std::string& line : Started()) {
        EXPECT_EQ(line, Kernel("7001"));
    }
    for (const auto& start : model().processes.Starts()) {
        EXPECT_EQ(start.showCommand, platform::kSwRestore);
    }
    // Each end and each restart: one event, the restart a warning.
    auto events = model().eventLog.Events();
    // 12 ends and 12 restarts make 24 events. Each end is an error, and each restart is a warning
    // logged under the service's source name.
    ASSERT_EQ(events.size(), 24u);
    EXPECT_EQ(events[0].type, platform::kEventLogErrorType);
    EXPECT_EQ(events[1].type, platform::kEventLogWarningType);
    EXPECT_EQ(events[1].source, "PalvexProManagerService");
    // Event 4 is the third end (end, restart, end, restart, end), so its delay is 4 s.
    EXPECT_EQ(ShownEventText(events[4]).substr(ShownEventText(events[4]).find(';')),
              "; restart in 4 s");
    // Starts() index 0 is the start made during set-up, so index 1 is the first restart.
    EXPECT_EQ(ShownEventText(events[1]),
              "Kernel for port 7001 restarted (process " +
                  std::to_string(model().processes.Starts().at(1).processId) + ")");
}

// After delays of 1, 2 and 4 s, a kernel that ran for 599999 ms still gets the next doubled delay
// of 8 s. One that ran exactly 600000 ms starts the back-off again at 1 s.
TEST_F(KernelRestart, TenMinutesOfRunningResetTheBackOff) {
    ASSERT_EQ(EndAndTimeRestart(), 1000u);
    ASSERT_EQ(EndAndTimeRestart(), 2000u);
    ASSERT_EQ(EndAndTimeRestart(), 4000u);
    model().threads.Advance(599999);
    Tick();
    EXPECT_EQ(EndAndTimeRestart(), 8000u);
    model().threads.Advance(600000);
    Tick();
    EXPECT_EQ(EndAndTimeRestart(), 1000u);
    EXPECT_EQ(EndAndTimeRestart(), 2000u);
}

TEST_F(KernelRestart, ARestartIsPutOffWhileTheClockWrapsAround) {
    // Moves the clock to 200 ms before the 32-bit value 0xFFFFFFFF, so the next restarts are timed
    // across the wrap and still come out at 1000 and 2000.
    model().threads.Advance(0xFFFFFFFFull - model().threads.Now() - 200);
    EXPECT_EQ(EndAndTimeRestart(), 1000u);
    EXPECT_EQ(EndAndTimeRestart(), 2000u);
}

// Three kernels end together and are noticed in one tick. After 1000 ms all three are due in the
// same tick and are started with a 500 ms pause between each pair, none before the first.
TEST_F(KernelRestart, RestartsDueTogetherArePacedAndASingleOneIsNot) {
    Put("GroupList.txt", "7001\r\n7002\r\n7003\r\n");
    PostCommand(2);
    Tick();
    for (std::size_t i = 0; i < 3; ++i) {
        model().processes.EndProcess(KernelId(i), 0);
    }
    Tick();
    model().threads.Advance(1000);
    std::size_t starts = Started().size();
    std::size_t sleeps = model().threads.Sleeps().size();
    std::uint64_t before = model().threads.Now();
    Tick();
    EXPECT_EQ(Started().size(), starts + 3);
    std::vector<Dword> all = model().threads.Sleeps();
    EXPECT_EQ(std::vector<Dword>(all.begin() + static_cast<long>(sleeps), all.end()),
              (std::vector<Dword>{500, 500}));
    // The tick's 1000 ms is exactly the two 500 ms pauses.
    EXPECT_EQ(model().threads.Now() - before, 1000u);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 3u);
    EXPECT_EQ(model().processes.OpenHandles(), 3u);

    // A restart due on its own is started without a pause.
    sleeps = model().threads.Sleeps().size();
    // This kernel was restarted once already, so its next delay has doubled to 2000 ms, and no
    // sleep is added for a lone restart.
    EXPECT_EQ(EndAndTimeRestart(), 2000u);
    EXPECT_EQ(model().threads.Sleeps().size(), sleeps);
}

// Two restarts fall due in one tick, and the stop is set by the first wait after a restart. Only
// one kernel starts, and nothing starts once the service has stopped.
TEST_F(KernelRestart, AStopDuringDueRestartsStartsNothingMore) {
    platform::Handle stop = model().threads.CreateEventA(true, false);
    service().SetStopSignal(stop);
    Put("GroupList.txt", "7001\r\n7002\r\n");
    PostCommand(2);
    Tick();
    model().processes.EndProcess(KernelId(0), 0);
    model().processes.EndProcess(KernelId(1), 0);
    Tick();
    model().threads.Advance(1000);
    std::size_t starts = Started().size();
    // The stop comes right after the first of the two restarts.
    counting().threads.afterWait = [&](Dword) { model().threads.SetEvent(stop); };
    Tick();
    EXPECT_EQ(Started().size(), starts + 1);

    // Once stopped, a restart that falls due starts nothing.
    counting().threads.afterWait = nullptr;
    model().processes.EndProcess(KernelId(0), 0);
    model().threads.Advance(300000);
    Ticks(2);
    EXPECT_EQ(Started().size(), starts + 1);
}

// A restart is pending when command 1 runs. Even after 600000 ms and three ticks nothing is
// restarted, and the service holds no kernels.
TEST_F(KernelRestart, CommandOneStopsSupervisionUntilKernelsAreStartedAgain) {
    model().processes.EndProcess(KernelId(), 1);
    Tick();
    PostCommand(1);
    Tick();
    std::size_t starts = Started().size();
    model().threads.Advance(600000);
    Ticks(3);
    EXPECT_EQ(Started().size(), starts);
    EXPECT_EQ(service().Kernels().Kernels().size(), 0u);

    PostCommand(2);
    Tick();
    // Once command 2 has started kernels again, supervision resumes and the next end waits 1000
    // ms.
    EXPECT_EQ(EndAndTimeRestart(), 1000u);
}

// None of these four files leaves Restart at 1: the value 0, the value 2, a lowercase section with
// a space before '=', and an empty file.
TEST_F(KernelRestart, TheSettingIsReadByCommandFiveAndOffDropsPendingRestarts) {
    model().processes.EndProcess(KernelId(), 1);
    Tick();
    for (const char* settings : {"[Kernels]\r\nRestart=0\r\n", "[Kernels]\r\nRestart=2\r\n",
                                 "[kernels]\r\nRestart =1\r\n", ""}) {
        Put("PalvexManager.ini", settings);
        PostCommand(5);
        Tick();
        EXPECT_NE(service().RestartEnabled(), 1) << settings;
    }
    model().threads.Advance(600000);
    // With the lowercase key and the value 0x101, RestartEnabled reads 1 again. The restart that
    // was dropped while the setting was off is not revived, even though 600000 ms have passed.
    Put("PalvexManager.ini", "[Kernels]\r\nrestart=0x101\r\n");
    PostCommand(5);
    Tick();
    EXPECT_EQ(service().RestartEnabled(), 1);
    Ticks(2);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    EXPECT_TRUE(service().Kernels().Kernels().empty());
}

TEST_F(KernelRestart, AFailedRestartIsReportedAndTriedAgainAfterTheNextDelay) {
    // Every start fails with file not found until FailStarts(0) clears the failure.
    model().processes.FailStarts(platform::kErrorFileNotFound);
    Dword id = KernelId();
    model().processes.EndProcess(id, 1);
    Tick();
    model().threads.Advance(1000);
    Tick();
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    model().processes.FailStarts(0);
    // The failed attempt schedules the next one 2 s later, so 1999 ms is not enough and the last 1
    // ms starts the kernel.
    model().threads.Advance(1999);
    Tick();
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    model().threads.Advance(1);
    Tick();
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    EXPECT_EQ(EventTexts(),
              (std::vector<std::string>{
                  "Kernel for port 7001 (process " + std::to_string(id) +
                      ") ended by itself with exit code 1; restart in 1 s",
                  "Kernel for port 7001 could not be restarted with " + Kernel("7001") +
                      ": File not found (error 2); next attempt in 2 s",
                  "Kernel for port 7001 restarted (process " + std::to_string(KernelId()) + ")",
              }));
    // The failed restart is reported as an error, between the end and the successful restart.
    EXPECT_EQ(model().eventLog.Events()[1].type, platform::kEventLogErrorType);
}

// The list is changed to 7002 before the end is noticed, but the restart still starts 7001. The
// new list takes effect only when command 2 ends 7001 and starts 7002.
TEST_F(KernelRestart, ARemovedPortIsRestartedUntilTheNextCommandTwo) {
    model().processes.EndProcess(KernelId(), 1);
    Put("GroupList.txt", "7002\r\n");
    Tick();
    model().threads.Advance(1000);
    Tick();
    EXPECT_EQ(Started().back(), Kernel("7001"));
    PostCommand(2);
    Tick();
    EXPECT_EQ(Started().back(), Kernel("7002"));
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
}

// Restarts are spaced 500 ms apart, with at most 1000 ms of pauses per tick. Across the wrap,
// 0xFFFFFF00 to 0x64 is 0x164 ms (356) in unsigned arithmetic, which leaves 144 ms to pause. With
// 700 ms spent and 100 ms elapsed, the needed 400 ms exceeds the 300 ms left, so the result is
// nullopt.
TEST(RestartPacing, PausesMakeUpTheSpacingAndStopAtTheTicksBudget) {
    constexpr Dword kNever = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        Dword lastRestart; // kNever: none yet
        Dword pausedThisTick;
        Dword now;
        std::optional<Dword> pause;
    };
    const Case cases[] = {
        {"the first restart", kNever, 0, 5, 0},
        {"right after another", 1000, 0, 1000, 500},
        {"part of the spacing gone", 1000, 0, 1200, 300},
        {"the spacing gone", 1000, 0, 1500, 0},
        {"across the clock's wrap", 0xFFFFFF00u, 0, 0x64, 500 - 0x164},
        {"a full pause still fits", 1000, 500, 1000, 500},
        {"the budget spent", 1000, 1000, 1000, std::nullopt},
        {"too little budget left", 1000, 700, 1100, std::nullopt},
        {"no pause needs no budget", 1000, 1000, 1600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartPacing pacing;
        // Without a Restarted call there is nothing to space from, so the first restart needs no
        // pause.
        if (c.lastRestart != kNever) {
            pacing.Restarted(c.lastRestart);
        }
        // BeginTick comes before Paused, so the pauses given count toward the budget of this tick.
        pacing.BeginTick();
        pacing.Paused(c.pausedThisTick);
        EXPECT_EQ(pacing.PauseBefore(c.now), c.pause);
    }
}

// Every program start with the manual clock's time when it was made.
class StampedStarts final : public test::ForwardingProcessApi {
public:
    // The command line and the model time are recorded before the call is forwarded, so an attempt
    // that fails is stamped too.
    StampedStarts(platform::ProcessApi& real, model::ModelThreads& clock)
        : ForwardingProcessApi(real), clock_(clock) {}

    bool CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                        const platform::StartupInfo& startupInfo,
                        platform::ProcessInformation* information) override {
        // The char buffer is copied into a std::string, so later changes to the buffer do not
        // alter the record.
        starts.push_back({commandLine, clock_.Now()});
        return ForwardingProcessApi::CreateProcessA(commandLine, inheritHandles, creationFlags,
                                                    startupInfo, information);
    }

    struct Start {
        std::string commandLine;
        std::uint64_t at;
    };
    std::vector<Start> starts;

private:
    // A reference into the machine's model, which the fixture keeps alive for as long as the
    // wrapper exists.
    model::ModelThreads& clock_;
};

// A full list of 128 ports whose kernels all end at once (a kernel that
// cannot run, say), with restarting on and ticks back to back.
class ManyRestarts : public ::testing::Test, public Machine {
protected:
    // The fixture builds its own service with the counted platform, except that process calls go
    // through stamped_. Three ticks bring up all 128 kernels, then all of them end with code 1.
    // One tick notices the ends, and 1000 ms makes every restart due.
    void SetUp() override {
        platform::Platform counted = counting().platform();
        service_ = std::make_unique<TPalvexProManagerService>(
            platform::Platform{counted.errors, counted.files, counted.registry, counted.text,
                               stamped_, counted.threads, counted.windows, counted.services,
                               counted.eventLog, counted.security, counted.random});
        OwnTick();
        for (int port = 7001; port <= 7128; ++port) {
            list_ += std::to_string(port) + "\r\n";
        }
        Put("GroupList.txt", list_);
        Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
        OwnTick();
        OwnTick();
        ASSERT_EQ(RunningNamed("DEVEVODIREdi.exe"), 128u);
        for (const HeldKernel& kernel : service_->Kernels().Kernels()) {
            model().processes.EndProcess(kernel.processId, 1);
        }
        OwnTick();
        model().threads.Advance(1000);
    }

    // The service's timer handler is called directly with no sender. The ticks go to service_, not
    // to the machine's own service.
    void OwnTick() { service_->Timer1Timer(nullptr); }

    // Declared before service_, so it is destroyed after the service that calls through it.
    StampedStarts stamped_{model().processes, model().threads};
    std::unique_ptr<TPalvexProManagerService> service_;
    std::string list_;
};

// Each tick trims a four-line event file and consumes a command 4 while restarts continue, for up
// to 200 ticks or until all 128 kernels run.
TEST_F(ManyRestarts, AreSpreadOverTicksThatEachStillReachTheirOtherSteps) {
    std::size_t firstStarts = stamped_.starts.size();
    for (int tick = 0; tick < 200 && RunningNamed("DEVEVODIREdi.exe") < 128; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        Put("LastEvent.Txt", "1\r\n2\r\n3\r\n4\r\n");
        PostCommand(4);
        std::uint64_t before = model().threads.Now();
        OwnTick();
        // No longer than the timer's period goes to pauses between restarts,
        // and the event file and the mailbox are seen to in the same tick.
        EXPECT_LE(model().threads.Now() - before, 1000u);
        EXPECT_EQ(Get("LastEvent.Txt"), "2\r\n3\r\n4\r\n");
        EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
        // Stops at the first failing tick, so one fault does not repeat up to 200 times.
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 128u);
    // Exactly 128 new starts, so no port was started twice.
    ASSERT_EQ(stamped_.starts.size(), firstStarts + 128);
    // In list order, and 500 ms apart from one tick to the next as well.
    for (std::size_t i = 0; i < 128; ++i) {
        const StampedStarts::Start& start = stamped_.starts[firstStarts + i];
        EXPECT_EQ(start.commandLine, Kernel(std::to_string(7001 + i)));
        if (i > 0) {
            // The 500 ms spacing also holds between the last start of one tick and the first start
            // of the next.
            EXPECT_GE(start.at - stamped_.starts[firstStarts + i - 1].at, 500u) << i;
        }
    }
}

} // namespace
} // namespace palvex::supervisor::testing
