// The tick as a whole: the order of its steps, the third tick's kernel start
// and settings read, failures that end a tick, and what a steady-state tick
// costs in calls across the boundary.
#include <gtest/gtest.h>

#include <new>

#include "files/failures.h"
#include "forwarding_process_api.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using TickCycle = SupervisorTest;

TEST_F(TickCycle, OnlyTheThirdTickStartsKernelsAndReadsTheSettings) {
    Tick();
    Put("GroupList.txt", "7001\r\n");
    Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");

    Tick();
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(service().MailEnabled(), 0);

    Tick();
    EXPECT_EQ(Started(), std::vector<std::string>{Kernel("7001")});
    EXPECT_EQ(service().MailEnabled(), 1);

    Ticks(3);
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_EQ(service().TickCount(), 6u);
}

TEST_F(TickCycle, AFailingSetUpIsRepeatedWholeAndLateSuccessNeverStartsKernels) {
    model().registry.SetText(platform::kHkeyLocalMachine, kDesktopKey, "Common Desktop",
                             "D:\\Missing\\Desktop");
    for (int tick = 1; tick <= 3; ++tick) {
        try {
            Tick();
            ADD_FAILURE() << "tick " << tick << " went through a missing parent folder";
        } catch (const files::EInOutError& failure) {
            EXPECT_EQ(failure.ErrorCode(), 3);
            EXPECT_EQ(failure.Message(), "Invalid filename");
        }
        EXPECT_FALSE(service().SetupDone());
        EXPECT_EQ(service().TickCount(), static_cast<std::uint32_t>(tick));
    }
    ASSERT_TRUE(model().files.MakeFolders("D:\\Missing\\PalvexProManager"));
    ASSERT_TRUE(
        model().files.WriteWholeFile("D:\\Missing\\PalvexProManager\\GroupList.txt", "7001\r\n"));

    Ticks(2);
    EXPECT_TRUE(service().SetupDone());
    EXPECT_EQ(service().SharedFolder(), "D:\\Missing\\PalvexProManager\\");
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(model().registry.OpenKeyCount(), 0u);
}

TEST_F(TickCycle, AThirdTickWhoseEventWatcherFailsStartsNoKernelsInThatRun) {
    Ticks(2);
    Put("GroupList.txt", "7001\r\n");
    Put("LastEvent.Txt", "a\r\n");
    platform::Handle writer = model().files.OpenAsOtherProgram(
        Shared("LastEvent.Txt"), platform::kGenericWrite, platform::kFileShareRead);
    PostCommand(1);

    EXPECT_EQ(FailingTick<files::EFOpenError>(), "Cannot open file " + Shared("LastEvent.Txt"));
    EXPECT_TRUE(Get("Cmdbuffer.Dat").has_value());

    model().files.CloseAsOtherProgram(writer);
    Ticks(3);
    EXPECT_TRUE(Started().empty());
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

TEST_F(TickCycle, ACommandFiveOnTheFirstTickLetsTheSecondTickStartTheNotifier) {
    model().files.MakeFolders(kSharedFolder);
    Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
    Put("LastEvent.Txt", "old\r\n");
    PostCommand(5);
    Tick();
    EXPECT_EQ(service().MailEnabled(), 1);
    EXPECT_TRUE(Started().empty());

    Put("LastEvent.Txt", "old\r\nnew\r\n");
    Tick();
    EXPECT_EQ(Started(), std::vector<std::string>{Notifier("1")});
}

TEST_F(TickCycle, WithoutADesktopValueTheSharedFolderIsRelativeToTheCurrentFolder) {
    platform::RegKey key = 0;
    ASSERT_EQ(model().registry.RegOpenKeyExA(platform::kHkeyLocalMachine, kDesktopKey, 0,
                                             platform::kKeyAllAccess, &key),
              0);
    model().registry.RegDeleteValueA(key, "Common Desktop");
    model().registry.RegCloseKey(key);
    model().files.MakeFolders("E:\\Service");
    model().files.SetCurrentDirectory("E:\\Service");

    Tick();

    EXPECT_EQ(service().SharedFolder(), "PalvexProManager\\");
    EXPECT_EQ(model().files.ReadWholeFile("E:\\Service\\PalvexProManager\\GroupList.txt"), "");
}

// Files dated before 1980 or after 2107 (a zero time stamp, say) are seen by
// every step like any other file.
TEST_F(TickCycle, FilesOfAnyDateAreSeenByEveryStep) {
    RunPastStartUp();
    auto putDated = [&](const std::string& name, const std::string& bytes,
                        platform::FileTime date) {
        Put(name, bytes);
        ASSERT_TRUE(model().files.SetLastWriteTime(Shared(name), date));
    };
    putDated("GroupList.txt", "7001\r\n", platform::FileTime{0, 0});
    putDated("PalvexManager.ini", "[Email]\r\nEnable=1\r\n", model::MakeFileTime(1970, 1, 1));
    putDated("Cmdbuffer.Dat", "\x05", model::MakeFileTime(1970, 1, 1));
    Tick();
    EXPECT_EQ(service().MailEnabled(), 1);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());

    putDated("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\n", model::MakeFileTime(2110, 1, 1));
    putDated("Cmdbuffer.Dat", "\x02", platform::FileTime{0, 0});
    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "e2\r\ne3\r\ne4\r\n");
    EXPECT_EQ(service().LastEventLine(), "e4");
    EXPECT_EQ(Started(), (std::vector<std::string>{Notifier("1"), Kernel("7001")}));
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

// A shared folder that is a junction, made by a local user before the
// service first ran: every tick fails with the event of a refused shared
// folder, naming it, and nothing where it leads is created, trimmed, run or
// removed, until the folder is a real one again. (A folder swapped for a link once it is held:
// held_shared_folder_test.)
TEST_F(TickCycle, ASharedFolderThatIsALinkFailsEveryTickAndIsLeftAlone) {
    const std::string folder(kSharedFolder);
    const std::string link = folder.substr(0, folder.size() - 1);
    model::ModelFiles& files = model().files;
    ASSERT_TRUE(files.MakeFolders("C:\\Elsewhere\\7002"));
    const std::vector<std::pair<std::string, std::string>> elsewhere = {
        {"C:\\Elsewhere\\LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\ne5\r\n"},
        {"C:\\Elsewhere\\Cmdbuffer.Dat", "\x03"},
        {"C:\\Elsewhere\\7002\\data.dat", "d"},
    };
    for (const auto& [path, bytes] : elsewhere) {
        ASSERT_TRUE(files.WriteWholeFile(path, bytes));
    }
    ASSERT_TRUE(files.MakeReparsePoint(link, "C:\\Elsewhere"));
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");

    for (int tick = 0; tick < 4; ++tick) {
        service::EventEntry refused = FailingTickEvent();
        EXPECT_EQ(refused.id, service::kEventSharedFolderRefused);
        EXPECT_EQ(refused.strings,
                  (std::vector<std::string>{folder, "it is a link to another place"}));
        EXPECT_EQ(refused.Text(), "The shared folder " + folder +
                                      " cannot be used: it is a link to another place; nothing "
                                      "is done in it");
    }

    EXPECT_EQ(files.ListFolder("C:\\Elsewhere"),
              (std::vector<std::string>{"7002", "Cmdbuffer.Dat", "LastEvent.Txt"}));
    for (const auto& [path, bytes] : elsewhere) {
        EXPECT_EQ(files.ReadWholeFile(path), bytes) << path;
    }
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(files.OpenHandleCount(), 0u);

    ASSERT_TRUE(files.RemoveDirectoryA(link));
    ASSERT_TRUE(files.MakeFolders(link));
    Tick();
    EXPECT_TRUE(service().SetupDone());
    EXPECT_EQ(files.ListFolder("C:\\Elsewhere").size(), 3u);
}

// A tick that falls due while another waits (in a box's message loop, say)
// does nothing and does not count.
TEST_F(TickCycle, NoTickRunsInsideAnother) {
    RunPastStartUp();
    Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\ne5\r\n");
    int nested = 0;
    counting().files.afterCall = [&](const char* call) {
        if (std::string(call) == "ReadFile" && nested++ == 0) {
            Tick();
        }
    };
    Tick();
    counting().files.afterCall = nullptr;

    EXPECT_GE(nested, 1);
    EXPECT_EQ(service().TickCount(), 4u);
    EXPECT_EQ(Get("LastEvent.Txt"), "e2\r\ne3\r\ne4\r\ne5\r\n");
}

// A file of the shared folder that is a symbolic link is opened as the link
// itself: what it leads to is neither read nor rewritten.
TEST_F(TickCycle, AFileThatIsALinkIsNeverFollowed) {
    RunPastStartUp();
    const std::string lines = "a=1\r\nb=2\r\nc=3\r\nd=4\r\ne=5\r\n";
    ASSERT_TRUE(model().files.MakeFolders("C:\\Outside"));
    ASSERT_TRUE(model().files.WriteWholeFile("C:\\Outside\\system.ini", lines));
    ASSERT_TRUE(model().files.MakeReparsePoint(Shared("LastEvent.Txt"), "C:\\Outside\\system.ini",
                                               platform::kIoReparseTagSymlink));

    Ticks(3);

    EXPECT_EQ(model().files.ReadWholeFile("C:\\Outside\\system.ini"), lines);
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// A steady-state tick after the event file changed reads it (three lines)
// and finds no mailbox; one after nothing changed makes no file call at all,
// on the fifth tick as on the hundredth.
TEST_F(TickCycle, ASteadyStateTickMakesAFixedSmallNumberOfCalls) {
    RunPastStartUp();
    Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\n");
    std::string breakdown;
    auto callsOfOneTick = [&] {
        counting().counter.Reset();
        std::size_t before = counting().TotalCalls();
        Tick();
        breakdown.clear();
        for (const auto& [call, count] : counting().counter.ByName()) {
            breakdown += call + " " + std::to_string(count) + "; ";
        }
        return counting().TotalCalls() - before;
    };
    std::size_t fourth = callsOfOneTick();
    // The watch's report taken and the next asked for; one open of the event
    // file by name, position and size (four seeks and the size), one read,
    // one close, and one open that finds no mailbox.
    EXPECT_EQ(fourth, 11u) << breakdown;
    std::size_t fifth = callsOfOneTick();
    Ticks(94);
    std::size_t hundredth = callsOfOneTick();

    EXPECT_EQ(fifth, 0u) << breakdown;
    EXPECT_EQ(hundredth, 0u) << breakdown;
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
    RecordProperty("CallsPerSteadyTick", static_cast<int>(hundredth));
}

// Processes whose start runs out of memory while `starved` is set, as any step of a tick may.
class StarvedProcesses final : public test::ForwardingProcessApi {
public:
    using ForwardingProcessApi::ForwardingProcessApi;
    bool starved = false;

    bool CreateProcessA(char* commandLine, bool inheritHandles, platform::Dword creationFlags,
                        const platform::StartupInfo& startupInfo,
                        platform::ProcessInformation* information) override {
        if (starved) {
            throw std::bad_alloc();
        }
        return ForwardingProcessApi::CreateProcessA(commandLine, inheritHandles, creationFlags,
                                                    startupInfo, information);
    }
};

// A tick that runs out of memory ends with an event of its own (no text of the
// runtime's), which the state's last tick failure names as well; the next tick
// starts afresh.
TEST(TickOutOfMemory, EndsTheTickWithAnEventOfItsOwn) {
    Machine machine;
    StarvedProcesses processes(machine.model().processes);
    machine.UseProcesses(processes);
    machine.Ticks(2);
    machine.Put("GroupList.txt", "7001\r\n");

    processes.starved = true;
    service::EventEntry failure = machine.FailingTickEvent();
    EXPECT_EQ(failure.id, service::kEventTickOutOfMemory);
    EXPECT_EQ(failure.type, platform::kEventLogErrorType);
    EXPECT_TRUE(failure.strings.empty());
    EXPECT_EQ(failure.Text(), "A tick ran out of memory and ended; the next tick starts afresh");
    const ServiceState& state = machine.service().StateRecord();
    EXPECT_EQ(state.tickFailures, 1u);
    ASSERT_TRUE(state.lastTickFailure.has_value());
    EXPECT_EQ(state.lastTickFailure->text, failure.Text());

    processes.starved = false;
    machine.PostCommand(2);
    machine.Tick();
    EXPECT_EQ(machine.Started(), std::vector<std::string>{Machine::Kernel("7001")});
    machine.EndService();
}

} // namespace
} // namespace palvex::supervisor::testing
