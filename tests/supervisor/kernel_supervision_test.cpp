// The kernels the service holds: how they are started, which ends are
// reported (only those the service did not cause), what the look costs per
// tick, and that no handle outlives its kernel.
#include <gtest/gtest.h>

#include "event_text.h"

#include "supervisor/kernel_events.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

class KernelSupervision : public SupervisorTest {
protected:
    // Every test begins with the service already past its start-up.
    void SetUp() override { RunPastStartUp(); }

    // This collects the displayed text of each logged event, in log order.
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : model().eventLog.Events()) {
            texts.push_back(ShownEventText(event));
        }
        return texts;
    }

    // This builds the expected text of a kernel-ended event. The code is passed in already
    // formatted, so a caller can give the decimal-and-hex form used for large codes.
    static std::string Ended(int port, Dword id, const std::string& code) {
        return "Kernel for port " + std::to_string(port) + " (process " + std::to_string(id) +
               ") ended by itself with exit code " + code;
    }
};

TEST_F(KernelSupervision, KernelsStartAsBeforeAndOnlyTheirProcessHandlesAreKept) {
    // StartPorts returns the process id of each kernel it started, in list order.
    std::vector<Dword> ids = StartPorts({7001, 7002});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(Started(), (std::vector<std::string>{Kernel("7001"), Kernel("7002")}));
    for (const auto& start : model().processes.Starts()) {
        EXPECT_EQ(start.showCommand, platform::kSwRestore);
        // Kernels inherit no handles and are created with no extra flags.
        EXPECT_FALSE(start.inheritHandles);
        EXPECT_EQ(start.creationFlags, 0u);
    }
    // Each start waits up to 30000 for the kernel to become input-idle, then pauses 500.
    EXPECT_EQ(model().processes.InputIdleWaits(), (std::vector<Dword>{30000, 30000}));
    EXPECT_EQ(model().threads.Sleeps(), (std::vector<Dword>{500, 500}));
    // One process handle is kept per kernel, and no other handle stays open.
    EXPECT_EQ(model().processes.OpenHandles(), 2u);
    // Kernels() holds the kernels in list order, each with its port.
    EXPECT_EQ(service().Kernels().Kernels()[0].port, 7001);
    EXPECT_EQ(service().Kernels().Kernels()[1].port, 7002);
    EXPECT_TRUE(model().processes.IsRunning(ids[0]));
}

TEST_F(KernelSupervision, TheNotifierKeepsItsShowValueAndLeavesNoHandle) {
    Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
    PostCommand(5);
    Tick();
    PostCommand(4);
    Tick();
    // With email enabled, commands 5 and 4 lead to a single start, of Notifier("0").
    ASSERT_EQ(Started(), std::vector<std::string>{Notifier("0")});
    // The notifier keeps the hidden show command, unlike kernels, which are restored.
    EXPECT_EQ(model().processes.Starts()[0].showCommand, platform::kSwHide);
    EXPECT_FALSE(model().processes.Starts()[0].inheritHandles);
    EXPECT_EQ(model().processes.InputIdleWaits(), std::vector<Dword>{30000});
    // Although the notifier keeps running, no handle to it stays open.
    EXPECT_EQ(model().processes.OpenHandles(), 0u);
    EXPECT_EQ(RunningNamed("PalvexNotify.exe"), 1u);
}

TEST_F(KernelSupervision, AKernelThatEndsByItselfIsReportedOnceWithPortProcessAndExitCode) {
    std::vector<Dword> ids = StartPorts({7001, 7002, 7003});
    // These end two kernels on their own, one with a small exit code and one with a large one.
    model().processes.EndProcess(ids[1], 3);
    model().processes.EndProcess(ids[2], 0xC0000005u);

    // After four ticks there are still only two events, so each end is reported exactly once.
    Tick();
    Ticks(3);

    auto events = model().eventLog.Events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.source, "PalvexProManagerService");
        EXPECT_EQ(event.type, platform::kEventLogErrorType);
        EXPECT_EQ(event.category, 0);
        EXPECT_EQ(event.eventId, service::kEventKernelEnded);
    }
    // The event strings are the port, the process id and the exit code, in that order.
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"7002", std::to_string(ids[1]), "3"}));
    // Codes above 65535 get their eight-digit hexadecimal form in parentheses: 0xC0000005 is shown
    // as "3221225477 (0xC0000005)".
    EXPECT_EQ(EventTexts(), (std::vector<std::string>{
                                Ended(7002, ids[1], "3"),
                                Ended(7003, ids[2], "3221225477 (0xC0000005)"),
                            }));
    // Without restarting nothing is started again, and the ended kernels' handles are gone.
    EXPECT_EQ(Started().size(), 3u);
    // Only 7001 remains, so it holds the one open handle and is the only kernel in Kernels().
    EXPECT_EQ(model().processes.OpenHandles(), 1u);
    EXPECT_EQ(service().Kernels().Kernels().size(), 1u);
}

TEST_F(KernelSupervision, KernelsTheServiceEndsAreNeverReportedAndNoHandleOutlivesItsKernel) {
    struct Step {
        std::uint8_t command;
        std::size_t running; // kernels afterwards
    };
    // Command 2 starts the three listed kernels and command 3 starts them too. Command 1 ends them
    // all, even when it is repeated with none running. Each step posts one command and then runs
    // two ticks.
    const Step steps[] = {{2, 3}, {1, 0}, {3, 3}, {2, 3}, {1, 0}, {1, 0}, {3, 3}};
    Put("GroupList.txt", "7001\r\n7002\r\n7003\r\n");
    for (const Step& step : steps) {
        PostCommand(step.command);
        Tick();
        Tick();
        EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), step.running) << int(step.command);
        EXPECT_EQ(model().processes.OpenHandles(), step.running) << int(step.command);
        EXPECT_EQ(service().Kernels().Running(), step.running) << int(step.command);
    }
    // The service caused every end here, so none is logged.
    EXPECT_TRUE(model().eventLog.Events().empty());
}

using KernelSupervisionFromStart = SupervisorTest;

TEST_F(KernelSupervisionFromStart, TheThirdTickReplacesKernelsStartedEarlierUnreported) {
    // With no start-up in SetUp, this is the first tick. Command 2 on the second tick starts 7001,
    // and the third tick starts it again.
    Tick();
    Put("GroupList.txt", "7001\r\n");
    PostCommand(2);
    Tick();
    ASSERT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    Tick();
    Ticks(2);
    // Two starts with one kernel and one handle left show the third tick ended the earlier kernel.
    // No event shows that end went unreported.
    EXPECT_EQ(model().processes.Starts().size(), 2u);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);
    EXPECT_EQ(model().processes.OpenHandles(), 1u);
    EXPECT_TRUE(model().eventLog.Events().empty());
}

TEST_F(KernelSupervision, AHeldKernelTheNameSearchCannotEndIsEndedThroughItsOwnHandle) {
    std::vector<Dword> ids = StartPorts({7001, 7002});
    // The name search cannot open this kernel. Command 1 must still end it through the handle the
    // service holds.
    model().processes.RefuseOpen(ids[0]);
    PostCommand(1);
    Tick();
    EXPECT_FALSE(model().processes.IsRunning(ids[0]));
    EXPECT_FALSE(model().processes.IsRunning(ids[1]));
    EXPECT_EQ(model().processes.OpenHandles(), 0u);
    Tick();
    EXPECT_TRUE(model().eventLog.Events().empty());
}

TEST_F(KernelSupervision, AllKernelsRunningCostsOneZeroTimeoutWaitPerSixtyFourHandles) {
    std::vector<int> ports;
    // Ports 7001 to 7128, plus a repeat of 7001, give 129 kernels: two full groups of 64 and one
    // of 1.
    for (int port = 7001; port <= 7128; ++port) {
        ports.push_back(port);
    }
    ports.push_back(7001); // equal lines start one kernel each
    std::vector<Dword> ids = StartPorts(ports);
    ASSERT_EQ(ids.size(), 129u);

    std::size_t processCalls = model().processes.TotalCalls();
    Tick();
    // One zero-timeout wait per group gives counts 64, 64 and 1: three process calls in all.
    EXPECT_EQ(model().processes.WaitCounts(), (std::vector<Dword>{64, 64, 1}));
    EXPECT_EQ(model().processes.TotalCalls() - processCalls, 3u);

    // Three ended in the first group and one in the last: each group is looked
    // at again only past the one found.
    model().processes.EndProcess(ids[0], 1);
    model().processes.EndProcess(ids[10], 2);
    model().processes.EndProcess(ids[63], 3);
    model().processes.EndProcess(ids[128], 4);
    Tick();
    std::vector<Dword> waits = model().processes.WaitCounts();
    // The first group is waited on with all 64 handles and finds index 0. It is then waited on
    // with the 63 handles after that and finds index 10, then with the 53 handles after that and
    // finds index 63, the last one. The second group finds nothing. The last group finds index
    // 128.
    EXPECT_EQ(std::vector<Dword>(waits.begin() + 3, waits.end()),
              (std::vector<Dword>{64, 63, 53, 64, 1}));
    EXPECT_EQ(EventTexts(), (std::vector<std::string>{
                                "GroupList.txt has lines that do not mean what they seem; the "
                                "kernels start as listed:\r\nline 129 \"7001\": port 7001 is "
                                "listed already on line 1, so another kernel starts on it",
                                Ended(7001, ids[0], "1"),
                                Ended(7011, ids[10], "2"),
                                Ended(7064, ids[63], "3"),
                                Ended(7001, ids[128], "4"),
                            }));
    // Each reported end closes its handle: 129 − 4 = 125.
    EXPECT_EQ(model().processes.OpenHandles(), 125u);
}

TEST_F(KernelSupervision, AGroupWhoseWaitFailsIsLookedAtHandleByHandle) {
    std::vector<Dword> ids = StartPorts({7001, 7002, 7003});
    // A handle closed behind the service's back makes the group's wait fail.
    model().processes.CloseHandle(service().Kernels().Kernels()[0].process.Get());
    model().processes.EndProcess(ids[2], 9);
    Tick();
    // The group's wait fails, so each handle is looked at alone, and the end of 7003 is still
    // reported.
    EXPECT_EQ(EventTexts(), std::vector<std::string>{Ended(7003, ids[2], "9")});

    // A wait that fails every time reports nothing and fails no tick.
    model().processes.FailWaits(platform::kErrorAccessDenied);
    model().processes.EndProcess(ids[1], 1);
    Tick();
    EXPECT_EQ(model().eventLog.Events().size(), 1u);
}

// Each kernel event has its own identifier and level, and carries its values as strings;
// Event Viewer shows the text.
TEST(KernelEvents, EachHasItsIdentifierLevelStringsAndText) {
    struct Case {
        service::EventEntry entry;
        platform::Dword id;
        platform::Word type;
        std::vector<std::string> strings;
        const char* shown;
    };
    const std::string line = "\"C:\\P\\DEVEVODIREdi.exe\" 7001";
    // The identifiers run from 100 to 107. An end gets 101 or 103 instead of 100 or 102 when a
    // restart delay other than 0 is given, and that adds a fourth string. A known code gets 100 or
    // 101; an unknown one gets 102 or 103. A restart is only a warning. Code 65535 stays decimal,
    // while 65536 gains the hexadecimal form.
    const Case cases[] = {
        {KernelEndedEvent(EndedKernel{7001, 1234, true, 0, 0}),
         100,
         platform::kEventLogErrorType,
         {"7001", "1234", "0"},
         "Kernel for port 7001 (process 1234) ended by itself with exit code 0"},
        {KernelEndedEvent(EndedKernel{7001, 1234, true, 65535, 4}),
         101,
         platform::kEventLogErrorType,
         {"7001", "1234", "65535", "4"},
         "Kernel for port 7001 (process 1234) ended by itself with exit code 65535; restart in "
         "4 s"},
        {KernelEndedEvent(EndedKernel{7001, 1234, true, 65536, 0}),
         100,
         platform::kEventLogErrorType,
         {"7001", "1234", "65536 (0x00010000)"},
         "Kernel for port 7001 (process 1234) ended by itself with exit code 65536 "
         "(0x00010000)"},
        {KernelEndedEvent(EndedKernel{7002, 8, false, 0, 0}),
         102,
         platform::kEventLogErrorType,
         {"7002", "8"},
         "Kernel for port 7002 (process 8) ended by itself, exit code unknown"},
        {KernelEndedEvent(EndedKernel{7002, 8, false, 0, 16}),
         103,
         platform::kEventLogErrorType,
         {"7002", "8", "16"},
         "Kernel for port 7002 (process 8) ended by itself, exit code unknown; restart in 16 s"},
        {KernelRestartedEvent(7001, 1240),
         104,
         platform::kEventLogWarningType,
         {"7001", "1240"},
         "Kernel for port 7001 restarted (process 1240)"},
        {KernelRestartFailedEvent(7001, line, "File not found (error 2)", 8),
         105,
         platform::kEventLogErrorType,
         {"7001", line, "File not found (error 2)", "8"},
         "Kernel for port 7001 could not be restarted with \"C:\\P\\DEVEVODIREdi.exe\" 7001: "
         "File not found (error 2); next attempt in 8 s"},
        {KernelStartFailedEvent(7002, line, "error 193"),
         106,
         platform::kEventLogErrorType,
         {"7002", line, "error 193"},
         "Kernel for port 7002 could not be started with \"C:\\P\\DEVEVODIREdi.exe\" 7001: "
         "error 193"},
        {NotifierStartFailedEvent("\"C:\\P\\PalvexNotify.exe\" 1", "Access denied (error 5)"),
         107,
         platform::kEventLogErrorType,
         {"\"C:\\P\\PalvexNotify.exe\" 1", "Access denied (error 5)"},
         "Notifier could not be started with \"C:\\P\\PalvexNotify.exe\" 1: Access denied "
         "(error 5)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entry.id, c.id) << c.shown;
        EXPECT_EQ(c.entry.type, c.type) << c.shown;
        EXPECT_EQ(c.entry.strings, c.strings) << c.shown;
        // Text() puts the strings into the event's message as Event Viewer would show it.
        EXPECT_EQ(c.entry.Text(), c.shown);
    }
}

// The reason of a failed start is the system's own text, so that an operator
// can look it up, and the code, which stays when the system has no text.
TEST(KernelEvents, AFailedStartsReasonIsTheSystemsTextAndTheCode) {
    // The model event log supplies the system's message text for an error code.
    model::ModelEventLog eventLog;
    EXPECT_EQ(StartFailureReason(eventLog, platform::kErrorFileNotFound),
              "File not found (error 2)");
    EXPECT_EQ(StartFailureReason(eventLog, platform::kErrorAccessDenied),
              "Access denied (error 5)");
    // The model has no text for 193, so only the code is left.
    EXPECT_EQ(StartFailureReason(eventLog, 193), "error 193");
}

} // namespace
} // namespace palvex::supervisor::testing
