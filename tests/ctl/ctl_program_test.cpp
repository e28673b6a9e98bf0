// palvexctl as a whole on the model: the service control verbs reaching their
// states or timing out on the manual clock, a command followed through the
// mailbox and the state file, check's verdict, and status read from the
// service control manager and the state file only.
#include "ctl/ctl_program.h"
#include "ctl/state_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "model/model_random.h"
#include "model/model_windows.h"
#include "state_json.h"

namespace palvex::ctl {
namespace {

using platform::Dword;
using testing::StateDocument;

// The program folder holds palvexctl.exe, UserPath.dat and the state file. The shared folder holds
// the mailbox, GroupList.txt and PalvexManager.ini. Its lowercase "users" reappears verbatim in
// the expected messages, since palvexctl echoes the path read from UserPath.dat.
constexpr const char* kProgramFolder = "C:\\Program Files\\Palvex\\";
constexpr const char* kShared = "C:\\users\\Public\\PalvexProManager\\";
constexpr const char* kName = "PalvexProManagerService";
// The controls the played service accepts whenever it is not pending: stop, pause and continue.
constexpr Dword kAccepts = platform::kServiceAcceptStop | platform::kServiceAcceptPauseContinue;

// The exit code and both captured streams of one palvexctl run.
struct Outcome {
    int exitCode = 0;
    std::string out;
    std::string err;
};

// palvexctl installed beside the service, the service registered and running
// as process 1200, its shared folder recorded beside it.
class World {
public:
    // Setting the executable path lets palvexctl find UserPath.dat beside itself. That file names
    // the shared folder in the layout written here, and rewriting it later moves that folder or
    // loses it.
    World() {
        EXPECT_TRUE(model.files.MakeFolders(kProgramFolder));
        EXPECT_TRUE(model.files.MakeFolders(kShared));
        model.processes.SetExecutablePath(std::string(kProgramFolder) + "palvexctl.exe");
        EXPECT_TRUE(model.files.WriteWholeFile(std::string(kProgramFolder) + "UserPath.dat",
                                               std::string(kShared) + "\r\n,"));
        model::ModelServices::Registration registration;
        registration.serviceName = kName;
        model.services.AddService(registration);
        SetService(platform::kServiceRunning, 1200);
    }

    // The status given here is what the service control manager reports from then on. Callers give
    // a stopped service process 0 and a running or pending one a real process id.
    void SetService(Dword state, Dword processId, Dword accepts = kAccepts, Dword exitCode = 0) {
        platform::ServiceStatusProcess status;
        status.status.serviceType = platform::kServiceWin32OwnProcess;
        status.status.currentState = state;
        status.status.controlsAccepted = accepts;
        status.status.win32ExitCode = exitCode;
        status.processId = processId;
        model.services.RunElsewhere(kName, status);
    }

    // Runs palvexctl in process with the same platform and random every time, so files, services
    // and the clock carry over between calls on one World.
    Outcome Palvexctl(const std::vector<std::string>& arguments) {
        std::ostringstream out;
        std::ostringstream err;
        Outcome run;
        run.exitCode = RunPalvexctl(platform, random, arguments, out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // The state file lives in the program folder under kStateFileName, beside palvexctl.
    void WriteState(const std::string& document) {
        EXPECT_TRUE(
            model.files.WriteWholeFile(std::string(kProgramFolder) + kStateFileName, document));
    }

    // Cmdbuffer.Dat in the shared folder is the mailbox a command is written to; deleting it plays
    // the service taking the command.
    bool MailboxThere() const { return model.files.Exists(std::string(kShared) + "Cmdbuffer.Dat"); }

    void TakeMailbox() { platform.files.DeleteFileA(std::string(kShared) + "Cmdbuffer.Dat"); }

    // Declared before platform, which is built from it: members are initialized in declaration
    // order.
    model::ModelWindows model;
    platform::Platform platform = model.platform();
    model::ModelRandom random;
};

// Lets the tests below use World's members and helpers directly.
class CtlProgramTest : public ::testing::Test, public World {};

// The service the test plays: a request puts it into `pending`, and `delay`
// milliseconds of the manual clock later it is in `final`.
struct Played {
    Dword pending = 0;
    Dword final = 0;
    // A delay of never keeps the service pending until palvexctl gives up.
    std::uint64_t delay = 0;
    Dword exitCode = 0;
};

TEST(CtlProgram, EachServiceVerbWaitsForTheStateItAsksFor) {
    struct Case {
        std::vector<std::string> arguments;
        Dword from;
        Played played;
        int exitCode;
        const char* says;
        Dword request; // handed to the service (0 a start)
        std::uint64_t waited;
    };
    // Half the largest value, so Now() plus never still fits in 64 bits and the clock never
    // reaches it.
    const std::uint64_t never = ~std::uint64_t{0} / 2;
    // The two timeout cases show that stop with no --timeout waits 30000 ms. In the last case the
    // start ends in the stopped state with exit code 1067 after 750 ms, and palvexctl then exits 1
    // at once instead of waiting on.
    const Case cases[] = {
        {{"start"},
         platform::kServiceStopped,
         {platform::kServiceStartPending, platform::kServiceRunning, 2000},
         0,
         "the service PalvexProManagerService is running\n",
         0,
         2000},
        {{"stop"},
         platform::kServiceRunning,
         {platform::kServiceStopPending, platform::kServiceStopped, 1000},
         0,
         "the service PalvexProManagerService is stopped\n",
         platform::kServiceControlStop,
         1000},
        {{"PAUSE"},
         platform::kServiceRunning,
         {platform::kServicePausePending, platform::kServicePaused, 500},
         0,
         "the service PalvexProManagerService is paused\n",
         platform::kServiceControlPause,
         500},
        {{"continue"},
         platform::kServicePaused,
         {platform::kServiceContinuePending, platform::kServiceRunning, 250},
         0,
         "the service PalvexProManagerService is running\n",
         platform::kServiceControlContinue,
         250},
        {{"pause", "--timeout", "5"},
         platform::kServiceRunning,
         {platform::kServicePausePending, platform::kServicePaused, never},
         3,
         "palvexctl: the service PalvexProManagerService is still pause pending after 5 s, not "
         "paused\n",
         platform::kServiceControlPause,
         5000},
        {{"stop"},
         platform::kServiceRunning,
         {platform::kServiceStopPending, platform::kServiceStopped, never},
         3,
         "palvexctl: the service PalvexProManagerService is still stop pending after 30 s, not "
         "stopped\n",
         platform::kServiceControlStop,
         30000},
        {{"start"},
         platform::kServiceStopped,
         {platform::kServiceStartPending, platform::kServiceStopped, 750, 1067},
         1,
         "palvexctl: the service PalvexProManagerService has stopped instead of starting (exit "
         "code 1067)\n",
         0,
         750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.played.final));
        // Each case gets a fresh World, since the responder and the clock listener capture this
        // case's locals.
        World world;
        model::ModelWindows& model = world.model;
        auto SetService = [&world](Dword state, Dword processId, Dword accepts = kAccepts,
                                   Dword exitCode = 0) {
            world.SetService(state, processId, accepts, exitCode);
        };
        SetService(c.from, c.from == platform::kServiceStopped ? 0 : 1200);
        const std::uint64_t begun = model.threads.Now();
        std::uint64_t due = never;
        // On any request the service turns pending under process 1300 and accepts no controls, and
        // its final state is scheduled delay ms ahead.
        model.services.SetElsewhereResponder([&](const std::string&, Dword) {
            SetService(c.played.pending, 1300, 0);
            due = model.threads.Now() + c.played.delay;
        });
        // Each time the listener is called, the final state is set once due has passed; resetting
        // due to never stops it from being set again.
        model.threads.SetClockListener([&] {
            if (model.threads.Now() >= due) {
                due = never;
                SetService(c.played.final, c.played.final == platform::kServiceStopped ? 0 : 1300,
                           kAccepts, c.played.exitCode);
            }
        });
        Outcome run = world.Palvexctl(c.arguments);
        // Removed before the checks, so nothing later calls back into this case's captured locals.
        model.threads.SetClockListener(nullptr);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.exitCode == 0 ? run.out : run.err, c.says);
        // Exactly one request per verb: 0 for a start, the control code otherwise.
        EXPECT_EQ(model.services.ElsewhereRequests(), std::vector<Dword>{c.request});
        // Looked at every quarter second: the wait ends within one look of the change.
        std::uint64_t waited = model.threads.Now() - begun;
        // For the pause with --timeout 5, this means at least 5000 ms and under 5250 ms.
        EXPECT_GE(waited, c.waited);
        EXPECT_LT(waited, c.waited + 250);
        // Every service handle palvexctl opened is closed, on success and on timeout alike.
        EXPECT_EQ(model.services.OpenHandleCount(), 0u);
    }
}

TEST_F(CtlProgramTest, AServiceVerbThatCannotBeCarriedOutAsksNothingOrSaysWhy) {
    struct Case {
        const char* verb;
        Dword state;
        Dword accepts;
        int exitCode;
        const char* says;
        std::vector<Dword> requests;
    };
    // A service already in the asked-for state ends at once with exit 0. A state or set of
    // accepted controls that rules the verb out gives exit 1 and the service's error. None of
    // these cases sends a request.
    const Case cases[] = {
        {"start",
         platform::kServiceRunning,
         kAccepts,
         0,
         "the service PalvexProManagerService is running already\n",
         {}},
        {"pause",
         platform::kServicePaused,
         kAccepts,
         0,
         "the service PalvexProManagerService is paused already\n",
         {}},
        {"pause",
         platform::kServiceRunning,
         platform::kServiceAcceptStop,
         1,
         "palvexctl: the service PalvexProManagerService refuses to pause (running): error 1052\n",
         {}},
        {"continue",
         platform::kServiceStopped,
         kAccepts,
         1,
         "palvexctl: the service PalvexProManagerService refuses to continue (stopped): error "
         "1062\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        SetService(c.state, 1200, c.accepts);
        Outcome run = Palvexctl({c.verb, "--timeout", "1"});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.exitCode == 0 ? run.out : run.err, c.says);
        EXPECT_EQ(model.services.ElsewhereRequests(), c.requests);
    }
    // No sleep at all: none of these cases waited.
    EXPECT_EQ(model.threads.Sleeps(), std::vector<Dword>{});

    // On a model with no service registered, stop ends with exit 4 and says that the service is
    // not installed.
    model::ModelWindows bare;
    platform::Platform barePlatform = bare.platform();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunPalvexctl(barePlatform, random, {"stop"}, out, err), 4);
    EXPECT_EQ(err.str(), "palvexctl: the service PalvexProManagerService is not installed\n");
}

TEST_F(CtlProgramTest, StatusReadsTheServiceControlManagerAndTheStateFileOnly) {
    ASSERT_TRUE(model.files.WriteWholeFile(std::string(kShared) + "GroupList.txt", "7001\r\n"));
    // StateDocument(1200) records the service as process 1200, matching the running service, so
    // the file counts as current.
    WriteState(StateDocument(1200));
    Outcome run = Palvexctl({"status"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("service PalvexProManagerService: running (process 1200)\n"),
              std::string::npos)
        << run.out;
    // The port line and its process can only have come from the state file, since no process was
    // opened or listed.
    EXPECT_NE(run.out.find("  port 7001: running (process 4321"), std::string::npos) << run.out;
    // No process is opened or listed: any user may run it.
    EXPECT_EQ(model.processes.Calls("OpenProcess"), 0u);
    EXPECT_EQ(model.processes.Calls("CreateToolhelp32Snapshot"), 0u);

    // The service restarted since the file was written.
    SetService(platform::kServiceRunning, 1300);
    // The service control manager now says process 1300 while the file says 1200, so the file is
    // stale and status exits 1; the JSON keeps both ids apart.
    run = Palvexctl({"status", "--json"});
    EXPECT_EQ(run.exitCode, 1);
    nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["stateFile"]["condition"], "stale");
    EXPECT_EQ(document["state"]["service"]["processId"], 1200);
    EXPECT_EQ(document["service"]["processId"], 1300);
    EXPECT_EQ(document["exitCode"], 1);

    // UserPath.dat now names a folder that does not exist, so status stops with exit 2.
    ASSERT_TRUE(model.files.WriteWholeFile(std::string(kProgramFolder) + "UserPath.dat",
                                           "C:\\nowhere\\\r\n,"));
    run = Palvexctl({"status"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("no shared folder"), std::string::npos) << run.err;
}

// A command's life as the service shows it, on the manual clock: taken from
// the mailbox at `takenAfter` ms, shown running, then finished at `doneAfter`.
struct CommandLife {
    std::uint64_t takenAfter;
    std::uint64_t doneAfter;
    const char* outcome;
    bool stateFile; // the service writes one
};

TEST_F(CtlProgramTest, CommandWaitFollowsTheCommandUntilTheServiceHasFinishedIt) {
    // Half the largest value, so a step set at never is never reached.
    const std::uint64_t never = ~std::uint64_t{0} / 2;
    struct Case {
        const char* what;
        CommandLife life;
        int exitCode;
        const char* says;
    };
    // Exit 0 for done, 1 for a failed outcome, and 3 when the 10 s wait runs out; the timeout
    // message tells apart a mailbox left waiting from a command still running. Without a state
    // file, palvexctl waits only for the command to be taken.
    const Case cases[] = {
        {"done", {500, 1500, "done", true}, 0, "command 2 (restart-kernels) done\n"},
        {"failed",
         {500, 1500, "failed: Cannot open file X", true},
         1,
         "palvexctl: command 2 (restart-kernels) finished: failed: Cannot open file X\n"},
        {"never taken",
         {never, never, "", true},
         3,
         "palvexctl: the service has not finished command 2 (restart-kernels) within 10 s; it "
         "stays waiting in C:\\users\\Public\\PalvexProManager\\Cmdbuffer.Dat\n"},
        {"never finished",
         {500, never, "", true},
         3,
         "palvexctl: the service has not finished command 2 (restart-kernels) within 10 s; the "
         "service is still running it\n"},
        {"a service that writes no state file",
         {500, never, "", false},
         0,
         "command 2 (restart-kernels) taken by the service (no current state file tells when it "
         "ends)\n"},
    };
    // The service's state while it runs command 2, with a takenAt later than that of the leftover
    // lastFinished below.
    const std::string running =
        R"("running": {"code": 2, "name": "restart-kernels", "takenAt": "2026-01-01T00:00:01Z",
           "finishedAt": null, "outcome": null},
           "lastFinished": {"code": 2, "name": "restart-kernels", "takenAt": "2025-12-31T23:00:00Z",
           "finishedAt": "2025-12-31T23:00:01Z", "outcome": "done"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Left over from an earlier command of the same code: it must not count as this one's end.
        WriteState(StateDocument(1200, R"("running": null,
            "lastFinished": {"code": 2, "name": "restart-kernels", "takenAt": "2025-12-31T23:00:00Z",
            "finishedAt": "2025-12-31T23:00:01Z", "outcome": "done"})"));
        // Removed at once in the case whose service writes no state file.
        if (!c.life.stateFile) {
            platform.files.DeleteFileA(std::string(kProgramFolder) + kStateFileName);
        }
        const std::uint64_t begun = model.threads.Now();
        // 0 before the mailbox is taken, 1 while the command runs, 2 once it is finished; each
        // step happens only once.
        int step = 0;
        model.threads.SetClockListener(
            [&] {
                std::uint64_t now = model.threads.Now() - begun;
                if (step == 0 && now >= c.life.takenAfter) {
                    step = 1;
                    TakeMailbox();
                    if (c.life.stateFile) {
                        WriteState(StateDocument(1200, running));
                    }
                }
                if (step == 1 && now >= c.life.doneAfter) {
                    step = 2;
                    // The finished record carries this run's takenAt and the case's outcome text.
                    WriteState(StateDocument(1200, std::string(R"("running": null,
                    "lastFinished": {"code": 2, "name": "restart-kernels",
                    "takenAt": "2026-01-01T00:00:01Z", "finishedAt": "2026-01-01T00:00:02Z",
                    "outcome": ")") + c.life.outcome + "\"}"));
                }
            });
        Outcome run = Palvexctl({"command", "restart-kernels", "--wait", "10"});
        model.threads.SetClockListener(nullptr);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // On success the first output line is skipped and the rest compared.
        EXPECT_EQ(run.exitCode == 0 ? run.out.substr(run.out.find('\n') + 1) : run.err, c.says)
            << run.out;
        // Whatever the case left behind, the next case starts with no mailbox file.
        TakeMailbox();
    }
}

TEST_F(CtlProgramTest, CheckTellsWhatTheServiceWillMakeOfTheListAndTheSettings) {
    auto write = [this](const char* name, const std::string& bytes) {
        ASSERT_TRUE(model.files.WriteWholeFile(std::string(kShared) + name, bytes));
    };
    // With only these two settings given and the others absent, check exits 0 and reports the
    // defaults: hung kernels found after 60 s, ending kernels terminated at once.
    write("GroupList.txt", "7001\r\n7002\r\n");
    write("PalvexManager.ini", "[Email]\r\nEnable=1\r\n[Kernels]\r\nRestart=0\r\n");
    Outcome run = Palvexctl({"check"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "shared folder: C:\\users\\Public\\PalvexProManager\\\n"
                       "GroupList.txt: 2 lines; the service starts kernels on ports 7001, 7002\n"
                       "PalvexManager.ini:\n"
                       "  mail: on ([Email] Enable=1)\n"
                       "  restart of ended kernels: off ([Kernels] Restart=0)\n"
                       "  hung kernels: found after 60 s without an answer ([Kernels] "
                       "HangSeconds is not set)\n"
                       "  ending kernels: terminated at once ([Kernels] CloseSeconds is not "
                       "set)\n");

    struct Case {
        const char* what;
        const char* list;
        const char* settings;
        const char* says;
    };
    // Every case below draws a warning and exits 1. Values are folded into range: 257 keeps its
    // low eight bits, 0x101 to 1; negatives read as 0; HangSeconds is capped at 86400 and
    // CloseSeconds at 300. A line that is no number shows as port 7000, and a repeated port is
    // listed twice.
    const Case cases[] = {
        {"a port listed twice and a line that is no number", "7001\r\n7001\r\nabc\r\n", "",
         "the service starts kernels on ports 7001, 7001, 7000\n"},
        {"an empty list", "", "",
         "the service starts no kernel\nwarning: GroupList.txt lists "
         "no port: every kernel ends and none starts\n"},
        {"a setting that is no number", "7001\r\n", "[Email]\r\nEnable=on\r\n",
         "  warning: [Email] Enable=on is not a number, so it reads as 0 (off)\n"},
        {"a setting beyond eight bits", "7001\r\n", "[Kernels]\r\nRestart=257\r\n",
         "  restart of ended kernels: on ([Kernels] Restart=257)\n  warning: [Kernels] "
         "Restart=257 reads as 1 (only its low eight bits count), so it is on\n"},
        {"a hang limit that is no number", "7001\r\n", "[Kernels]\r\nHangSeconds=1m\r\n",
         "  hung kernels: found after 60 s without an answer ([Kernels] HangSeconds=1m)\n  "
         "warning: [Kernels] HangSeconds=1m is not a number, so the default 60 s holds\n"},
        {"a hang limit below 0", "7001\r\n", "[Kernels]\r\nHangSeconds=-1\r\n",
         "  hung kernels: not looked for ([Kernels] HangSeconds=-1)\n  warning: [Kernels] "
         "HangSeconds=-1 reads as 0 (off)\n"},
        {"a hang limit beyond a day", "7001\r\n", "[Kernels]\r\nHangSeconds=90000\r\n",
         "  hung kernels: found after 86400 s without an answer ([Kernels] HangSeconds=90000)\n"
         "  warning: [Kernels] HangSeconds=90000 reads as 86400 s (the most there is)\n"},
        {"a close time that is no number", "7001\r\n", "[Kernels]\r\nCloseSeconds=10s\r\n",
         "  ending kernels: terminated at once ([Kernels] CloseSeconds=10s)\n  warning: "
         "[Kernels] CloseSeconds=10s is not a number, so it reads as 0 (off)\n"},
        {"a close time below 0", "7001\r\n", "[Kernels]\r\nCloseSeconds=-3\r\n",
         "  ending kernels: terminated at once ([Kernels] CloseSeconds=-3)\n  warning: "
         "[Kernels] CloseSeconds=-3 reads as 0 (off)\n"},
        {"a close time beyond five minutes", "7001\r\n", "[Kernels]\r\nCloseSeconds=600\r\n",
         "  ending kernels: asked to close, terminated after 300 s ([Kernels] CloseSeconds=600)\n"
         "  warning: [Kernels] CloseSeconds=600 reads as 300 s (the most there is)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are rewritten each time, so no setting carries over; an empty settings file
        // leaves every setting unset.
        write("GroupList.txt", c.list);
        write("PalvexManager.ini", c.settings);
        run = Palvexctl({"check"});
        EXPECT_EQ(run.exitCode, 1);
        // Matched as a substring of the whole report.
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }

    // With GroupList.txt gone, check still reports, exiting 1 and quoting the open error.
    platform.files.DeleteFileA(std::string(kShared) + "GroupList.txt");
    run = Palvexctl({"check"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("GroupList.txt: cannot be read (Cannot open file "
                           "C:\\users\\Public\\PalvexProManager\\GroupList.txt)"),
              std::string::npos)
        << run.out;
}

} // namespace
} // namespace palvex::ctl
