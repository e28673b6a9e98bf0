// The shared folder held open while the service runs: every file and folder
// in it is reached through that handle, so a local user who swaps the folder
// for a junction (at any moment) steers nothing elsewhere and stops no
// kernel; nobody can delete, rename or move the folder meanwhile; and a folder
// that cannot be held fails the set-up until it can.
#include <gtest/gtest.h>

#include "event_text.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/failures.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

const std::string kFolderPath =
    std::string(kSharedFolder).substr(0, std::string(kSharedFolder).size() - 1);
constexpr const char* kVictim = "C:\\Victim";

// Every entry below `root`, with its attributes and, for a file, its bytes.
std::map<std::string, std::pair<Dword, std::string>> Snapshot(const model::ModelFiles& files,
                                                              const std::string& root) {
    std::map<std::string, std::pair<Dword, std::string>> entries;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        for (const std::string& name : files.ListFolder(folder)) {
            std::string path = folder + "\\" + name;
            std::optional<std::string> bytes = files.ReadWholeFile(path);
            Dword attributes = const_cast<model::ModelFiles&>(files).GetFileAttributesA(path);
            entries[path] = {attributes, bytes.value_or("<folder>")};
            if (!bytes) {
                folders.push_back(path);
            }
        }
    }
    return entries;
}

// What another local user prepared elsewhere: the files and port folders of
// a shared folder, with a list, a command and settings of its own.
void ArrangeVictim(Machine& machine) {
    model::ModelFiles& files = machine.model().files;
    ASSERT_TRUE(files.MakeFolders("C:\\Victim\\7002\\config"));
    ASSERT_TRUE(files.MakeFolders("C:\\Victim\\7003"));
    const std::pair<const char*, const char*> planted[] = {
        {"C:\\Victim\\7002\\config\\precious.dat", "precious"},
        {"C:\\Victim\\7003\\data.dat", "data"},
        {"C:\\Victim\\LastEvent.Txt", "v1\r\nv2\r\nv3\r\nv4\r\nv5\r\n"},
        {"C:\\Victim\\Cmdbuffer.Dat", "\x03"},
        {"C:\\Victim\\GroupList.txt", "7005\r\n"},
        {"C:\\Victim\\PalvexManager.ini", "[Email]\r\nEnable=1\r\n[Kernels]\r\nRestart=1\r\n"},
    };
    for (const auto& [path, bytes] : planted) {
        ASSERT_TRUE(files.WriteWholeFile(path, bytes));
    }
    files.SetFileAttributesA("C:\\Victim\\7002\\config\\precious.dat",
                             platform::kFileAttributeReadOnly);
}

// Runs ticks whose failures are the test's to judge, not the run's.
void TryTicks(Machine& machine, int count) {
    for (int i = 0; i < count; ++i) {
        try {
            machine.Tick();
        } catch (const files::Exception&) {
        }
    }
}

struct Scenario {
    const char* name;
    // Brings the machine to the moment the swaps are tried in.
    std::function<void(Machine&)> arrange;
    // The ticks during which the folder is swapped.
    int ticks;
};

void RunPastStartUpWithTwoKernels(Machine& machine) {
    ASSERT_TRUE(machine.model().files.MakeFolders(kSharedFolder));
    machine.Put("GroupList.txt", "7001\r\n7002\r\n");
    machine.Put("PalvexManager.ini", "[Email]\r\nEnable=0\r\n");
    machine.RunPastStartUp();
    ASSERT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 2u);
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> scenarios = {
        {"set-up and the first three ticks",
         [](Machine& machine) {
             ASSERT_TRUE(machine.model().files.MakeFolders(kSharedFolder));
             machine.Put("GroupList.txt", "7001\r\n7002\r\n");
             machine.Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\n");
         },
         3},
        {"a tick that trims the event file",
         [](Machine& machine) {
             RunPastStartUpWithTwoKernels(machine);
             machine.Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\ne5\r\n");
         },
         1},
    };
    for (int command = 1; command <= 5; ++command) {
        scenarios.push_back(
            {nullptr,
             [command](Machine& machine) {
                 RunPastStartUpWithTwoKernels(machine);
                 ASSERT_TRUE(machine.model().files.MakeFolders(Machine::Shared("7003\\sub")));
                 machine.Put("7003\\sub\\data.dat", "mine");
                 machine.PostCommand(static_cast<std::uint8_t>(command));
             },
             1});
    }
    return scenarios;
}

// The probe that found the fault: the shared folder swapped for a junction
// to another folder between any two calls of a tick (a call that is not a
// file call changes nothing the swap could race with, so the points between
// file calls are all there are). Whenever it happens, nothing there is
// created, trimmed, read as a command, list or setting, or removed, and the
// service does exactly what it does without the swap: the same kernels
// started and running, the same settings.
TEST(HeldSharedFolder, ASwapForAJunctionBetweenAnyTwoCallsSteersNothingElsewhere) {
    std::vector<Scenario> scenarios = Scenarios();
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
        const Scenario& scenario = scenarios[s];
        std::string name =
            scenario.name != nullptr ? scenario.name : "command " + std::to_string(s - 1);
        SCOPED_TRACE(name);

        std::size_t calls = 0;
        std::vector<std::string> startedUnswapped;
        std::size_t runningUnswapped = 0;
        std::uint8_t mailUnswapped = 0;
        {
            Machine dryRun;
            ArrangeVictim(dryRun);
            scenario.arrange(dryRun);
            std::size_t startsBefore = dryRun.Started().size();
            dryRun.counting().files.afterCall = [&](const char*) { ++calls; };
            TryTicks(dryRun, scenario.ticks);
            dryRun.counting().files.afterCall = nullptr;
            startedUnswapped = dryRun.Started();
            startedUnswapped.erase(startedUnswapped.begin(),
                                   startedUnswapped.begin() + static_cast<long>(startsBefore));
            runningUnswapped = dryRun.RunningNamed("DEVEVODIREdi.exe");
            mailUnswapped = dryRun.service().MailEnabled();
            ASSERT_TRUE(dryRun.service().SetupDone());
        }
        ASSERT_GT(calls, 5u);

        for (std::size_t swapAfter = 0; swapAfter <= calls; ++swapAfter) {
            SCOPED_TRACE("swapped after call " + std::to_string(swapAfter));
            Machine machine;
            ArrangeVictim(machine);
            scenario.arrange(machine);
            model::ModelFiles& files = machine.model().files;
            auto before = Snapshot(files, kVictim);
            std::size_t startsBefore = machine.Started().size();
            auto swap = [&] { ASSERT_TRUE(files.SwapForJunction(kFolderPath, kVictim)); };
            if (swapAfter == 0) {
                swap();
            }
            std::size_t made = 0;
            machine.counting().files.afterCall = [&](const char*) {
                if (++made == swapAfter) {
                    swap();
                }
            };
            TryTicks(machine, scenario.ticks + 1);
            machine.counting().files.afterCall = nullptr;

            EXPECT_EQ(Snapshot(files, kVictim), before);
            std::vector<std::string> started = machine.Started();
            started.erase(started.begin(), started.begin() + static_cast<long>(startsBefore));
            if (machine.service().SetupDone()) {
                EXPECT_EQ(started, startedUnswapped);
                EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), runningUnswapped);
                EXPECT_EQ(machine.service().MailEnabled(), mailUnswapped);
            } else {
                // Swapped before the set-up held the folder: it refuses the link, every tick.
                EXPECT_TRUE(started.empty());
            }
            EXPECT_EQ(files.OpenHandleCount(), machine.HeldHandles());
        }
    }
}

// A swap that once made every tick fail before the kernels were looked at:
// now the kernels are looked after as before, and their restarts go on.
TEST(HeldSharedFolder, KernelsAreStillLookedAfterWhenTheFolderIsSwappedForALink) {
    Machine machine;
    ASSERT_TRUE(machine.model().files.MakeFolders(kSharedFolder));
    ASSERT_TRUE(machine.model().files.MakeFolders(kVictim));
    machine.Put("GroupList.txt", "7001\r\n");
    machine.Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
    machine.RunPastStartUp();
    ASSERT_EQ(machine.service().RestartEnabled(), 1);
    ASSERT_TRUE(machine.model().files.SwapForJunction(kFolderPath, kVictim));

    Dword kernel = machine.service().Kernels().Kernels().at(0).processId;
    machine.model().processes.EndProcess(kernel, 7);
    std::size_t events = machine.model().eventLog.Events().size();
    machine.Tick();
    ASSERT_EQ(machine.model().eventLog.Events().size(), events + 1);
    EXPECT_NE(ShownEventText(machine.model().eventLog.Events().back()).find("7001"),
              std::string::npos);
    machine.model().threads.Advance(1000);
    machine.Tick();
    EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 1u);
    EXPECT_TRUE(machine.model().files.ListFolder(kVictim).empty());
}

// While the service runs, the folder cannot be deleted, renamed or moved
// (each needs delete access, which the service's handle does not share);
// others still read and write in it.
TEST(HeldSharedFolder, NobodyCanDeleteRenameOrMoveTheFolderWhileTheServiceRuns) {
    Machine machine;
    machine.RunPastStartUp();
    model::ModelFiles& files = machine.model().files;
    const Dword shareAll =
        platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete;
    const Dword asItIs = platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint;

    EXPECT_EQ(files.CreateFileA(kFolderPath, platform::kDelete, shareAll, platform::kOpenExisting,
                                asItIs),
              platform::kInvalidHandleValue);
    EXPECT_EQ(machine.model().errors.GetLastError(), platform::kErrorSharingViolation);
    EXPECT_FALSE(files.RemoveDirectoryA(kFolderPath));
    EXPECT_EQ(machine.model().errors.GetLastError(), platform::kErrorSharingViolation);

    Dword reader = files.CreateFileA(kFolderPath, platform::kFileListDirectory, shareAll,
                                     platform::kOpenExisting, asItIs);
    EXPECT_NE(reader, platform::kInvalidHandleValue);
    files.CloseHandle(reader);
    Dword writer = files.OpenAsOtherProgram(Machine::Shared("GroupList.txt"),
                                            platform::kGenericWrite, platform::kFileShareRead);
    EXPECT_NE(writer, platform::kInvalidHandleValue);
    files.CloseAsOtherProgram(writer);
}

// A folder that cannot be held (another program has it open without sharing,
// or its handle cannot be checked) fails the set-up with the event of a
// refused shared folder, naming the folder and the system's reason; nothing
// is created in it, and the next tick tries again.
TEST(HeldSharedFolder, AFolderThatCannotBeHeldFailsTheTickAndTheNextTickTriesAgain) {
    struct Case {
        const char* name;
        std::function<std::function<void()>(model::ModelFiles&)> hinder;
        const char* reason;
    };
    const Case cases[] = {
        {"held by another program without sharing",
         [](model::ModelFiles& files) -> std::function<void()> {
             Dword other =
                 files.CreateFileA(kFolderPath, platform::kFileListDirectory, 0,
                                   platform::kOpenExisting, platform::kFileFlagBackupSemantics);
             return [&files, other] { files.CloseHandle(other); };
         },
         "Sharing violation (error 32)"},
        {"its handle cannot be checked",
         [](model::ModelFiles& files) -> std::function<void()> {
             files.FailCall("GetFileInformationByHandleEx", platform::kErrorAccessDenied);
             return [] {};
         },
         "Access denied (error 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        model::ModelFiles& files = machine.model().files;
        ASSERT_TRUE(files.MakeFolders(kSharedFolder));
        std::function<void()> release = c.hinder(files);

        service::EventEntry refused = machine.FailingTickEvent();
        EXPECT_EQ(refused.id, service::kEventSharedFolderRefused);
        EXPECT_EQ(refused.type, platform::kEventLogErrorType);
        EXPECT_EQ(refused.strings, (std::vector<std::string>{kSharedFolder, c.reason}));
        EXPECT_FALSE(machine.service().SetupDone());
        EXPECT_TRUE(files.ListFolder(kFolderPath).empty());

        release();
        machine.Tick();
        EXPECT_TRUE(machine.service().SetupDone());
        EXPECT_EQ(files.ListFolder(kFolderPath),
                  (std::vector<std::string>{"GroupList.txt", "GroupName.txt"}));
        EXPECT_EQ(files.OpenHandleCount(), machine.HeldHandles());
    }
}

} // namespace
} // namespace palvex::supervisor::testing
