// The status report: each listed port's kernel as the service's state file
// shows it, a state file that is missing, stale or malformed, what makes the
// exit code 1, and the same facts as one JSON document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ctl/ctl_status.h"
#include "state_json.h"

namespace palvex::ctl {
namespace {

using testing::StateDocument;

// The path under which the report names the state file; the tests look for it in the report text
// and in the JSON "path" member.
constexpr const char* kStatePath = "C:\\Program Files\\Palvex\\PalvexProManager.state.json";

// The baseline every test changes one fact of. The service is installed and in state 4 with
// process 1200, which matches the process in StateDocument(1200), so the state file counts as
// current. Only port 7001 is listed, and the document shows it running, so the exit code is 0.
StatusFacts Healthy() {
    StatusFacts facts;
    facts.service = ServiceFacts{true, 4, 1200, ""};
    facts.sharedFolder = "C:\\users\\Public\\PalvexProManager\\";
    facts.groupList = std::vector<std::string>{"7001"};
    facts.stateFilePath = kStatePath;
    // Because the document is parsed here, each test that wants another state file has to replace
    // this whole StateRead, not just edit a field.
    facts.stateFile = ParseStateFile(StateDocument(1200));
    facts.lastEvents = std::vector<std::string>{"e1"};
    return facts;
}

// Listing 7002 as well adds the document's restart-pending kernel to the report. That alone turns
// the exit code to 1, while every published fact is still printed.
TEST(CtlStatus, ARunningServiceWithACurrentStateFileShowsWhatItPublishes) {
    StatusFacts facts = Healthy();
    facts.groupList->push_back("7002");
    StatusReport report = ReportStatus(facts);
    EXPECT_EQ(report.exitCode, 1); // 7002 waits for its restart
    // The 7002 line is built from the document's restartDelaySeconds 20, restartDueAt, restarts 2,
    // lastExitCode 3 and lastExitAt. "2 ports" counts the listed ports, not the document's
    // kernels.
    EXPECT_EQ(report.text,
              "service PalvexProManagerService: running (process 1200)\n"
              "state file C:\\Program Files\\Palvex\\PalvexProManager.state.json: written by the "
              "running service\n"
              "version: 1.0.0\n"
              "started: 2025-12-31T23:00:00Z\n"
              "settings: mail 0, restart 1, hung after 60 s\n"
              "shared folder: C:\\users\\Public\\PalvexProManager\\\n"
              "GroupList.txt: 2 ports\n"
              "  port 7001: running (process 4321, since 2025-12-31T23:00:05Z), 0 restarts\n"
              "  port 7002: restart pending, restart in 20 s (due 2026-01-01T00:00:10Z), 2 "
              "restarts, last exit code 3 at 2025-12-31T23:59:50Z\n"
              "Cmdbuffer.Dat: no command waiting\n"
              "last finished: command 2 (restart-kernels), taken 2026-01-01T00:00:00Z, finished "
              "2026-01-01T00:00:01Z: done\n"
              "tick failures: 1, the last at 2025-12-31T23:30:00Z: Cannot open file X\n"
              "LastEvent.Txt:\n"
              "  e1\n");
}

TEST(CtlStatus, WhatMakesTheExitCodeOne) {
    struct Case {
        const char* what;
        // The case lambdas capture nothing, so they convert to this plain function pointer.
        void (*change)(StatusFacts&);
        int exitCode;
    };
    // Exit code 1 comes from a service that is not running (stopped, start pending, not installed
    // or unknown), a state file that is not current, a listed port that is not shown running or is
    // missing from the state file, or an unreadable list. Paused, a waiting command, a missing
    // event file, an empty list, and 7002 pending while unlisted all keep 0.
    const Case cases[] = {
        {"healthy", [](StatusFacts&) {}, 0},
        {"paused", [](StatusFacts& f) { f.service.state = 7; }, 0},
        {"stopped",
         [](StatusFacts& f) {
             // State 1 with process 0 also makes the state file of process 1200 stale, so two
             // reasons give 1 here.
             f.service = ServiceFacts{true, 1, 0, ""};
         },
         1},
        {"start pending", [](StatusFacts& f) { f.service.state = 2; }, 1},
        {"not installed", [](StatusFacts& f) { f.service = ServiceFacts{}; }, 1},
        {"unknown service", [](StatusFacts& f) { f.service.error = "Access denied"; }, 1},
        {"state file missing",
         [](StatusFacts& f) {
             // Fields in order: the outcome, no parsed state, and the error text "x".
             f.stateFile = StateRead{StateRead::kMissing, {}, "x"};
         },
         1},
        {"state file of an earlier run",
         [](StatusFacts& f) { f.stateFile = ParseStateFile(StateDocument(999)); }, 1},
        {"state file malformed", [](StatusFacts& f) { f.stateFile = ParseStateFile("{"); }, 1},
        {"a listed port the state file does not show",
         [](StatusFacts& f) { f.groupList->push_back("7003"); }, 1},
        {"a listed port whose kernel is hung",
         [](StatusFacts& f) {
             std::string document = StateDocument(1200);
             // The search text only matches kernel 7001's entry, because the top-level "running"
             // is followed by null. The 9 characters replaced are exactly "running" with its
             // quotes, so ", "processId"" stays and 7001 reads as hung.
             document.replace(document.find("\"running\", \"processId\""), 9, "\"hung\"");
             f.stateFile = ParseStateFile(document);
         },
         1},
        {"a listed port whose kernel waits for its restart",
         [](StatusFacts& f) { f.groupList->push_back("7002"); }, 1},
        {"list unreadable", [](StatusFacts& f) { f.groupList.reset(); }, 1},
        {"an unlisted kernel waiting for its restart besides", [](StatusFacts&) {}, 0},
        {"a waiting command", [](StatusFacts& f) { f.commandWaiting = true; }, 0},
        {"no event file", [](StatusFacts& f) { f.lastEvents.reset(); }, 0},
        {"an empty list", [](StatusFacts& f) { f.groupList->clear(); }, 0},
    };
    for (const Case& c : cases) {
        // A fresh baseline for each case keeps one case's change from leaking into the next.
        StatusFacts facts = Healthy();
        c.change(facts);
        EXPECT_EQ(ReportStatus(facts).exitCode, c.exitCode) << c.what;
    }
}

TEST(CtlStatus, TheHangLimitAndTheCloseTimeAreShownAsTheServiceWroteThem) {
    struct Case {
        const char* settings;
        const char* line;
    };
    // A zero hangSeconds and a missing one both give "not looked for". A zero closeSeconds prints
    // nothing, and only a nonzero one appends the close time.
    const Case cases[] = {
        {R"("hangSeconds": 60)", "settings: mail 0, restart 1, hung after 60 s\n"},
        {R"("hangSeconds": 0)", "settings: mail 0, restart 1, hung kernels not looked for\n"},
        {R"("hangSeconds": 60, "closeSeconds": 0)",
         "settings: mail 0, restart 1, hung after 60 s\n"},
        {R"("hangSeconds": 60, "closeSeconds": 15)",
         "settings: mail 0, restart 1, hung after 60 s, kernels given 15 s to close\n"},
        // Written by a service from before hung kernels were looked for.
        {R"("x": 0)", "settings: mail 0, restart 1, hung kernels not looked for\n"},
    };
    for (const Case& c : cases) {
        std::string document = StateDocument(1200);
        // The replaced text is 17 characters: "hangSeconds" with its quotes is 13, ": " is 2 and
        // 60 is 2. The substitute therefore lands inside the settings object, so a closeSeconds it
        // carries becomes a settings member.
        document.replace(document.find(R"("hangSeconds": 60)"), 17, c.settings);
        StatusFacts facts = Healthy();
        facts.stateFile = ParseStateFile(document);
        std::string text = ReportStatus(facts).text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

TEST(CtlStatus, AStateFileThatCannotBeTrustedIsSaidSoAndItsKernelsAreNotShownAsRunning) {
    struct Case {
        const char* what;
        ServiceFacts service;
        StateRead stateFile;
        const char* line;
        StateFileCondition condition;
    };
    // The two stale cases differ. One was written by process 999 while the service runs as 1200.
    // The other was written by 1200, but the service is now stopped with process 0.
    const Case cases[] = {
        {"missing", ServiceFacts{true, 4, 1200, ""}, StateRead{StateRead::kMissing, {}, "gone"},
         ": missing; the service has not written it (yet)\n", StateFileCondition::kMissing},
        {"an earlier run", ServiceFacts{true, 4, 1200, ""}, ParseStateFile(StateDocument(999)),
         ": stale: written by process 999, started 2025-12-31T23:00:00Z, not by the running "
         "service (process 1200)\n",
         StateFileCondition::kStale},
        {"the service stopped since", ServiceFacts{true, 1, 0, ""},
         ParseStateFile(StateDocument(1200)),
         ": stale: written by process 1200, started 2025-12-31T23:00:00Z, and the service does "
         "not run now\n",
         StateFileCondition::kStale},
        {"malformed", ServiceFacts{true, 4, 1200, ""}, ParseStateFile("[]"),
         ": malformed (the document is not an object)\n", StateFileCondition::kMalformed},
        {"unreadable", ServiceFacts{true, 4, 1200, ""},
         StateRead{StateRead::kUnreadable, {}, "Access is denied."},
         ": cannot be read (Access is denied.)\n", StateFileCondition::kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusFacts facts = Healthy();
        facts.service = c.service;
        facts.stateFile = c.stateFile;
        // ConditionOf classifies the file on its own, apart from the text.
        EXPECT_EQ(ConditionOf(facts), c.condition);
        std::string text = ReportStatus(facts).text;
        EXPECT_NE(text.find(std::string("state file ") + kStatePath + c.line), std::string::npos)
            << text;
        // Port 7001 is running in every one of these documents, yet it is shown as unknown. The
        // absent version line shows that nothing else from an untrusted file is printed either.
        EXPECT_NE(text.find("  port 7001: unknown (no current state file)\n"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("version:"), std::string::npos) << text;
    }
}

TEST(CtlStatus, ACommandWaitingOrRunningIsShown) {
    StatusFacts facts = Healthy();
    facts.commandWaiting = true;
    facts.waitingCommand = 3;
    // The second argument replaces the command object. With lastFinished null, no "last finished"
    // line may appear.
    facts.stateFile = ParseStateFile(StateDocument(
        1200,
        R"("running": {"code": 5, "name": "reload-settings", "takenAt": "2026-01-01T00:00:02Z",
                  "finishedAt": null, "outcome": null}, "lastFinished": null)"));
    std::string text = ReportStatus(facts).text;
    EXPECT_NE(text.find("Cmdbuffer.Dat: command 3 (clean-data) waiting\n"), std::string::npos);
    EXPECT_NE(text.find("running: command 5 (reload-settings), taken 2026-01-01T00:00:02Z\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("last finished"), std::string::npos);

    // The code 9 has no name. After reset the mailbox is still known to exist, but its byte is
    // not, which gives the "cannot be read" wording.
    facts.waitingCommand = 9;
    EXPECT_NE(ReportStatus(facts).text.find("Cmdbuffer.Dat: command 9 (names no command) waiting"),
              std::string::npos);
    facts.waitingCommand.reset();
    EXPECT_NE(ReportStatus(facts).text.find("a command is waiting (it cannot be read now)"),
              std::string::npos);
}

TEST(CtlStatusJson, IsOneDocumentWithTheServicesOwnStateInside) {
    StatusFacts facts = Healthy();
    facts.commandWaiting = true;
    facts.waitingCommand = 2;
    nlohmann::json document = nlohmann::json::parse(StatusJson(facts));
    EXPECT_EQ(document["service"]["state"], "running");
    EXPECT_EQ(document["service"]["processId"], 1200);
    EXPECT_TRUE(document["service"]["error"].is_null());
    EXPECT_EQ(document["stateFile"]["condition"], "current");
    EXPECT_EQ(document["stateFile"]["path"], kStatePath);
    // Under "state" the service's document is carried as it was written: index 1 is port 7002 with
    // its delay of 20.
    EXPECT_EQ(document["state"]["kernels"][1]["restartDelaySeconds"], 20);
    EXPECT_EQ(document["state"]["commandsTotal"]["restart-kernels"], 2);
    // The list's texts come out as numbers, so "7001" becomes 7001.
    EXPECT_EQ(document["groupList"]["ports"], nlohmann::json::array({7001}));
    EXPECT_EQ(document["commandWaiting"]["name"], "restart-kernels");
    EXPECT_EQ(document["lastEvents"], nlohmann::json::array({"e1"}));
    // The exit code is the same one ReportStatus gives: a waiting command does not raise it.
    EXPECT_EQ(document["exitCode"], 0);
}

TEST(CtlStatusJson, MissingFactsAreNullsAndSystemTextsStayValidJson) {
    StatusFacts facts = Healthy();
    facts.service = ServiceFacts{};
    facts.service.error = "Zugriff verweigert \xE4"; // an ANSI byte that is no UTF-8
    facts.stateFile = StateRead{StateRead::kMissing, {}, "not found"};
    facts.groupList.reset();
    facts.groupListError = "gone";
    facts.lastEvents.reset();
    nlohmann::json document;
    ASSERT_NO_THROW(document = nlohmann::json::parse(StatusJson(facts)));
    EXPECT_TRUE(document["service"]["state"].is_null());
    EXPECT_TRUE(document["service"]["installed"].is_null());
    // The stray byte comes back as the three bytes EF BF BD, so the document still parses instead
    // of throwing.
    EXPECT_EQ(document["service"]["error"], "Zugriff verweigert \xEF\xBF\xBD");
    EXPECT_EQ(document["stateFile"]["condition"], "missing");
    // A missing state file gives a null "state", and commandWaiting is null when no command is
    // waiting.
    EXPECT_TRUE(document["state"].is_null());
    EXPECT_TRUE(document["groupList"]["ports"].is_null());
    EXPECT_EQ(document["groupList"]["error"], "gone");
    EXPECT_TRUE(document["commandWaiting"].is_null());
    EXPECT_TRUE(document["lastEvents"].is_null());
    EXPECT_EQ(document["exitCode"], 1);
}

} // namespace
} // namespace palvex::ctl
