// Restarting kernels that ended by themselves, with [Kernels] Restart=1: the
// back-off on the manual clock, its reset after ten minutes of running, the
// pacing of restarts that fall due together, and what stops restarting (the
// setting, command 1, the service's stop).
#include <gtest/gtest.h>

#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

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

    Dword KernelId(std::size_t index = 0) {
        return service().Kernels().Kernels().at(index).processId;
    }

    // Ends the running kernel now, notices it, and returns after how many
    // milliseconds of ticks every 1000 ms a new one runs (0: none within `limit`).
    std::uint64_t EndAndTimeRestart(std::uint64_t limit = 400000) {
        std::size_t starts = Started().size();
        model().processes.EndProcess(KernelId(), 1);
        Tick();
        std::uint64_t waited = 0;
        while (Started().size() == starts && waited < limit) {
            model().threads.Advance(1000);
            waited += 1000;
            Tick();
        }
        return Started().size() == starts ? 0 : waited;
    }

    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : model().eventLog.Events()) {
            texts.push_back(event.strings.at(0));
        }
        return texts;
    }
};

TEST_F(KernelRestart, EachEndIsRestartedAfterADoubledDelayUpToFiveMinutes) {
    std::vector<std::uint64_t> delays;
    for (int i = 0; i < 12; ++i) {
        delays.push_back(EndAndTimeRestart());
    }
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000,
                                                  128000, 256000, 300000, 300000, 300000}));
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    EXPECT_EQ(model().processes.OpenHandles(), 1u);
    for (const std::string& line : Started()) {
        EXPECT_EQ(line, Kernel("7001"));
    }
    for (const auto& start : model().processes.Starts()) {
        EXPECT_EQ(start.showCommand, platform::kSwRestore);
    }
    // Each end and each restart: one event, the restart a warning.
    auto events = model().eventLog.Events();
    ASSERT_EQ(events.size(), 24u);
    EXPECT_EQ(events[0].type, platform::kEventLogErrorType);
    EXPECT_EQ(events[1].type, platform::kEventLogWarningType);
    EXPECT_EQ(events[1].source, "PalvexProManagerService");
    EXPECT_EQ(events[4].strings.at(0).substr(events[4].strings.at(0).find(';')),
              "; restart in 4 s");
    EXPECT_EQ(events[1].strings.at(0),
              "Kernel for port 7001 restarted (process " +
                  std::to_string(model().processes.Starts().at(1).processId) + ")");
}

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
    model().threads.Advance(0xFFFFFFFFull - model().threads.Now() - 200);
    EXPECT_EQ(EndAndTimeRestart(), 1000u);
    EXPECT_EQ(EndAndTimeRestart(), 2000u);
}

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
    EXPECT_EQ(model().threads.Now() - before, 1000u);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 3u);
    EXPECT_EQ(model().processes.OpenHandles(), 3u);

    // A restart due on its own is started without a pause.
    sleeps = model().threads.Sleeps().size();
    EXPECT_EQ(EndAndTimeRestart(), 2000u);
    EXPECT_EQ(model().threads.Sleeps().size(), sleeps);
}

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
    EXPECT_EQ(EndAndTimeRestart(), 1000u);
}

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
    Put("PalvexManager.ini", "[Kernels]\r\nrestart=0x101\r\n");
    PostCommand(5);
    Tick();
    EXPECT_EQ(service().RestartEnabled(), 1);
    Ticks(2);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    EXPECT_TRUE(service().Kernels().Kernels().empty());
}

TEST_F(KernelRestart, AFailedRestartIsReportedAndTriedAgainAfterTheNextDelay) {
    model().processes.FailStarts(platform::kErrorFileNotFound);
    Dword id = KernelId();
    model().processes.EndProcess(id, 1);
    Tick();
    model().threads.Advance(1000);
    Tick();
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    model().processes.FailStarts(0);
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
    EXPECT_EQ(model().eventLog.Events()[1].type, platform::kEventLogErrorType);
}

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

} // namespace
} // namespace palvex::supervisor::testing
