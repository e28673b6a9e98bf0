// The status report: which kernel belongs to which listed port, what makes
// the exit code 1, and how missing facts are shown.
#include <gtest/gtest.h>

#include "ctl/ctl_status.h"

namespace palvex::ctl {
namespace {

StatusFacts Healthy() {
    StatusFacts facts;
    facts.service = ServiceFacts{true, 4, 1200, ""};
    facts.sharedFolder = "C:\\users\\Public\\PalvexProManager\\";
    facts.groupList = std::vector<std::string>{"7001", "7002"};
    facts.kernels = {KernelProcess{1300, 7002, ""}, KernelProcess{1304, 7001, ""}};
    facts.lastEvents = std::vector<std::string>{"e1", "e2"};
    return facts;
}

TEST(CtlStatus, AServiceThatRunsWithEveryKernelReportsEachAndExitsZero) {
    StatusReport report = ReportStatus(Healthy());
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.text, "service PalvexProManagerService: running (process 1200)\n"
                           "shared folder: C:\\users\\Public\\PalvexProManager\\\n"
                           "GroupList.txt: 2 ports\n"
                           "  port 7001: kernel running (process 1304)\n"
                           "  port 7002: kernel running (process 1300)\n"
                           "Cmdbuffer.Dat: no command waiting\n"
                           "LastEvent.Txt:\n"
                           "  e1\n"
                           "  e2\n");
}

TEST(CtlStatus, WhatMakesTheExitCodeOne) {
    struct Case {
        const char* what;
        void (*change)(StatusFacts&);
        int exitCode;
    };
    const Case cases[] = {
        {"paused", [](StatusFacts& f) { f.service.state = 7; }, 0},
        {"stopped", [](StatusFacts& f) { f.service.state = 1; }, 1},
        {"start pending", [](StatusFacts& f) { f.service.state = 2; }, 1},
        {"not installed", [](StatusFacts& f) { f.service = ServiceFacts{}; }, 1},
        {"unknown service", [](StatusFacts& f) { f.service.error = "Access denied"; }, 1},
        {"a port without kernel", [](StatusFacts& f) { f.groupList->push_back("7003"); }, 1},
        {"a kernel whose port is unknown",
         [](StatusFacts& f) {
             f.kernels[0] = KernelProcess{1300, std::nullopt, "x"};
         },
         1},
        {"list unreadable", [](StatusFacts& f) { f.groupList.reset(); }, 1},
        {"no process list", [](StatusFacts& f) { f.kernelsError = "x"; }, 1},
        {"an unlisted kernel besides",
         [](StatusFacts& f) {
             f.kernels.push_back(KernelProcess{1400, 7009, ""});
         },
         0},
        {"a waiting command", [](StatusFacts& f) { f.commandWaiting = true; }, 0},
        {"no event file", [](StatusFacts& f) { f.lastEvents.reset(); }, 0},
        {"an empty list", [](StatusFacts& f) { f.groupList->clear(); }, 0},
    };
    for (const Case& c : cases) {
        StatusFacts facts = Healthy();
        c.change(facts);
        EXPECT_EQ(ReportStatus(facts).exitCode, c.exitCode) << c.what;
    }
}

TEST(CtlStatus, MissingFactsAndOddKernelsAreShownWithTheirReasons) {
    StatusFacts facts = Healthy();
    facts.service = ServiceFacts{true, 1, 0, ""};
    facts.groupList = std::vector<std::string>{"7001", "", "0", "7001", "-3"};
    facts.kernels = {KernelProcess{10, std::nullopt, "Access denied"}, KernelProcess{11, 7001, ""},
                     KernelProcess{12, 7001, ""}, KernelProcess{13, 7005, ""}};
    facts.commandWaiting = true;
    facts.waitingCommand = 3;
    facts.lastEvents.reset();
    facts.lastEventsError = "File not found";
    EXPECT_EQ(ReportStatus(facts).text, "service PalvexProManagerService: stopped\n"
                                        "shared folder: C:\\users\\Public\\PalvexProManager\\\n"
                                        "GroupList.txt: 2 ports\n"
                                        "  port 7001: kernel running (processes 11, 12)\n"
                                        "  port 7000: no kernel\n"
                                        "  kernel process 10: port unknown (Access denied)\n"
                                        "  kernel process 13: port 7005, not listed\n"
                                        "Cmdbuffer.Dat: command 3 (clean-data) waiting\n"
                                        "LastEvent.Txt: cannot be read (File not found)\n");

    facts.waitingCommand = 9;
    EXPECT_NE(ReportStatus(facts).text.find("Cmdbuffer.Dat: command 9 (names no command) waiting"),
              std::string::npos);
    facts.waitingCommand.reset();
    EXPECT_NE(ReportStatus(facts).text.find("a command is waiting (it cannot be read now)"),
              std::string::npos);
}

TEST(CtlStatus, TheKernelsPortIsTheArgumentAfterItsProgram) {
    struct Case {
        std::string commandLine;
        std::optional<std::int32_t> port;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\Palvex\\DEVEVODIREdi.exe\" 7001", 7001},
        {"\"C:\\Program Files\\Palvex\\DEVEVODIREdi.exe\"  7002 ", 7002},
        {"C:\\Palvex\\DEVEVODIREdi.exe 7003", 7003},
        {"DEVEVODIREdi.exe\t-1", -1},
        {"\"C:\\Program Files\\Palvex\\DEVEVODIREdi.exe\"", std::nullopt},
        {"\"C:\\Program Files\\Palvex\\DEVEVODIREdi.exe\" ", std::nullopt},
        {"DEVEVODIREdi.exe seven", std::nullopt},
        {"DEVEVODIREdi.exe 70 01", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortOfCommandLine(c.commandLine), c.port) << c.commandLine;
    }
}

} // namespace
} // namespace palvex::ctl
