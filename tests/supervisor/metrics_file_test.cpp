/*
 * Checks two layers. RenderMetrics turns a ServiceState record into exposition text: each family
 * gets HELP and TYPE lines followed by its samples, label values are escaped, and families with
 * nothing known are left out. MetricsFile writes that text into a folder it reads from a registry
 * value or is given directly. It writes once per change of the record or of the folder, replaces
 * the file through temporary names so the old file stays whole, and reports a failing folder as
 * one warning event until a write works again. The last tests drive the same unit through the
 * service, where the folder is read at start-up and by command 5.
 */
#include "supervisor/metrics_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "event_text.h"
#include "model/model_windows.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
// The tick count of 1970-01-01 in the timestamps a ServiceState holds, which run at
// kTicksPerSecond ticks a second.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
constexpr const char* kMetricsFolder = "C:\\Program Files\\windows_exporter\\textfile_inputs";

// Builds such a timestamp from Unix seconds. For example, 100 gives kUnixEpoch + 1,000,000,000,
// and RenderMetrics divides it back to 100.
std::uint64_t AtUnixSeconds(std::int64_t seconds) {
    return kUnixEpoch + static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

// Only the port and run state are set. Every other field keeps its default, and the tests rely on
// that to see what gets left out.
KernelState Kernel(std::int32_t port, KernelRunState state) {
    KernelState kernel;
    kernel.port = port;
    kernel.state = state;
    return kernel;
}

// Only text ended by '\n' becomes a line, so "a\nb" yields just "a". The rendered text is checked
// to end with '\n', so no real line is lost.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The line must match whole, so "…} 1" does not match a line reading "…} 10".
bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : Lines(text)) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

// A name followed by '{' or a blank catches sample lines and HELP or TYPE lines. It does not catch
// a longer name that merely starts with it.
bool MentionsMetric(const std::string& text, const std::string& name) {
    return text.find(name + "{") != std::string::npos || text.find(name + " ") != std::string::npos;
}

// Golden text for a full record. All five known commands appear in a fixed order, with 0 for those
// not in the map. Mail stays 0 because it is not set. The delay appears only for the pending
// kernel, and the start time only for the running one.
TEST(MetricsText, ARecordReadsAsThisText) {
    ServiceState state;
    state.productVersion = "1.0.0";
    // The extra 1234567 ticks are 0.1234567 s. They are cut off, not rounded, and the result reads
    // 1797139548.
    state.startedAt = AtUnixSeconds(1797139548) + 1234567; // parts of a second are dropped
    state.restartEnabled = 1;
    KernelState running = Kernel(7001, KernelRunState::kRunning);
    running.processId = 4242;
    running.startedAt = AtUnixSeconds(1797139600);
    running.restarts = 3;
    // Exit codes are printed as unsigned decimals, so this one reads 3221225477.
    running.lastExitCode = 0xC0000005u;
    KernelState pending = Kernel(7002, KernelRunState::kRestartPending);
    pending.restartDelaySeconds = 8;
    pending.lastExitCode = 1;
    state.kernels = {running, pending};
    state.commandsTotal["restart-kernels"] = 2;
    state.tickFailures = 5;

    EXPECT_EQ(RenderMetrics(state),
              "# HELP palvex_manager_info The manager service's version; always 1.\n"
              "# TYPE palvex_manager_info gauge\n"
              "palvex_manager_info{version=\"1.0.0\"} 1\n"
              "# HELP palvex_manager_start_time_seconds When the service started, in seconds "
              "since 1970-01-01 UTC.\n"
              "# TYPE palvex_manager_start_time_seconds gauge\n"
              "palvex_manager_start_time_seconds 1797139548\n"
              "# HELP palvex_manager_mail_enabled 1 when [Email] Enable=1 is in force (the "
              "notifier runs on new events).\n"
              "# TYPE palvex_manager_mail_enabled gauge\n"
              "palvex_manager_mail_enabled 0\n"
              "# HELP palvex_manager_kernel_restart_enabled 1 when [Kernels] Restart=1 is in "
              "force (ended kernels are started again).\n"
              "# TYPE palvex_manager_kernel_restart_enabled gauge\n"
              "palvex_manager_kernel_restart_enabled 1\n"
              "# HELP palvex_commands_total Commands of the command file carried out since the "
              "service started.\n"
              "# TYPE palvex_commands_total counter\n"
              "palvex_commands_total{command=\"stop-kernels\"} 0\n"
              "palvex_commands_total{command=\"restart-kernels\"} 2\n"
              "palvex_commands_total{command=\"clean-data\"} 0\n"
              "palvex_commands_total{command=\"restart-notifier\"} 0\n"
              "palvex_commands_total{command=\"reload-settings\"} 0\n"
              "# HELP palvex_tick_failures_total Ticks that ended in a failure since the "
              "service started.\n"
              "# TYPE palvex_tick_failures_total counter\n"
              "palvex_tick_failures_total 5\n"
              "# HELP palvex_kernel_up 1 while the port's kernel process runs.\n"
              "# TYPE palvex_kernel_up gauge\n"
              "palvex_kernel_up{port=\"7001\"} 1\n"
              "palvex_kernel_up{port=\"7002\"} 0\n"
              "# HELP palvex_kernel_restart_pending 1 while the port's kernel waits to be "
              "started again.\n"
              "# TYPE palvex_kernel_restart_pending gauge\n"
              "palvex_kernel_restart_pending{port=\"7001\"} 0\n"
              "palvex_kernel_restart_pending{port=\"7002\"} 1\n"
              "# HELP palvex_kernel_restart_delay_seconds The back-off of the port's pending "
              "restart.\n"
              "# TYPE palvex_kernel_restart_delay_seconds gauge\n"
              "palvex_kernel_restart_delay_seconds{port=\"7002\"} 8\n"
              "# HELP palvex_kernel_hung 1 while the port's kernel does not respond.\n"
              "# TYPE palvex_kernel_hung gauge\n"
              "palvex_kernel_hung{port=\"7001\"} 0\n"
              "palvex_kernel_hung{port=\"7002\"} 0\n"
              "# HELP palvex_kernel_restarts_total Restarts of the port's kernel since the "
              "service started.\n"
              "# TYPE palvex_kernel_restarts_total counter\n"
              "palvex_kernel_restarts_total{port=\"7001\"} 3\n"
              "palvex_kernel_restarts_total{port=\"7002\"} 0\n"
              "# HELP palvex_kernel_last_exit_code The exit code of the port's kernel when it "
              "last ended by itself.\n"
              "# TYPE palvex_kernel_last_exit_code gauge\n"
              "palvex_kernel_last_exit_code{port=\"7001\"} 3221225477\n"
              "palvex_kernel_last_exit_code{port=\"7002\"} 1\n"
              "# HELP palvex_kernel_start_time_seconds When the port's running kernel started, "
              "in seconds since 1970-01-01 UTC.\n"
              "# TYPE palvex_kernel_start_time_seconds gauge\n"
              "palvex_kernel_start_time_seconds{port=\"7001\"} 1797139600\n");
}

// One row per run state. A hung kernel still counts as up. Only a pending restart shows its delay,
// and a start time appears exactly where up is "1".
TEST(MetricsText, EachKernelStateSetsItsGauges) {
    struct Case {
        KernelRunState state;
        const char* up;
        const char* pending;
        const char* hung;
        bool delayShown;
    };
    const Case cases[] = {
        {KernelRunState::kRunning, "1", "0", "0", false},
        {KernelRunState::kHung, "1", "0", "1", false},
        {KernelRunState::kRestartPending, "0", "1", "0", true},
        {KernelRunState::kEnded, "0", "0", "0", false},
        {KernelRunState::kStartFailed, "0", "0", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KernelRunStateName(c.state));
        ServiceState state;
        KernelState kernel = Kernel(7005, c.state);
        // A start time and a delay are set in every row, so only the run state decides which of
        // their lines appear.
        kernel.startedAt = AtUnixSeconds(100);
        kernel.restartDelaySeconds = 16;
        state.kernels = {kernel};
        std::string text = RenderMetrics(state);
        EXPECT_TRUE(HasLine(text, std::string("palvex_kernel_up{port=\"7005\"} ") + c.up));
        EXPECT_TRUE(HasLine(text, std::string("palvex_kernel_restart_pending{port=\"7005\"} ") +
                                      c.pending));
        EXPECT_TRUE(HasLine(text, std::string("palvex_kernel_hung{port=\"7005\"} ") + c.hung));
        EXPECT_EQ(HasLine(text, "palvex_kernel_restart_delay_seconds{port=\"7005\"} 16"),
                  c.delayShown);
        // A start time belongs to a process that runs.
        EXPECT_EQ(HasLine(text, "palvex_kernel_start_time_seconds{port=\"7005\"} 100"),
                  c.up[0] == '1');
    }
}

TEST(MetricsText, WhatIsNotKnownIsLeftOut) {
    ServiceState state;
    state.kernels = {Kernel(7001, KernelRunState::kRunning)};
    std::string text = RenderMetrics(state);
    // No exit code yet, no start time: neither their samples nor their HELP and TYPE lines.
    EXPECT_FALSE(MentionsMetric(text, "palvex_kernel_last_exit_code"));
    EXPECT_FALSE(MentionsMetric(text, "palvex_manager_start_time_seconds"));
    EXPECT_FALSE(MentionsMetric(text, "palvex_kernel_start_time_seconds"));
    // Also searched without the '{' or blank suffix, so no mention of any kind slips through.
    EXPECT_EQ(text.find("palvex_kernel_last_exit_code"), std::string::npos);

    // A record with no kernels drops every per-kernel family. The service-wide counters still
    // appear, at 0.
    ServiceState none;
    std::string empty = RenderMetrics(none);
    EXPECT_EQ(empty.find("palvex_kernel_"), std::string::npos);
    EXPECT_TRUE(HasLine(empty, "palvex_tick_failures_total 0"));
    EXPECT_TRUE(HasLine(empty, "palvex_commands_total{command=\"clean-data\"} 0"));
}

// A version holding a quote, a backslash and a newline, a port listed twice, and a command name
// outside the known five.
TEST(MetricsText, TextIsWellFormedWhateverTheRecord) {
    ServiceState state;
    state.productVersion = "2.0 \"beta\"\\x\nnext";
    state.kernels = {Kernel(7003, KernelRunState::kRunning), Kernel(7001, KernelRunState::kHung),
                     Kernel(7003, KernelRunState::kEnded)};
    state.commandsTotal["unknown"] = 4;
    std::string text = RenderMetrics(state);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The text must not start with these three bytes.
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(HasLine(text, "palvex_manager_info{version=\"2.0 \\\"beta\\\"\\\\x\\nnext\"} 1"));
    // A port twice in the record is one series: the first one's.
    EXPECT_TRUE(HasLine(text, "palvex_kernel_up{port=\"7003\"} 1"));
    EXPECT_FALSE(HasLine(text, "palvex_kernel_up{port=\"7003\"} 0"));
    // Command names outside the fixed list are still rendered as their own series.
    EXPECT_TRUE(HasLine(text, "palvex_commands_total{command=\"unknown\"} 4"));

    // Each family's samples follow its own HELP and TYPE lines, and every
    // sample line is a name of [a-z_], optional labels, a blank and a number.
    std::string family;
    for (const std::string& line : Lines(text)) {
        SCOPED_TRACE(line);
        if (line.rfind("# HELP ", 0) == 0) {
            // Takes the family name from the text after "# HELP " up to the next blank. A newline
            // left unescaped in the version would split a sample here and fail the checks below.
            family = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            // The TYPE line must name the family just opened by HELP.
            EXPECT_EQ(line.substr(7, family.size() + 1), family + " ");
            continue;
        }
        std::size_t nameEnd = line.find_first_of("{ ");
        ASSERT_NE(nameEnd, std::string::npos);
        // Each sample must belong to the most recent HELP, which proves that every family's
        // samples follow its own header.
        EXPECT_EQ(line.substr(0, nameEnd), family);
        EXPECT_EQ(line.substr(0, nameEnd).find_first_not_of("abcdefghijklmnopqrstuvwxyz_"),
                  std::string::npos);
        // The value is taken after the last blank, which also skips the blank inside the version
        // label. Digits only means no sign, fraction or exponent.
        std::string value = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
    }
}

TEST(MetricsText, LabelValuesAreEscaped) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"1.0.0", "1.0.0"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeLabelValue(c.text), c.escaped);
    }
}

// A machine with the metrics folder, and the file as the unit writes it there.
class MetricsFileTest : public ::testing::Test {
protected:
    // The folder exists but no registry value is set. Each test chooses its folder through
    // SetValue or SetDirectory.
    MetricsFileTest() {
        model_.files.MakeFolders(kMetricsFolder);
        state_.productVersion = "1.0.0";
        state_.kernels = {Kernel(7001, KernelRunState::kRunning)};
    }

    void SetValue(const std::string& folder) {
        model_.registry.SetText(platform::kHkeyLocalMachine, kServiceParametersKey,
                                kMetricsDirectoryValue, folder);
    }
    std::string Target() const { return std::string(kMetricsFolder) + "\\" + kMetricsFileName; }
    std::optional<std::string> Written() const { return model_.files.ReadWholeFile(Target()); }
    std::vector<std::string> FolderNames() const { return model_.files.ListFolder(kMetricsFolder); }

    model::ModelWindows model_;
    // Declared after model_, so it is built from the model's platform only once model_ exists.
    // Moving it above model_ would hand it an unbuilt platform.
    MetricsFile metrics_{model_.platform()};
    ServiceState state_;
};

TEST_F(MetricsFileTest, WrittenOncePerChangeAndNeverWhenIdle) {
    SetValue(kMetricsFolder);
    metrics_.ReadDirectory();
    // ReadDirectory keeps the value with one trailing backslash added.
    EXPECT_EQ(metrics_.Directory(), std::string(kMetricsFolder) + "\\");

    // nullopt means no event to report: the write worked.
    EXPECT_EQ(metrics_.Publish(state_), std::nullopt);
    EXPECT_EQ(Written(), RenderMetrics(state_));
    EXPECT_EQ(metrics_.Writes(), 1u);
    // Nothing but the file itself stays in the folder.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{kMetricsFileName});

    // The same record published again writes nothing.
    for (int idle = 0; idle < 5; ++idle) {
        metrics_.Publish(state_);
    }
    EXPECT_EQ(metrics_.Writes(), 1u);

    state_.kernels[0].restarts = 1;
    metrics_.Publish(state_);
    EXPECT_EQ(metrics_.Writes(), 2u);
    EXPECT_EQ(Written(), RenderMetrics(state_));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{kMetricsFileName});
    // Every file handle and registry key the unit opened has been closed again.
    EXPECT_EQ(model_.files.OpenHandleCount(), 0u);
    EXPECT_EQ(model_.registry.OpenKeyCount(), 0u);
}

// Four registry shapes that name no folder. In each one the unit must neither try a write nor
// report one.
TEST_F(MetricsFileTest, NoFolderNamedMeansNoFileAndNoWrite) {
    struct Case {
        const char* name;
        std::function<void(model::ModelRegistry&)> arrange;
    };
    const Case cases[] = {
        {"no key", [](model::ModelRegistry&) {}},
        {"key without the value",
         [](model::ModelRegistry& registry) {
             registry.SetText(platform::kHkeyLocalMachine, kServiceParametersKey, "Other", "x");
         }},
        {"empty value",
         [](model::ModelRegistry& registry) {
             registry.SetText(platform::kHkeyLocalMachine, kServiceParametersKey,
                              kMetricsDirectoryValue, "");
         }},
        {"a number, not text",
         [](model::ModelRegistry& registry) {
             registry.SetDword(platform::kHkeyLocalMachine, kServiceParametersKey,
                               kMetricsDirectoryValue, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelWindows model;
        model.files.MakeFolders(kMetricsFolder);
        c.arrange(model.registry);
        // Any file the unit tried to create would fail and be said.
        model.files.FailCall("CreateFileA", platform::kErrorAccessDenied, 0, 100);
        MetricsFile metrics(model.platform());
        metrics.ReadDirectory();
        EXPECT_EQ(metrics.Directory(), "");
        // Because CreateFileA is made to fail, a nullopt here also proves that no file was
        // attempted.
        EXPECT_EQ(metrics.Publish(state_), std::nullopt);
        EXPECT_EQ(metrics.Writes(), 0u);
        EXPECT_TRUE(model.files.ListFolder(kMetricsFolder).empty());
        EXPECT_EQ(model.registry.OpenKeyCount(), 0u);
    }
}

// Five ways a write can fail. Each case makes its first write work, breaks the folder, publishes
// four changed records, mends the folder, then breaks it again.
TEST_F(MetricsFileTest, AFolderThatCannotBeWrittenIsSaidOnceUntilAWriteWorks) {
    struct Case {
        const char* name;
        std::function<void(model::ModelWindows&)> fault;
        std::function<void(model::ModelWindows&)> mend;
        const char* says;
    };
    const std::string folder = kMetricsFolder;
    // A call made to fail does so for the four changes below and no longer.
    const auto nothing = [](model::ModelWindows&) {};
    const Case cases[] = {
        {"folder refuses writes", [&](model::ModelWindows& m) { m.files.SetProtected(folder); },
         [&](model::ModelWindows& m) { m.files.SetProtected(folder, false); }, "error 5"},
        {"folder missing",
         [&](model::ModelWindows& m) {
             m.files.DeleteFileA(Target());
             m.files.RemoveDirectoryA(folder);
         },
         [&](model::ModelWindows& m) { m.files.MakeFolders(folder); }, "error 3"},
        {"disk full", [](model::ModelWindows& m) { m.files.FailCall("WriteFile", 112, 0, 4); },
         nothing, "error 112"},
        {"file in use, cannot be replaced",
         [](model::ModelWindows& m) { m.files.FailCall("MoveFileExA", 5, 0, 4); }, nothing,
         "error 5"},
        {"no random name", [](model::ModelWindows& m) { m.random.FailCall(0, 4); }, nothing,
         "no random name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::ModelWindows model;
        model.files.MakeFolders(kMetricsFolder);
        MetricsFile metrics(model.platform());
        // Sets the folder directly, bypassing the registry.
        metrics.SetDirectory(folder);
        ServiceState state = state_;
        // The first file must exist so the test can show it survives the failed writes.
        ASSERT_EQ(metrics.Publish(state), std::nullopt);
        std::string first = *model.files.ReadWholeFile(Target());

        c.fault(model);
        std::vector<std::string> said;
        for (std::uint32_t change = 1; change <= 4; ++change) {
            // Changing tickFailures makes each record differ, so every Publish tries a write.
            state.tickFailures = change;
            if (std::optional<service::EventEntry> entry = metrics.Publish(state)) {
                EXPECT_EQ(entry->id, service::kEventMetricsFileNotWritten);
                EXPECT_EQ(entry->type, platform::kEventLogWarningType);
                // The first event string is the full target path.
                EXPECT_EQ(entry->strings.at(0), Target());
                said.push_back(entry->Text());
            }
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("The metrics file " + Target() + " cannot be written"),
                  std::string::npos)
            << said[0];
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        // The old file stays whole, and no temporary file is left behind.
        if (model.files.Exists(folder)) {
            EXPECT_EQ(model.files.ReadWholeFile(Target()), first);
            EXPECT_EQ(model.files.ListFolder(folder), std::vector<std::string>{kMetricsFileName});
        }
        EXPECT_EQ(model.files.OpenHandleCount(), 0u);

        c.mend(model);
        EXPECT_EQ(metrics.Publish(state), std::nullopt);
        EXPECT_EQ(model.files.ReadWholeFile(Target()), RenderMetrics(state));

        // A working write re-arms the report, so the next failure is said once more and the one
        // after it is silent.
        c.fault(model);
        state.tickFailures = 10;
        EXPECT_NE(metrics.Publish(state), std::nullopt) << "said again after a write worked";
        state.tickFailures = 11;
        EXPECT_EQ(metrics.Publish(state), std::nullopt);
    }
}

// The first temporary name drawn already holds a file. The unit must not open or overwrite it,
// must draw a second name (two random calls), and must still publish.
TEST_F(MetricsFileTest, APlantedTemporaryNameIsNeitherOpenedNorChanged) {
    metrics_.SetDirectory(kMetricsFolder);
    // The first name drawn is taken by another user's file.
    model_.random.Script({1, 2, 3, 4, 5, 6, 7, 8});
    // The eight scripted bytes 1 to 8 show up as the hex digits 0102030405060708 in the temporary
    // name.
    std::string planted =
        std::string(kMetricsFolder) + "\\palvex_manager.prom.0102030405060708.tmp";
    ASSERT_TRUE(model_.files.WriteWholeFile(planted, "planted"));

    EXPECT_EQ(metrics_.Publish(state_), std::nullopt);
    EXPECT_EQ(model_.files.ReadWholeFile(planted), "planted");
    EXPECT_EQ(Written(), RenderMetrics(state_));
    EXPECT_EQ(model_.random.CallCount(), 2);
    // The temporary names never end in ".prom", which a collector would read half written.
    for (const std::string& name : FolderNames()) {
        SCOPED_TRACE(name);
        // The size check keeps substr from starting before the name when the name is shorter than
        // five characters.
        EXPECT_TRUE(name == kMetricsFileName || name.size() < 5 ||
                    name.substr(name.size() - 5) != ".prom");
    }
}

// A changed folder forces a write even when the record is unchanged, which gives two writes in
// total.
TEST_F(MetricsFileTest, AnotherFolderIsWrittenAtOnce) {
    metrics_.SetDirectory(kMetricsFolder);
    metrics_.Publish(state_);
    const std::string second = "D:\\metrics\\";
    model_.files.MakeFolders(second);
    // Same state, new folder: written there although nothing changed.
    metrics_.SetDirectory(second);
    metrics_.Publish(state_);
    EXPECT_EQ(model_.files.ReadWholeFile(second + kMetricsFileName), RenderMetrics(state_));
    EXPECT_EQ(metrics_.Writes(), 2u);
}

// The service with the registry value set: the folder read at its start and by command 5.
class ServiceMetricsTest : public testing::SupervisorTest {
protected:
    void SetValue(const std::string& folder) {
        model().registry.SetText(platform::kHkeyLocalMachine, kServiceParametersKey,
                                 kMetricsDirectoryValue, folder);
    }
};

// The first Tick reads the folder at start-up before any ports exist. GroupList.txt then adds
// ports 7001 and 7002, and two more ticks start both kernels and publish them.
TEST_F(ServiceMetricsTest, KernelsShowInTheFileAndIdleTicksWriteNothing) {
    model().files.MakeFolders(kMetricsFolder);
    SetValue(kMetricsFolder);
    Tick();
    Put("GroupList.txt", "7001\r\n7002\r\n");
    Ticks(2);
    std::optional<std::string> text =
        model().files.ReadWholeFile(std::string(kMetricsFolder) + "\\" + kMetricsFileName);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(HasLine(*text, "palvex_kernel_up{port=\"7001\"} 1"));
    EXPECT_TRUE(HasLine(*text, "palvex_kernel_up{port=\"7002\"} 1"));

    std::uint32_t writes = service().Metrics().Writes();
    // Ten ticks with nothing changed leave the write count unchanged and log no event.
    Ticks(10);
    EXPECT_EQ(service().Metrics().Writes(), writes);
    EXPECT_TRUE(model().eventLog.Events().empty());
}

// With no value at start-up the directory stays empty. Setting the value later has no effect until
// command 5 is carried out on a tick.
TEST_F(ServiceMetricsTest, TheReloadCommandReadsTheFolderAgain) {
    RunPastStartUp();
    EXPECT_EQ(service().Metrics().Directory(), "");
    EXPECT_EQ(service().Metrics().Writes(), 0u);

    model().files.MakeFolders(kMetricsFolder);
    SetValue(kMetricsFolder);
    Tick();
    EXPECT_EQ(service().Metrics().Writes(), 0u) << "read only at the start and by command 5";
    PostCommand(5);
    Tick();
    EXPECT_TRUE(model().files.Exists(std::string(kMetricsFolder) + "\\" + kMetricsFileName));
}

// Eight ticks against a folder that refuses writes still give a single warning, carrying three
// strings.
TEST_F(ServiceMetricsTest, AFolderRefusedTickAfterTickGivesOneEvent) {
    model().files.MakeFolders(kMetricsFolder);
    model().files.SetProtected(kMetricsFolder);
    SetValue(kMetricsFolder);
    Ticks(8);
    std::vector<model::ModelEventLog::Event> events = model().eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, platform::kEventLogWarningType);
    EXPECT_EQ(events[0].eventId, service::kEventMetricsFileNotWritten);
    ASSERT_EQ(events[0].strings.size(), 3u);
    EXPECT_EQ(ShownEventText(events[0]).rfind("The metrics file ", 0), 0u)
        << ShownEventText(events[0]);
}

} // namespace
} // namespace palvex::supervisor
