// The shared folder's watch as the ticks use it: an idle tick makes no file
// call, any change in the folder (one made between a look and the next wait
// included) brings the steps back to their files, and where notifications
// cannot be had every tick looks, as without a watch.
#include <gtest/gtest.h>

#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using FolderWatching = SupervisorTest;

// Calls of the files, registry, text and thread parts that `run` makes,
// but for the kernel look's (its processes, and the time it asks for).
template <typename Run> std::size_t CallsOf(Machine& machine, Run run, std::string* breakdown) {
    machine.counting().counter.Reset();
    run();
    breakdown->clear();
    std::size_t total = 0;
    for (const auto& [call, count] : machine.counting().counter.ByName()) {
        *breakdown += call + " " + std::to_string(count) + "; ";
        total += call == "GetTickCount" ? 0 : count;
    }
    return total;
}

std::size_t OpensByName(const CallCounter& counter) {
    auto found = counter.ByName().find("NtCreateFile");
    return found == counter.ByName().end() ? 0 : found->second;
}

TEST_F(FolderWatching, AnIdleHourOfTicksMakesNoCallBeyondTheKernelLook) {
    model().files.MakeFolders(kSharedFolder);
    Put("GroupList.txt", "7001\r\n");
    RunPastStartUp();
    Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\n");
    Tick();
    ASSERT_TRUE(service().SharedFolderWatch().Watching());
    ASSERT_EQ(RunningNamed("DEVEVODIREdi.exe"), 1u);

    std::string breakdown;
    std::size_t processCallsBefore = model().processes.TotalCalls();
    std::size_t calls = CallsOf(
        *this, [&] { Ticks(3600); }, &breakdown);

    EXPECT_EQ(calls, 0u) << breakdown;
    // The kernel is still looked at on every tick.
    EXPECT_GE(model().processes.TotalCalls() - processCallsBefore, 3600u);
    EXPECT_EQ(service().TickCount(), 3604u);
}

TEST_F(FolderWatching, EachChangeBringsBothStepsBackToTheirFilesOnce) {
    RunPastStartUp();
    Tick();
    std::string breakdown;
    struct Change {
        const char* what;
        std::function<void(Machine&)> make;
    };
    for (const Change& change : {
             Change{"a new event file", [](Machine& m) { m.Put("LastEvent.Txt", "e1\r\n"); }},
             Change{"a line appended to it",
                    [](Machine& m) { m.Put("LastEvent.Txt", "e1\r\ne2\r\n"); }},
             Change{"the same bytes rewritten",
                    [](Machine& m) { m.Put("LastEvent.Txt", "e1\r\ne2\r\n"); }},
             Change{"an unrelated file", [](Machine& m) { m.Put("Other.txt", "x"); }},
             Change{"a file removed",
                    [](Machine& m) { m.model().files.DeleteFileA(Machine::Shared("Other.txt")); }},
         }) {
        change.make(*this);
        CallsOf(
            *this, [&] { Tick(); }, &breakdown);
        EXPECT_EQ(OpensByName(counting().counter), 2u) << change.what << ": " << breakdown;
        EXPECT_EQ(CallsOf(
                      *this, [&] { Tick(); }, &breakdown),
                  0u)
            << change.what << ": " << breakdown;
    }
}

TEST_F(FolderWatching, ACommandLeftRightAfterTheMailboxLookIsTakenOnTheNextTick) {
    RunPastStartUp();
    Tick();
    // Another program leaves its command just after the tick found no mailbox,
    // before the tick has ended and anything waits for the folder again.
    // The tick opens the event file (there is none), then looks for the mailbox.
    int opens = 0;
    bool left = false;
    counting().files.afterCall = [&](const char* call) {
        if (std::string(call) == "NtCreateFile" && ++opens == 2) {
            left = true;
            model().files.WriteWholeFile(Shared("Cmdbuffer.Dat"), "\x05");
        }
    };
    Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
    Tick();
    counting().files.afterCall = nullptr;
    ASSERT_TRUE(left);
    ASSERT_TRUE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_TRUE(model().threads.IsEventSet(service().SharedFolderWatch().Event()));

    Tick();
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_EQ(service().RestartEnabled(), 1);
}

TEST_F(FolderWatching, AnEventFileLeftLongIsTrimmedTickByTickWithoutFurtherChanges) {
    RunPastStartUp();
    Tick();
    Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\ne5\r\n");
    Ticks(2);
    EXPECT_EQ(Get("LastEvent.Txt"), "e3\r\ne4\r\ne5\r\n");
    std::string breakdown;
    Tick();
    EXPECT_EQ(CallsOf(
                  *this, [&] { Ticks(10); }, &breakdown),
              0u)
        << breakdown;
}

TEST_F(FolderWatching, ANewLastLineStartsTheNotifierOnTheNextTick) {
    model().files.MakeFolders(kSharedFolder);
    Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
    RunPastStartUp();
    Put("LastEvent.Txt", "e1\r\n");
    Ticks(5);
    std::size_t before = Started().size();
    Put("LastEvent.Txt", "e1\r\ne2\r\n");
    Tick();
    ASSERT_EQ(Started().size(), before + 1);
    EXPECT_EQ(Started().back(), Notifier("1"));
}

// Where notifications cannot be had, every tick looks at both files, as
// without a watch, and what they hold is still taken.
TEST_F(FolderWatching, WithoutNotificationsEveryTickLooks) {
    struct Case {
        const char* name;
        std::function<void(Machine&)> before;
        std::function<void(Machine&)> after;
    };
    for (const Case& c : {
             Case{"the folder is on another machine",
                  [](Machine& m) { m.model().files.SetDriveType('C', platform::kDriveRemote); },
                  nullptr},
             Case{"the folder cannot be opened again",
                  [](Machine& m) {
                      // The first open by name is the watch's.
                      m.model().files.FailCall(
                          "NtCreateFile",
                          static_cast<platform::Dword>(platform::kStatusAccessDenied), 0, 1);
                  },
                  nullptr},
             Case{"the call is refused",
                  [](Machine& m) { m.model().files.FailCall("ReadDirectoryChangesW", 1); },
                  nullptr},
             Case{"a report overflows", nullptr,
                  [](Machine& m) {
                      m.model().files.OverflowNextNotification();
                      m.Put("Other.txt", "x");
                  }},
             Case{"a report cannot be taken", nullptr,
                  [](Machine& m) {
                      m.model().files.FailCall("GetOverlappedResult", 6);
                      m.Put("Other.txt", "x");
                  }},
             Case{"the call is refused again after a report", nullptr,
                  [](Machine& m) {
                      m.model().files.FailCall("ReadDirectoryChangesW", 1);
                      m.Put("Other.txt", "x");
                  }},
         }) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.model().files.MakeFolders(kSharedFolder);
        if (c.before) {
            c.before(machine);
        }
        machine.RunPastStartUp();
        if (c.after) {
            c.after(machine);
        }
        machine.Tick();
        EXPECT_FALSE(machine.service().SharedFolderWatch().Watching());
        EXPECT_EQ(machine.model().files.PendingNotifications(), 0u);

        std::string breakdown;
        CallsOf(
            machine, [&] { machine.Ticks(10); }, &breakdown);
        EXPECT_EQ(OpensByName(machine.counting().counter), 20u) << breakdown;
        machine.Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
        machine.PostCommand(5);
        machine.Tick();
        EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());
        EXPECT_EQ(machine.service().RestartEnabled(), 1);
    }
}

TEST_F(FolderWatching, TheWatchEndsWithTheServiceLeavingNoHandleOrPendingCall) {
    RunPastStartUp();
    ASSERT_TRUE(service().SharedFolderWatch().Watching());
    EXPECT_EQ(model().files.PendingNotifications(), 1u);
    EndService();
    EXPECT_EQ(model().files.PendingNotifications(), 0u);
    EXPECT_EQ(model().files.OpenHandleCount(), 0u);
}

} // namespace
} // namespace palvex::supervisor::testing
