// Kernels asked to close before they are ended ([Kernels] CloseSeconds): who
// is asked, who is terminated at once (hung, no window) or after the one wait
// they all share (on the manual clock), what a stop request does to that wait,
// what is reported, and that without the setting kernels end as they always did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "event_text.h"

#include "forwarding_process_api.h"
#include "supervisor/kernel_closer.h"
#include "supervisor/state_file.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;
using platform::WindowHandle;

// Matched by RunningNamed to count live kernels, and used as the image name of the processes that
// the earlier-run test adds itself.
constexpr const char* kKernel = "DEVEVODIREdi.exe";

// What a kernel does when it is asked to close.
enum class Answer { kCloses, kIgnores, kHung, kNoWindow };

// Sets the stop signal as soon as the service waits for kernels to close.
class StopOnWait final : public test::ForwardingProcessApi {
public:
    using ForwardingProcessApi::ForwardingProcessApi;
    // Only a wait with a nonzero timeout raises the stop signal, so a wait of zero milliseconds
    // passes through untouched. The signal is set before the call is forwarded, so the forwarded
    // wait already finds it set and returns without spending the model time it was given.
    platform::Dword WaitForMultipleObjects(platform::Dword count, const platform::Handle* handles,
                                           bool waitAll, platform::Dword milliseconds) override {
        if (stopOnWait && milliseconds > 0) {
            setStop();
        }
        return ForwardingProcessApi::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
    }
    // Off by default, so the fixture's other tests get plain forwarding.
    bool stopOnWait = false;
    // Must be assigned before stopOnWait is turned on: calling an empty std::function throws
    // std::bad_function_call inside the service's wait.
    std::function<void()> setStop;
};

// Each test gets a service that has passed start-up and whose process calls all go through
// stopOnWait_, so any test can arrange for the stop to arrive during the close wait.
class KernelClosing : public SupervisorTest {
protected:
    // stopOnWait_ is built in the initializer list before the body runs, so it already wraps the
    // model's processes when UseProcesses hands it to the service.
    KernelClosing() : stopOnWait_(model().processes) { UseProcesses(stopOnWait_); }
    // The service holds its kernels through stopOnWait_, which goes first.
    ~KernelClosing() override { EndService(); }

    // Each test starts after start-up, so Settings and StartKernels act on a service that has
    // finished its set-up.
    void SetUp() override { RunPastStartUp(); }

    // Replaces the whole ini with a [Kernels] section, so any earlier setting (Restart, say) is
    // dropped unless it is repeated. Command 5 rereads the file, and the one tick carries the
    // command out.
    void Settings(const std::string& kernels) {
        Put("PalvexManager.ini", "[Kernels]\r\n" + kernels);
        PostCommand(5);
        Tick();
    }

    // Starts one kernel per answer by command 2, ports 7001 on, and makes each answer so.
    std::vector<Dword> StartKernels(const std::vector<Answer>& answers) {
        // Ports follow the answers' order: index 0 gets 7001 and index 4 gets 7005, which is the
        // port named in the second not-closed event below.
        std::vector<int> ports;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            ports.push_back(7001 + static_cast<int>(i));
        }
        std::vector<Dword> ids = StartPorts(ports);
        // If fewer kernels start than were asked for, the loop below arranges only the ones that
        // did start, and the expectation reports the shortfall.
        EXPECT_EQ(ids.size(), answers.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Arrange(ids[i], answers[i]);
        }
        return ids;
    }

    // kIgnores gets a window but no end-on-close, so a WM_CLOSE reaches it and it keeps running.
    // kHung gets a window flagged as hung. kNoWindow gets nothing, so it has no window to post to.
    void Arrange(Dword id, Answer answer) {
        if (answer != Answer::kNoWindow) {
            windows_[id] = model().windows.AddProcessWindow(id);
        }
        if (answer == Answer::kCloses) {
            model().processes.EndOnClose(id, 0);
        }
        if (answer == Answer::kHung) {
            model().windows.SetProcessHung(id, true);
        }
    }

    // Runs command 1; returns how long the tick held the thread, on the model clock.
    std::uint64_t StopKernelsTimed() {
        // The difference is the model time the tick spent. A single 10 s close wait gives 10000,
        // and pauses between starts add 500 each.
        std::uint64_t before = model().threads.Now();
        PostCommand(1);
        Tick();
        return model().threads.Now() - before;
    }

    // The windows that were sent WM_CLOSE, in order.
    std::vector<WindowHandle> AskedToClose() const {
        // Other messages posted to kernel windows are skipped, so only close requests are
        // compared, in the order they were posted.
        std::vector<WindowHandle> asked;
        for (const auto& message : model().windows.PostedToProcessWindows()) {
            if (message.message == platform::kWmClose) {
                asked.push_back(message.window);
            }
        }
        return asked;
    }

    // Keeps the log's order, so index 0 is the earliest matching event.
    std::vector<model::ModelEventLog::Event> EventsWithId(Dword id) const {
        std::vector<model::ModelEventLog::Event> found;
        for (const auto& event : model().eventLog.Events()) {
            if (event.eventId == id) {
                found.push_back(event);
            }
        }
        return found;
    }

    // Counts the four ways a kernel is reported as having ended by itself. A kernel the service
    // closed or terminated must add none of these.
    std::size_t EndedByItselfEvents() const {
        std::size_t count = 0;
        for (Dword id : {service::kEventKernelEnded, service::kEventKernelEndedRestart,
                         service::kEventKernelEndedCodeUnknown,
                         service::kEventKernelEndedCodeUnknownRestart}) {
            count += EventsWithId(id).size();
        }
        return count;
    }

    StopOnWait stopOnWait_;
    std::map<Dword, WindowHandle> windows_;
};

// Five kernels on ports 7001 to 7005: one that closes, two that ignore the request, one hung and
// one without a window, all with CloseSeconds=10.
TEST_F(KernelClosing, EachKernelIsAskedOrTerminatedAsItCanAnswerInOneSharedWait) {
    Settings("CloseSeconds=10\r\n");
    ASSERT_EQ(service().CloseSeconds(), 10u);
    std::vector<Dword> ids = StartKernels(
        {Answer::kCloses, Answer::kIgnores, Answer::kHung, Answer::kNoWindow, Answer::kIgnores});

    // Two kernels ignore the request, yet the tick holds the thread for one 10 s wait, not 20 s.
    EXPECT_EQ(StopKernelsTimed(), 10000u);

    // Only kernels that can answer are asked; the hung and windowless ones are ended at once,
    // before the wait, and those that ignored the request after it.
    EXPECT_EQ(AskedToClose(),
              (std::vector<WindowHandle>{windows_[ids[0]], windows_[ids[1]], windows_[ids[4]]}));
    // Traced order: 7003 (hung) and 7004 (no window) are terminated before the wait, then 7002 and
    // 7005 after it, in port order. 7001 closed by itself and is never terminated.
    EXPECT_EQ(model().processes.Terminated(), (std::vector<Dword>{ids[2], ids[3], ids[1], ids[4]}));
    EXPECT_EQ(RunningNamed(kKernel), 0u);
    EXPECT_TRUE(service().Kernels().Kernels().empty());

    // One warning per ignoring kernel, whose strings are the port, the process id and the seconds
    // waited.
    auto notClosed = EventsWithId(service::kEventKernelNotClosed);
    ASSERT_EQ(notClosed.size(), 2u);
    EXPECT_EQ(notClosed[0].strings,
              (std::vector<std::string>{"7002", std::to_string(ids[1]), "10"}));
    EXPECT_EQ(notClosed[0].type, platform::kEventLogWarningType);
    EXPECT_EQ(ShownEventText(notClosed[1]),
              "Kernel for port 7005 (process " + std::to_string(ids[4]) +
                  ") did not close within 10 s of being asked to and was terminated");
    // The hung event carries only the port and the process id, with no seconds, since no wait
    // applied to that kernel.
    auto hung = EventsWithId(service::kEventKernelHungTerminated);
    ASSERT_EQ(hung.size(), 1u);
    EXPECT_EQ(hung[0].strings, (std::vector<std::string>{"7003", std::to_string(ids[2])}));
    // Even 7001, which ended on its own after being asked, is not reported as having ended by
    // itself.
    EXPECT_EQ(EndedByItselfEvents(), 0u);
    // Every process handle the service opened for the kernels has been closed again.
    EXPECT_EQ(model().processes.OpenHandles(), 0u);
    // Command 1 is recorded as finished with outcome "done", even though two kernels had to be
    // terminated.
    EXPECT_EQ(service().StateRecord().lastFinished->outcome, "done");
}

// Kernels that all close end the wait at once (0 ms). Any kernel that ignores the request keeps it
// running for the full 5 s, whether there is one such kernel or sixty-three.
TEST_F(KernelClosing, TheWaitLastsTheTimeGivenOnceWhateverTheNumberOfKernels) {
    struct Case {
        std::size_t closing;
        std::size_t ignoring;
        std::uint64_t held; // ms
    };
    // 70 kernels need two waits' worth of handles: those of the second group are waited for
    // once the first group has closed, within the same time.
    for (const Case& c :
         {Case{3, 0, 0}, Case{0, 20, 5000}, Case{63, 7, 5000}, Case{7, 63, 5000}, Case{70, 0, 0}}) {
        // The trace names the case, for example "63 closing, 7 ignoring".
        SCOPED_TRACE(std::to_string(c.closing) + " closing, " + std::to_string(c.ignoring) +
                     " ignoring");
        Machine machine;
        machine.RunPastStartUp();
        // Command 5 loads CloseSeconds=5 before any kernel runs.
        machine.Put("PalvexManager.ini", "[Kernels]\r\nCloseSeconds=5\r\n");
        machine.PostCommand(5);
        machine.Tick();
        std::string list;
        // One line per port from 7001 upward, so 70 kernels list 7001 to 7070.
        for (std::size_t i = 0; i < c.closing + c.ignoring; ++i) {
            list += std::to_string(7001 + i) + "\r\n";
        }
        machine.Put("GroupList.txt", list);
        // Command 2 starts every listed kernel, and the service then holds all of them.
        machine.PostCommand(2);
        machine.Tick();
        const auto& held = machine.service().Kernels().Kernels();
        ASSERT_EQ(held.size(), c.closing + c.ignoring);
        std::vector<Dword> ignoring;
        // The first c.closing held kernels close when asked. The rest are collected in held order,
        // which is the order in which they are expected to be terminated.
        for (std::size_t i = 0; i < held.size(); ++i) {
            machine.model().windows.AddProcessWindow(held[i].processId);
            if (i < c.closing) {
                machine.model().processes.EndOnClose(held[i].processId, 0);
            } else {
                ignoring.push_back(held[i].processId);
            }
        }
        // Waits made earlier are skipped, so only the waits made by command 1 are checked against
        // the object limit.
        std::size_t waitsBefore = machine.model().processes.WaitCounts().size();
        std::uint64_t before = machine.model().threads.Now();
        machine.PostCommand(1);
        machine.Tick();

        // With 63 closing and 7 ignoring, the 70 handles span two waits, and the total is still
        // one 5000 ms period.
        EXPECT_EQ(machine.model().threads.Now() - before, c.held);
        // Exactly the ignoring kernels are terminated, and none of the ones that closed.
        EXPECT_EQ(machine.model().processes.Terminated(), ignoring);
        EXPECT_EQ(machine.RunningNamed(kKernel), 0u);
        std::vector<Dword> counts = machine.model().processes.WaitCounts();
        // Every single wait passes no more handles than platform::kMaximumWaitObjects, however
        // many kernels there are.
        EXPECT_LE(*std::max_element(counts.begin() + static_cast<std::ptrdiff_t>(waitsBefore),
                                    counts.end()),
                  platform::kMaximumWaitObjects);
    }
}

// The setting shows up in the state record, survives a round trip through the state JSON, and
// appears in the at-work event. An out-of-range value is stored clamped.
TEST_F(KernelClosing, TheSettingIsAmongThoseInForce) {
    Settings("Restart=1\r\nCloseSeconds=12\r\n");
    EXPECT_EQ(service().StateRecord().closeSeconds, 12u);
    // The record is written with StateJson and read back with ParseStateJson, so a field that is
    // lost either way shows up as a mismatch.
    std::optional<ServiceState> written = ParseStateJson(StateJson(service().StateRecord()));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->closeSeconds, 12u);
    // Called directly, so exactly one at-work event is logged. Its string 3 carries Restart and
    // string 5 carries CloseSeconds.
    service().ReportAtWork();
    auto atWork = EventsWithId(service::kEventServiceAtWork);
    ASSERT_EQ(atWork.size(), 1u);
    EXPECT_EQ(atWork[0].strings.at(3), "1");
    EXPECT_EQ(atWork[0].strings.at(5), "12");
    Settings("Restart=1\r\nCloseSeconds=100000\r\n");
    // 100000 s is held at kLongestCloseSeconds, the same ceiling that CloseSecondsFromSetting
    // applies below.
    EXPECT_EQ(service().StateRecord().closeSeconds, kLongestCloseSeconds);
}

// Restart=1 is on, yet kernels that closed on request count as ended by the service: there is no
// restart after five ticks one second apart, and every event logged is informational.
TEST_F(KernelClosing, AKernelThatClosedIsNeitherReportedNorRestarted) {
    Settings("Restart=1\r\nCloseSeconds=30\r\n");
    std::vector<Dword> ids = StartKernels({Answer::kCloses, Answer::kCloses});
    // Counted after the kernels are started, so any later restart would raise the count.
    std::size_t starts = Started().size();

    EXPECT_EQ(StopKernelsTimed(), 0u);
    EXPECT_TRUE(model().processes.Terminated().empty());
    for (int i = 0; i < 5; ++i) {
        model().threads.Advance(1000);
        Tick();
    }
    EXPECT_EQ(Started().size(), starts);
    EXPECT_EQ(EndedByItselfEvents(), 0u);
    for (const auto& event : model().eventLog.Events()) {
        EXPECT_EQ(event.type, platform::kEventLogInformationType) << ShownEventText(event);
    }
    for (Dword id : ids) {
        EXPECT_FALSE(model().processes.IsRunning(id));
    }
}

// With one kernel that ignores the request and one that closes, command 2 first spends the 4 s
// close wait, then starts the listed kernels.
TEST_F(KernelClosing, CommandTwoClosesTheOldKernelsBeforeItStartsNewOnes) {
    Settings("CloseSeconds=4\r\n");
    std::vector<Dword> ids = StartKernels({Answer::kIgnores, Answer::kCloses});
    std::size_t starts = Started().size();
    std::uint64_t before = model().threads.Now();
    PostCommand(2);
    Tick();
    // The wait, then the two starts with their pauses.
    EXPECT_EQ(model().threads.Now() - before, 4000u + 2 * 500u);
    // Only the kernel that ignored the request is terminated. The one that closed is just gone.
    EXPECT_EQ(model().processes.Terminated(), std::vector<Dword>{ids[0]});
    EXPECT_EQ(Started().size(), starts + 2);
    EXPECT_EQ(RunningNamed(kKernel), 2u);
}

// Three kernels exist before the service runs: one closes, one ignores and sits under another
// folder but has the same image name, and one is hung. The service did not start any of them and
// finds them by name.
TEST_F(KernelClosing, KernelsFromAnEarlierRunAreAskedToCloseOnTheThirdTick) {
    Machine machine;
    Dword closes = machine.model().processes.AddProcess(kKernel);
    Dword ignores = machine.model().processes.AddProcess("C:\\Old\\" + std::string(kKernel));
    Dword hung = machine.model().processes.AddProcess(kKernel);
    WindowHandle closing = machine.model().windows.AddProcessWindow(closes);
    WindowHandle ignoring = machine.model().windows.AddProcessWindow(ignores);
    machine.model().windows.AddProcessWindow(hung);
    machine.model().windows.SetProcessHung(hung, true);
    machine.model().processes.EndOnClose(closes, 0);
    // The settings and the list are written only after this first tick. The found kernels are
    // handled during the two ticks that follow, using CloseSeconds=7.
    machine.Tick();
    machine.Put("PalvexManager.ini", "[Kernels]\r\nCloseSeconds=7\r\n");
    machine.Put("GroupList.txt", "7001\r\n");
    std::uint64_t before = machine.model().threads.Now();
    machine.Ticks(2);

    // The 7 s close wait plus one 500 ms start pause for the single listed port, 7001.
    EXPECT_EQ(machine.model().threads.Now() - before, 7000u + 500u);
    std::vector<WindowHandle> asked;
    for (const auto& message : machine.model().windows.PostedToProcessWindows()) {
        asked.push_back(message.window);
    }
    // Every posted message is collected, not only WM_CLOSE. The hung kernel's window receives
    // nothing.
    EXPECT_EQ(asked, (std::vector<WindowHandle>{closing, ignoring}));
    // The hung kernel is terminated before the wait, and the ignoring one after it.
    EXPECT_EQ(machine.model().processes.Terminated(), (std::vector<Dword>{hung, ignores}));
    // The one running kernel is the newly started 7001. The old kernel that closed on request
    // stays ended.
    EXPECT_EQ(machine.RunningNamed(kKernel), 1u);
    std::vector<std::vector<std::string>> strings;
    for (const auto& event : machine.model().eventLog.Events()) {
        if (event.eventId == service::kEventFoundKernelNotClosed ||
            event.eventId == service::kEventFoundKernelHungTerminated) {
            strings.push_back(event.strings);
        }
    }
    // One event per kernel, in the order they were found.
    EXPECT_EQ(strings, (std::vector<std::vector<std::string>>{{std::to_string(ignores), "7"},
                                                              {std::to_string(hung)}}));
}

// A kernel the service holds would also match the search by image name. It is asked only once and
// reported only as a held kernel, never as a found one.
TEST_F(KernelClosing, AHeldKernelIsAskedOnceThoughItIsAlsoFoundByName) {
    Settings("CloseSeconds=3\r\n");
    std::vector<Dword> ids = StartKernels({Answer::kIgnores});
    // The elapsed time is ignored here. Only who was asked and who was reported are checked.
    StopKernelsTimed();
    EXPECT_EQ(AskedToClose(), std::vector<WindowHandle>{windows_[ids[0]]});
    EXPECT_EQ(model().processes.Terminated(), std::vector<Dword>{ids[0]});
    EXPECT_EQ(EventsWithId(service::kEventKernelNotClosed).size(), 1u);
    EXPECT_TRUE(EventsWithId(service::kEventFoundKernelNotClosed).empty());
}

// A manual-reset stop event, not yet set, is given to the service. StopOnWait sets it during the
// 60 s close wait of command 2, so that wait returns at once.
TEST_F(KernelClosing, AStopRequestEndsTheWaitAtOnce) {
    platform::Handle stop = model().threads.CreateEventA(true, false);
    service().SetStopSignal(stop);
    Settings("CloseSeconds=60\r\n");
    std::vector<Dword> ids = StartKernels({Answer::kIgnores, Answer::kCloses, Answer::kIgnores});
    std::size_t starts = Started().size();
    // setStop is assigned before stopOnWait is turned on, so the first nonzero wait never calls an
    // empty function.
    stopOnWait_.setStop = [&] { model().threads.SetEvent(stop); };
    stopOnWait_.stopOnWait = true;
    std::uint64_t before = model().threads.Now();
    PostCommand(2);
    Tick();

    EXPECT_EQ(model().threads.Now() - before, 0u);
    // The two kernels that ignored the request (7001 and 7003) are terminated at once. 7002 closed
    // when asked.
    EXPECT_EQ(model().processes.Terminated(), (std::vector<Dword>{ids[0], ids[2]}));
    EXPECT_EQ(RunningNamed(kKernel), 0u);
    // The command finishes without starting kernels; the service stops.
    EXPECT_EQ(Started().size(), starts);
    EXPECT_EQ(service().StateRecord().lastFinished->outcome, "done");
    // The stop is reported with its own informational event instead of not-closed warnings. Its
    // strings match the posted command 2 and the 60 s setting.
    EXPECT_TRUE(EventsWithId(service::kEventKernelNotClosed).empty());
    auto stopped = EventsWithId(service::kEventKernelCloseStopped);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].strings, (std::vector<std::string>{"2", "60"}));
    EXPECT_EQ(stopped[0].type, platform::kEventLogInformationType);
}

// Every value here leaves CloseSeconds at 0: no key, zero, negative, not a number, and empty.
TEST_F(KernelClosing, WithoutTheSettingKernelsAreTerminatedAtOnceAsBefore) {
    for (const char* setting : {"", "CloseSeconds=0\r\n", "CloseSeconds=-5\r\n",
                                "CloseSeconds=ten\r\n", "CloseSeconds=\r\n"}) {
        SCOPED_TRACE(setting);
        Machine machine;
        machine.RunPastStartUp();
        // Hung kernels are not looked for, so that any window listing would be the ending's.
        machine.Put("PalvexManager.ini", std::string("[Kernels]\r\nHangSeconds=0\r\n") + setting);
        machine.PostCommand(5);
        machine.Tick();
        ASSERT_EQ(machine.service().CloseSeconds(), 0u);
        machine.Put("GroupList.txt", "7001\r\n7002\r\n");
        machine.PostCommand(2);
        machine.Tick();
        // The first kernel gets a window and would close if asked. The empty posted list below
        // therefore shows that nobody was asked.
        Dword held = machine.service().Kernels().Kernels()[0].processId;
        machine.model().windows.AddProcessWindow(held);
        machine.model().processes.EndOnClose(held, 0);
        // Baselines taken just before command 1, so the checks count only calls made while ending
        // the kernels.
        std::size_t lookups = machine.model().windows.EnumWindowsCalls();
        std::size_t opens = machine.model().processes.Calls("OpenProcess");
        std::uint64_t before = machine.model().threads.Now();
        machine.PostCommand(1);
        machine.Tick();

        // The clock does not move because there is neither a close wait nor a pause.
        EXPECT_EQ(machine.model().threads.Now(), before);
        EXPECT_EQ(machine.model().windows.EnumWindowsCalls(), lookups);
        EXPECT_TRUE(machine.model().windows.PostedToProcessWindows().empty());
        // Each found by name and terminated at once; the held handles find them ended.
        EXPECT_EQ(machine.model().processes.Calls("OpenProcess"), opens + 2);
        EXPECT_EQ(machine.model().processes.Terminated().size(), 2u);
        EXPECT_EQ(machine.RunningNamed(kKernel), 0u);
    }
}

// CloseSecondsFromSetting maps zero and any negative value (including INT32_MIN) to 0, keeps 1 to
// 300 as given, and holds anything larger, up to INT32_MAX, at 300.
TEST(KernelCloseSettings, AbsurdValuesAreBounded) {
    struct Case {
        std::int32_t setting;
        Dword seconds;
    };
    for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{INT32_MIN, 0}, Case{1, 1}, Case{300, 300},
                          Case{301, 300}, Case{INT32_MAX, 300}}) {
        EXPECT_EQ(CloseSecondsFromSetting(c.setting), c.seconds) << c.setting;
    }
}

} // namespace
} // namespace palvex::supervisor::testing
