// The state file beside the executable: its JSON read back as the record it
// was made from, texts of the system's code page as UTF-8, and the file the
// service keeps through a day of ticks, commands, kernel ends and restarts,
// written once per change and never on an idle tick.
#include <gtest/gtest.h>

#include "event_text.h"
#include "files/failures.h"
#include "forwarding_process_api.h"
#include "supervisor/ansi_text.h"
#include "supervisor/metrics_file.h"
#include "supervisor/state_file.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

// File-time ticks per second, as in the helpers under test.
constexpr std::uint64_t kSecond = 10000000;
// 2026-12-13T05:25:48Z
constexpr std::uint64_t kDayStart = 116444736000000000ULL + 1797139548ULL * kSecond;

// Every field gets a value other than its default. This includes one kernel in each of three run
// states, a running command whose finish time of 0 is written as null, and a finished one whose
// outcome holds quotes that must be escaped. The shared folder has non-ASCII UTF-8 bytes.
ServiceState FullRecord() {
    ServiceState state;
    state.productVersion = "1.0.0";
    state.processId = 1234;
    state.startedAt = kDayStart;
    state.sharedFolder = "C:\\users\\Public\\Palvex J\xC3\xB6rg\\";
    state.mailEnabled = 1;
    state.restartEnabled = 1;
    state.hangSeconds = 15;
    state.running = CommandState{3, "clean-data", kDayStart + 60 * kSecond, 0, ""};
    state.lastFinished = CommandState{2, "restart-kernels", kDayStart + 5 * kSecond,
                                      kDayStart + 7 * kSecond, "failed: Cannot open file \"x\""};
    KernelState running;
    running.port = 7001;
    running.processId = 4321;
    running.startedAt = kDayStart + 9 * kSecond;
    running.restarts = 2;
    // Above the signed 32-bit range, so its text must be the unsigned decimal 3221225477 and never
    // a negative number.
    running.lastExitCode = 0xC0000005u;
    running.lastExitAt = kDayStart + 8 * kSecond;
    KernelState pending;
    pending.port = 7002;
    pending.state = KernelRunState::kRestartPending;
    pending.restartDelaySeconds = 300;
    pending.restartDueAt = kDayStart + 400 * kSecond;
    pending.lastExitCode = 3;
    pending.lastExitAt = kDayStart + 100 * kSecond;
    KernelState failed;
    failed.port = 7003;
    failed.state = KernelRunState::kStartFailed;
    state.kernels = {running, pending, failed};
    state.tickFailures = 5;
    state.lastTickFailure = TickFailureState{"Cannot open file", kDayStart + 2 * kSecond};
    state.commandsTotal = {{"restart-kernels", 2}, {"stop-kernels", 1}};
    return state;
}

// Both a fully filled record and a default one must parse back equal to what was written, and the
// text must end in a newline.
TEST(StateFile, TheJsonReadsBackAsTheRecord) {
    for (const ServiceState& state : {FullRecord(), ServiceState{}}) {
        std::string text = StateJson(state);
        std::optional<ServiceState> read = ParseStateJson(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, state) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(StateFile, FieldsCarryTheAgreedNamesAndNulls) {
    std::string text = StateJson(FullRecord());
    for (const char* piece :
         {"\"format\": 1", "\"version\": \"1.0.0\"", "\"processId\": 1234",
          "\"startedAt\": \"2026-12-13T05:25:48Z\"", "\"mail\": 1", "\"restart\": 1",
          "\"finishedAt\": null", "\"outcome\": null", "\"state\": \"restart pending\"",
          "\"state\": \"start failed\"", "\"lastExitCode\": 3221225477", "\"processId\": null",
          "\"restartDueAt\": \"2026-12-13T05:32:28Z\"", "\"count\": 5", "\"restart-kernels\": 2",
          "P\\u00f6" /* never: UTF-8 is kept as it is */}) {
        // Only the escape piece is expected to be missing; every other piece must be found.
        bool expected = std::string(piece) != "P\\u00f6";
        EXPECT_EQ(text.find(piece) != std::string::npos, expected) << piece << "\n" << text;
    }
    EXPECT_NE(text.find("J\xC3\xB6rg"), std::string::npos);
}

// Each case breaks one rule, and the parser must give nothing instead of a partial record. The
// rules broken are: empty or cut-short text, the wrong top-level type, an unknown format number, a
// misspelled key, a negative or quoted process id, a mail flag beyond eight bits, a time without T
// and Z, an impossible day, an unknown state name, and kernels given as an object.
TEST(StateFile, TextsThatAreNotAStateFileGiveNothing) {
    std::string good = StateJson(FullRecord());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // If the piece is not found, the expectation above reports it and the good text is
        // returned unchanged.
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        "",
        "{",
        "[]",
        good.substr(0, good.size() / 2),
        replaced("\"format\": 1", "\"format\": 2"),
        replaced("\"format\": 1", "\"formats\": 1"),
        replaced("\"processId\": 1234", "\"processId\": -1"),
        replaced("\"processId\": 1234", "\"processId\": \"1234\""),
        replaced("\"mail\": 1", "\"mail\": 256"),
        replaced("\"startedAt\": \"2026-12-13T05:25:48Z\"",
                 "\"startedAt\": \"2026-12-13 05:25:48\""),
        replaced("\"startedAt\": \"2026-12-13T05:25:48Z\"",
                 "\"startedAt\": \"2026-02-30T05:25:48Z\""),
        replaced("\"state\": \"start failed\"", "\"state\": \"sleeping\""),
        replaced("\"kernels\": [", "\"kernels\": {\"a\": ["),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(ParseStateJson(text).has_value()) << text;
    }
}

// The model's code page maps each byte from 0x80 up to the code point of the same value. So 0xF6
// becomes the two bytes C3 B6, and 0xFF 0x80 becomes four bytes.
TEST(AnsiText, CodePageTextsBecomeUtf8) {
    model::ModelWindows windows;
    struct Case {
        std::string ansi;
        std::string utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"C:\\Palvex\\", "C:\\Palvex\\"},
        {"J\xF6rg", "J\xC3\xB6rg"},
        {"\xFF\x80", "\xC3\xBF\xC2\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiToUtf8(windows.text, c.ansi), c.utf8) << c.ansi;
    }
}

// The system clock runs with the model's manual clock, from kDayStart on.
class ClockedProcesses final : public test::ForwardingProcessApi {
public:
    ClockedProcesses(platform::ProcessApi& real, model::ModelThreads& threads)
        : ForwardingProcessApi(real), threads_(threads) {}
    void GetSystemTimeAsFileTime(platform::FileTime* now) override {
        // The model clock counts milliseconds, and each one is 10000 ticks. For example, Now() of
        // 1000 gives kDayStart plus ten million ticks, one second later. The 64-bit count is then
        // split into its low and high 32 bits.
        std::uint64_t count = kDayStart + threads_.Now() * 10000;
        *now = platform::FileTime{static_cast<platform::Dword>(count),
                                  static_cast<platform::Dword>(count >> 32)};
    }

private:
    model::ModelThreads& threads_;
};

class StateFileService : public SupervisorTest {
protected:
    // The service must be told to use the clocked processes before the tests tick, so every time
    // it records comes from this clock.
    StateFileService() : clocked_(model().processes, model().threads) { UseProcesses(clocked_); }
    // The kernels the service holds close their handles through `clocked_`.
    ~StateFileService() override { EndService(); }

    static std::string StatePath() {
        return std::string(kProgramFolder) + "PalvexProManager.state.json";
    }
    // A missing or unparsable file fails an expectation and returns a default record, so later
    // checks fail plainly instead of crashing.
    ServiceState Written() {
        std::optional<std::string> text = model().files.ReadWholeFile(StatePath());
        EXPECT_TRUE(text.has_value());
        std::optional<ServiceState> state = ParseStateJson(text.value_or(""));
        EXPECT_TRUE(state.has_value()) << text.value_or("");
        return state.value_or(ServiceState{});
    }
    // Moves onto the state file since the last call.
    std::size_t Writes() {
        // Each write of the state file ends in a move onto it, so moves are counted. The map is
        // checked with count first because at() throws on a missing key.
        std::size_t moves = counting().counter.ByName().count("MoveFileExA")
                                ? counting().counter.ByName().at("MoveFileExA")
                                : 0;
        // The counter is cumulative, so only moves since the last call are returned.
        std::size_t since = moves - movesSeen_;
        movesSeen_ = moves;
        return since;
    }
    // One second of model time (1000 ms), then one tick.
    void Second() {
        model().threads.Advance(1000);
        Tick();
    }

    // Members are destroyed before the base fixture, which is why the destructor ends the service
    // while this forwarder still exists.
    ClockedProcesses clocked_;
    std::size_t movesSeen_ = 0;
};

TEST_F(StateFileService, ADayOfTicksWritesOncePerChangeAndNamesWhatHappened) {
    // The first tick always writes, because there is no earlier state to match.
    Tick();
    EXPECT_EQ(Writes(), 1u);
    ServiceState first = Written();
    EXPECT_EQ(first.processId, model::ModelProcesses::kOwnProcessId);
    EXPECT_EQ(IsoUtcText(first.startedAt), "2026-12-13T05:25:48Z");
    EXPECT_EQ(first.sharedFolder, kSharedFolder);
    EXPECT_EQ(first.productVersion, PALVEX_VERSION_TEXT);
    EXPECT_TRUE(first.kernels.empty());

    Put("GroupList.txt", "7001\r\n7002\r\n");
    Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
    Second();
    // The new group list and settings file change nothing yet, because kernels start and settings
    // are read only on the third tick.
    EXPECT_EQ(Writes(), 0u) << "an idle tick";
    Second(); // the third tick: the kernels start, the settings are read
    EXPECT_EQ(Writes(), 1u);
    ServiceState started = Written();
    ASSERT_EQ(started.kernels.size(), 2u);
    const auto& held = service().Kernels().Kernels();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(started.kernels[i].port, 7001 + static_cast<int>(i));
        EXPECT_EQ(started.kernels[i].state, KernelRunState::kRunning);
        EXPECT_EQ(started.kernels[i].processId, held[i].processId);
    }
    EXPECT_EQ(started.restartEnabled, 1);

    // An hour of idle ticks writes nothing.
    for (int i = 0; i < 3600; ++i) {
        Second();
    }
    EXPECT_EQ(Writes(), 0u);

    // Kernel 7002 ends with exit code 3: one write showing the pending restart,
    // one when it runs again.
    platform::Dword ended = held[1].processId;
    model().processes.EndProcess(ended, 3);
    // The end is seen by the next tick, which runs one second (ten million ticks) after the
    // current clock, so that tick's time is the exit time.
    std::uint64_t endedAt = kDayStart + model().threads.Now() * 10000 + 10000000;
    Second();
    EXPECT_EQ(Writes(), 1u);
    ServiceState pending = Written();
    EXPECT_EQ(pending.kernels[1].state, KernelRunState::kRestartPending);
    EXPECT_EQ(pending.kernels[1].processId, 0u);
    EXPECT_EQ(pending.kernels[1].lastExitCode, std::optional<std::uint32_t>(3));
    EXPECT_EQ(pending.kernels[1].lastExitAt, endedAt);
    // The first restart waits 1 second, so the restart falls due at the following tick.
    EXPECT_EQ(pending.kernels[1].restartDelaySeconds, 1u);
    EXPECT_EQ(pending.kernels[1].restartDueAt, endedAt + kSecond);
    Second();
    EXPECT_EQ(Writes(), 1u);
    ServiceState restarted = Written();
    EXPECT_EQ(restarted.kernels[1].state, KernelRunState::kRunning);
    EXPECT_EQ(restarted.kernels[1].restarts, 1u);
    EXPECT_EQ(restarted.kernels[1].processId, service().Kernels().Kernels()[1].processId);
    EXPECT_NE(restarted.kernels[1].processId, ended);
    // The kernel that did not end must be unchanged, so its restart count and process id are not
    // touched.
    EXPECT_EQ(restarted.kernels[0], started.kernels[0]);

    // Command 1 is shown as it runs, then as finished, and the kernels as ended.
    PostCommand(1);
    Second();
    // Two writes: one with the command as running, one with it finished and the kernels ended.
    EXPECT_EQ(Writes(), 2u);
    ServiceState stopped = Written();
    EXPECT_FALSE(stopped.running.has_value());
    ASSERT_TRUE(stopped.lastFinished.has_value());
    EXPECT_EQ(stopped.lastFinished->name, "stop-kernels");
    EXPECT_EQ(stopped.lastFinished->outcome, "done");
    EXPECT_EQ(stopped.commandsTotal.at("stop-kernels"), 1u);
    for (const KernelState& kernel : stopped.kernels) {
        EXPECT_EQ(kernel.state, KernelRunState::kEnded);
        EXPECT_EQ(kernel.processId, 0u);
    }

    // The rest of the day: idle again, then command 2 with one port fewer.
    for (int i = 0; i < 20 * 3600; ++i) {
        Second();
    }
    EXPECT_EQ(Writes(), 0u);
    Put("GroupList.txt", "7002\r\n");
    PostCommand(2);
    Second();
    EXPECT_EQ(Writes(), 2u);
    ServiceState again = Written();
    ASSERT_EQ(again.kernels.size(), 1u);
    EXPECT_EQ(again.kernels[0].port, 7002);
    // The restart count comes from the kernel's earlier run and is not reset by command 2.
    EXPECT_EQ(again.kernels[0].restarts, 1u) << "kept since the service started";
    EXPECT_EQ(again.kernels[0].processId, service().Kernels().Kernels()[0].processId);
    EXPECT_EQ(again.commandsTotal.at("restart-kernels"), 1u);
    Second();
    EXPECT_EQ(Writes(), 0u);
}

// With the metrics on, an hour of idle ticks (kernels running, nothing changing) writes
// neither the state file nor the metrics file, and each idle tick costs the same few file
// calls as the first idle one.
TEST_F(StateFileService, AnHourOfIdleTicksWithMetricsOnWritesNeitherFile) {
    // The metrics folder is named through the service's registry parameters. The folder must exist
    // before the first tick.
    const std::string metricsFolder = "C:\\Program Files\\windows_exporter\\textfile_inputs";
    const std::string metricsFile = metricsFolder + "\\" + kMetricsFileName;
    ASSERT_TRUE(model().files.MakeFolders(metricsFolder));
    model().registry.SetText(platform::kHkeyLocalMachine, kServiceParametersKey,
                             kMetricsDirectoryValue, metricsFolder);
    Tick();
    Put("GroupList.txt", "7001\r\n7002\r\n");
    Second();
    Second();
    const CountingFiles& files = counting().files;
    // The setup ticks must already have written both files, or the counts taken below would prove
    // nothing.
    ASSERT_GE(files.MovesOnto(StatePath()), 1u);
    ASSERT_GE(files.MovesOnto(metricsFile), 1u);
    ASSERT_EQ(service().Kernels().Kernels().size(), 2u);

    const std::size_t stateWrites = files.MovesOnto(StatePath());
    const std::size_t metricsWrites = files.MovesOnto(metricsFile);
    const std::size_t before = files.Calls();
    Second();
    // The first idle tick's file calls serve as the baseline. The loop starts at 1 because that
    // tick already ran, so 3600 idle ticks are compared in total.
    const std::size_t callsOfAnIdleTick = files.Calls() - before;
    for (int i = 1; i < 3600; ++i) {
        Second();
    }
    EXPECT_EQ(files.MovesOnto(StatePath()), stateWrites);
    EXPECT_EQ(files.MovesOnto(metricsFile), metricsWrites);
    // Each idle tick must cost exactly the baseline, so no per-tick cost grows over the hour.
    EXPECT_EQ(files.Calls() - before, 3600 * callsOfAnIdleTick);
    EXPECT_TRUE(model().eventLog.Events().empty());
}

TEST_F(StateFileService, AFailedTickAndAFailedCommandAreShown) {
    Ticks(3);
    Writes();
    // The group list is gone: command 2 fails, and with it the tick.
    ASSERT_TRUE(model().files.DeleteFileA(Shared("GroupList.txt")));
    PostCommand(2);
    // The tick throws the open error. FailingTick gives back its message, which must name the
    // missing list.
    std::string failure = FailingTick<files::EFOpenError>();
    ASSERT_EQ(failure, "Cannot open file " + Shared("GroupList.txt"));
    EXPECT_EQ(Writes(), 2u) << "the command as taken, then the failure";
    ServiceState state = Written();
    ASSERT_TRUE(state.lastFinished.has_value());
    EXPECT_EQ(state.lastFinished->outcome, "failed: " + failure);
    EXPECT_FALSE(state.running.has_value());
    EXPECT_EQ(state.tickFailures, 1u);
    ASSERT_TRUE(state.lastTickFailure.has_value());
    EXPECT_EQ(state.lastTickFailure->text, failure);
    EXPECT_EQ(state.commandsTotal.at("restart-kernels"), 1u);

    // The command stays in the mailbox and runs again once the list is back.
    Put("GroupList.txt", "7001\r\n");
    Second();
    EXPECT_EQ(Writes(), 2u);
    state = Written();
    EXPECT_EQ(state.lastFinished->outcome, "done");
    // A later tick that succeeds does not reset the failure count.
    EXPECT_EQ(state.tickFailures, 1u);
    ASSERT_EQ(state.kernels.size(), 1u);
    EXPECT_EQ(state.kernels[0].state, KernelRunState::kRunning);
}

TEST_F(StateFileService, AStateFileThatCannotBeWrittenIsOneEvent) {
    Tick();
    Writes();
    // The moves onto the state file fail for three ticks that each change the state twice
    // (a command taken, then finished).
    model().files.FailCall("MoveFileExA", platform::kErrorAccessDenied, 0, 6);
    auto stateEvents = [&] {
        std::size_t count = 0;
        for (const auto& event : model().eventLog.Events()) {
            // An event counts only if it has the right id, the state path as its first string, and
            // text that starts with the expected sentence.
            count += event.eventId == service::kEventStateFileNotWritten &&
                     event.strings.at(0) == StatePath() &&
                     ShownEventText(event).find("The state file " + StatePath() +
                                                " cannot be written: ") == 0;
        }
        return count;
    };
    for (std::uint8_t command : {4, 4, 4}) {
        PostCommand(command);
        Second();
    }
    // Six failed writes in a row give a single event.
    EXPECT_EQ(stateEvents(), 1u);
    EXPECT_FALSE(model().files.Exists(StatePath() + ".new")) << "no part is left behind";
    // No failed write replaced the file, so the old file lacks the counts of these commands.
    EXPECT_EQ(Written().commandsTotal.count("restart-notifier"), 0u) << "the old file stays";

    Second();
    // The counts were kept in memory, so the first write that succeeds carries all three commands.
    EXPECT_EQ(Written().commandsTotal.at("restart-notifier"), 3u);
    // Failing again after a success is said again.
    model().files.FailCall("MoveFileExA", platform::kErrorAccessDenied, 0, 1000);
    PostCommand(4);
    Second();
    EXPECT_EQ(stateEvents(), 2u);
}

// The leftover temporary file is longer than any real state would be. If it were only overwritten
// in place, its tail would survive and the parse in Written would fail.
TEST_F(StateFileService, ANewFileLeftByAnEarlierRunIsReplaced) {
    ASSERT_TRUE(model().files.WriteWholeFile(
        StatePath() + ".new",
        "left over, much longer than a state file would be in the first place"));
    Tick();
    EXPECT_EQ(Writes(), 1u);
    EXPECT_EQ(Written().processId, model::ModelProcesses::kOwnProcessId);
    // The temporary file is moved onto the state file, so none is left beside it.
    EXPECT_FALSE(model().files.Exists(StatePath() + ".new"));
}

} // namespace
} // namespace palvex::supervisor::testing
