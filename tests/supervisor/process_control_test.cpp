// Finding processes by image name and ending them, on the model's process
// table: the suffix rule, the modes, the binding of the snapshot functions,
// and processes that cannot be opened.
#include "supervisor/process_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_errors.h"
#include "model/model_processes.h"

namespace palvex::supervisor {
namespace {

using model::ModelProcesses;

// The name must end the image name, with case kept. An image ending in "*32" has that ending
// removed first, but "*3" and a trailing blank are not removed. Four images match here.
TEST(KillProcessesByName, MatchesTheNameAsACaseSensitiveSuffixWithoutATrailingStar32) {
    struct Case {
        std::string image;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"DEVEVODIREdi.exe", true},
        {"OldDEVEVODIREdi.exe", true},
        {"DEVEVODIREdi.exe*32", true},
        {"XDEVEVODIREdi.exe*32", true},
        {"devevodiredi.exe", false},
        {"DEVEVODIREdi.EXE", false},
        {"EVEVODIREdi.exe", false},
        {"DEVEVODIREdi.exe ", false},
        {"DEVEVODIREdi.exe*3", false},
        {"PalvexNotify.exe", false},
        {"", false},
    };
    ModelProcesses processes;
    std::vector<platform::Dword> ids;
    for (const Case& c : cases) {
        ids.push_back(processes.AddProcess(c.image));
    }
    model::ModelErrors errors;
    ProcessControl control(processes, errors);

    EXPECT_EQ(control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch), 4);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(processes.IsRunning(ids[i]), !cases[i].ends) << "image " << cases[i].image;
    }
    // Every process handle opened during the walk has been closed again.
    EXPECT_EQ(processes.OpenHandles(), 0u);
}

// The return value counts matches, not terminations. In this table, mode 1 ends all three, mode 2
// ends only the first and reports 1, and modes 0, 3 and -1 report all three but end none.
TEST(KillProcessesByName, ModeDecidesHowManyOfTheMatchesEnd) {
    struct Case {
        std::int32_t mode;
        std::int32_t found;
        std::size_t ended;
    };
    for (const Case& c :
         {Case{1, 3, 3}, Case{2, 1, 1}, Case{0, 3, 0}, Case{3, 3, 0}, Case{-1, 3, 0}}) {
        ModelProcesses processes;
        platform::Dword first = processes.AddProcess("PalvexNotify.exe");
        processes.AddProcess("Other.exe");
        processes.AddProcess("PalvexNotify.exe");
        processes.AddProcess("PalvexNotify.exe");
        model::ModelErrors errors;
        ProcessControl control(processes, errors);

        EXPECT_EQ(control.KillProcessesByName("PalvexNotify.exe", c.mode), c.found)
            << "mode " << c.mode;
        EXPECT_EQ(processes.Terminated().size(), c.ended) << "mode " << c.mode;
        if (c.mode == kKillFirstMatch) {
            EXPECT_EQ(processes.Terminated(), std::vector<platform::Dword>{first});
        }
        EXPECT_EQ(processes.OpenHandles(), 0u);
    }
}

// A match that cannot be opened is still counted, stays running, and does not stop the walk.
TEST(KillProcessesByName, AProcessThatCannotBeOpenedStillCountsAndTheWalkGoesOn) {
    ModelProcesses processes;
    platform::Dword refused = processes.AddProcess("DEVEVODIREdi.exe");
    platform::Dword next = processes.AddProcess("DEVEVODIREdi.exe");
    processes.RefuseOpen(refused);
    model::ModelErrors errors;
    ProcessControl control(processes, errors);

    EXPECT_EQ(control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch), 2);

    EXPECT_TRUE(processes.IsRunning(refused));
    EXPECT_FALSE(processes.IsRunning(next));
    EXPECT_EQ(processes.OpenHandles(), 0u);
}

// The id is taken over between the snapshot and the open. That process is still counted but is not
// ended, even when it has the same image name, so the name alone does not decide.
TEST(KillProcessesByName, LeavesAloneAProcessThatTookOverAFoundIdentifier) {
    // Another program, or a kernel started by someone else after the snapshot.
    for (const char* newcomer : {"notepad.exe", "DEVEVODIREdi.exe"}) {
        ModelProcesses processes;
        platform::Dword first = processes.AddProcess("DEVEVODIREdi.exe");
        platform::Dword reused = processes.AddProcess("DEVEVODIREdi.exe");
        platform::Dword last = processes.AddProcess("DEVEVODIREdi.exe");
        processes.ReuseIdBeforeOpen(reused, newcomer);
        model::ModelErrors errors;
        ProcessControl control(processes, errors);

        EXPECT_EQ(control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch), 3) << newcomer;

        EXPECT_EQ(processes.Terminated(), (std::vector<platform::Dword>{first, last})) << newcomer;
        EXPECT_TRUE(processes.IsRunning(reused)) << newcomer;
        EXPECT_EQ(processes.OpenHandles(), 0u) << newcomer;
    }
}

// Any of these leaves no snapshot, so nothing is found or ended and no handle stays open.
TEST(KillProcessesByName, FindsNothingWhenTheSnapshotCannotBeHad) {
    struct Case {
        const char* what;
        void (*arrange)(ModelProcesses&);
    };
    const Case cases[] = {
        {"kernel32 not loaded", [](ModelProcesses& p) { p.SetKernel32Loaded(false); }},
        {"no CreateToolhelp32Snapshot",
         [](ModelProcesses& p) { p.RemoveEntryPoint("CreateToolhelp32Snapshot"); }},
        {"no Process32First", [](ModelProcesses& p) { p.RemoveEntryPoint("Process32First"); }},
        {"snapshot refused", [](ModelProcesses& p) { p.FailSnapshots(true); }},
    };
    for (const Case& c : cases) {
        ModelProcesses processes;
        platform::Dword kernel = processes.AddProcess("DEVEVODIREdi.exe");
        c.arrange(processes);
        model::ModelErrors errors;
        ProcessControl control(processes, errors);

        EXPECT_EQ(control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch), 0) << c.what;
        EXPECT_TRUE(processes.IsRunning(kernel)) << c.what;
        EXPECT_EQ(processes.OpenHandles(), 0u) << c.what;
    }
}

// Binding succeeds without Process32Next, but the walk then stops after the first entry.
TEST(KillProcessesByName, WithoutProcess32NextOnlyTheFirstEntryIsSeen) {
    ModelProcesses processes;
    platform::Dword first = processes.AddProcess("DEVEVODIREdi.exe");
    platform::Dword second = processes.AddProcess("DEVEVODIREdi.exe");
    processes.RemoveEntryPoint("Process32Next");
    model::ModelErrors errors;
    ProcessControl control(processes, errors);

    EXPECT_TRUE(control.BindProcessSnapshot());
    EXPECT_EQ(control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch), 1);
    EXPECT_FALSE(processes.IsRunning(first));
    EXPECT_TRUE(processes.IsRunning(second));
}

// While the module is not loaded, each bind asks for it again and never looks up a function. Once
// it loads, one bind looks up three entry points, and later kills reuse them without further
// lookups.
TEST(BindProcessSnapshot, LooksTheEntryPointsUpOnceAndAsksAgainForAMissingModule) {
    ModelProcesses processes;
    processes.SetKernel32Loaded(false);
    model::ModelErrors errors;
    ProcessControl control(processes, errors);

    EXPECT_FALSE(control.BindProcessSnapshot());
    EXPECT_FALSE(control.BindProcessSnapshot());
    EXPECT_EQ(processes.Calls("GetModuleHandleA"), 2u);
    EXPECT_EQ(processes.Calls("GetProcAddress"), 0u);

    processes.SetKernel32Loaded(true);
    EXPECT_TRUE(control.BindProcessSnapshot());
    control.KillProcessesByName("DEVEVODIREdi.exe", kKillEveryMatch);
    control.KillProcessesByName("PalvexNotify.exe", kKillEveryMatch);
    EXPECT_EQ(processes.Calls("GetModuleHandleA"), 3u);
    EXPECT_EQ(processes.Calls("GetProcAddress"), 3u);
}

// The first bind still makes three lookups. The failed binding is remembered, so a second bind
// makes no call at all.
TEST(BindProcessSnapshot, AMissingSnapshotFunctionIsNotLookedUpAgain) {
    ModelProcesses processes;
    processes.RemoveEntryPoint("CreateToolhelp32Snapshot");
    model::ModelErrors errors;
    ProcessControl control(processes, errors);

    EXPECT_FALSE(control.BindProcessSnapshot());
    EXPECT_FALSE(control.BindProcessSnapshot());
    EXPECT_EQ(processes.Calls("GetModuleHandleA"), 1u);
    EXPECT_EQ(processes.Calls("GetProcAddress"), 3u);
}

} // namespace
} // namespace palvex::supervisor
