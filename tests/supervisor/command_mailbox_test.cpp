// The command mailbox: which command each first byte runs, files of any
// size, the command code carried from one file to the next, and files that
// cannot be read or commands that fail.
#include <gtest/gtest.h>

#include "event_text.h"

#include "files/failures.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using CommandMailbox = SupervisorTest;

// A machine past start-up with mail on, one kernel and one notifier running,
// and a settings file that would now switch mail off.
struct MailboxRun {
    bool kernelEnded = false;
    bool notifierEnded = false;
    std::vector<std::string> started;
    std::uint8_t mail = 0;
    bool fileLeft = true;
};

MailboxRun RunMailboxFile(const std::string& bytes) {
    Machine machine;
    machine.RunPastStartUp();
    machine.Put("GroupList.txt", "7001\r\n");
    machine.Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
    machine.PostCommand(5);
    machine.Tick();
    machine.Put("PalvexManager.ini", "[Email]\r\nEnable=0\r\n");
    platform::Dword kernel = machine.model().processes.AddProcess("DEVEVODIREdi.exe");
    platform::Dword notifier = machine.model().processes.AddProcess("PalvexNotify.exe");
    machine.Put("Cmdbuffer.Dat", bytes);

    machine.Tick();

    MailboxRun run;
    run.kernelEnded = !machine.model().processes.IsRunning(kernel);
    run.notifierEnded = !machine.model().processes.IsRunning(notifier);
    run.started = machine.Started();
    run.mail = machine.service().MailEnabled();
    run.fileLeft = machine.Get("Cmdbuffer.Dat").has_value();
    return run;
}

TEST_F(CommandMailbox, EachFirstByteRunsItsCommandOrNoneAndTheFileGoes) {
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE("first byte " + std::to_string(byte));
        MailboxRun run = RunMailboxFile(std::string(1, static_cast<char>(byte)) + "\x02\x03");
        MailboxRun expected;
        expected.mail = 1;
        expected.fileLeft = false;
        switch (byte) {
        case 1:
            expected.kernelEnded = true;
            break;
        case 2:
        case 3:
            expected.kernelEnded = true;
            expected.started = {Kernel("7001")};
            break;
        case 4:
            expected.notifierEnded = true;
            expected.started = {Notifier("0")};
            break;
        case 5:
            expected.mail = 0;
            break;
        default:
            break;
        }
        EXPECT_EQ(run.kernelEnded, expected.kernelEnded);
        EXPECT_EQ(run.notifierEnded, expected.notifierEnded);
        EXPECT_EQ(run.started, expected.started);
        EXPECT_EQ(run.mail, expected.mail);
        EXPECT_EQ(run.fileLeft, expected.fileLeft);
    }
}

TEST_F(CommandMailbox, OnlyTheFirstOfAnyNumberOfBytesCounts) {
    std::string eight("\x02\x01\x01\x01\x01\x01\x01\x01", 8);
    std::string large(10000, '\x02');
    large[0] = '\x01';
    EXPECT_EQ(RunMailboxFile(eight).started, std::vector<std::string>{Kernel("7001")});
    MailboxRun run = RunMailboxFile(large);
    EXPECT_TRUE(run.kernelEnded);
    EXPECT_TRUE(run.started.empty());
    EXPECT_FALSE(run.fileLeft);
}

TEST_F(CommandMailbox, TheCommandCodeKeepsWhatNoLaterReadOverwrote) {
    RunPastStartUp();
    Put("Cmdbuffer.Dat", std::string("\x07\x11\x12\x13\x14\x15\x16\x17\x18", 9));
    Tick();
    EXPECT_EQ(service().CurrentCommandCode(),
              (CommandCode{0x07, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));

    Put("Cmdbuffer.Dat", "\x06\x21");
    Tick();
    EXPECT_EQ(service().CurrentCommandCode(),
              (CommandCode{0x06, 0x21, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
}

TEST_F(CommandMailbox, AnEmptyFileRepeatsThePreviousCommandOrNoneAtStart) {
    model().files.MakeFolders(kSharedFolder);
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    Put("Cmdbuffer.Dat", "");
    Tick();
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());

    PostCommand(1);
    Tick();
    EXPECT_FALSE(model().processes.IsRunning(kernel));

    platform::Dword next = model().processes.AddProcess("DEVEVODIREdi.exe");
    Put("Cmdbuffer.Dat", "");
    Tick();
    EXPECT_FALSE(model().processes.IsRunning(next));
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

// A file still held by its writer, or one that cannot be read, is left for a
// later tick: the previous file's command is not run again in its place.
TEST_F(CommandMailbox, AFileThatCannotBeReadRunsNoCommandAndStays) {
    RunPastStartUp();
    Put("GroupList.txt", "7001\r\n");
    PostCommand(2);
    Tick();
    ASSERT_EQ(Started().size(), 1u);

    platform::Dword kernel = model().processes.Running().back().id;
    PostCommand(1);
    platform::Handle writer =
        model().files.OpenAsOtherProgram(Shared("Cmdbuffer.Dat"), platform::kGenericWrite, 0);
    Ticks(3);
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_EQ(service().CurrentCommandCode()[0], 2);
    model().files.CloseAsOtherProgram(writer);

    model().files.FailCall("ReadFile", platform::kErrorAccessDenied);
    Tick();
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_TRUE(Get("Cmdbuffer.Dat").has_value());

    Tick();
    EXPECT_FALSE(model().processes.IsRunning(kernel));
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

TEST_F(CommandMailbox, AFailedCommandLeavesTheFileAndRunsAgainOnTheNextTick) {
    RunPastStartUp();
    ASSERT_TRUE(model().files.DeleteFileA(Shared("GroupList.txt")));
    PostCommand(2);

    EXPECT_EQ(FailingTick<files::EFOpenError>(), "Cannot open file " + Shared("GroupList.txt"));
    EXPECT_TRUE(Get("Cmdbuffer.Dat").has_value());

    Put("GroupList.txt", "7002\r\n");
    Tick();
    EXPECT_EQ(Started(), std::vector<std::string>{Kernel("7002")});
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

// Another program writes the next command while a restart of the kernels
// runs, even the same command again: it is not deleted unread, and runs on
// the next tick.
TEST_F(CommandMailbox, ACommandWrittenWhileAnotherRunsIsRunOnALaterTick) {
    for (const std::string next : {"\x01", "\x02", "\x02 longer"}) {
        SCOPED_TRACE("next command " + next);
        Machine machine;
        machine.RunPastStartUp();
        machine.Put("GroupList.txt", "7001\r\n7002\r\n");
        machine.PostCommand(2);
        // Written as the command opens the group list, after the mailbox was read.
        bool read = false;
        bool written = false;
        machine.counting().files.afterCall = [&](const char* call) {
            std::string name(call);
            if (name == "SetFileInformationByHandle") {
                read = true;
            } else if (read && !written && name == "NtCreateFile") {
                written = true;
                machine.Put("Cmdbuffer.Dat", next);
            }
        };
        machine.Tick();
        machine.counting().files.afterCall = nullptr;
        ASSERT_TRUE(written);
        EXPECT_EQ(machine.Get("Cmdbuffer.Dat"), next);
        EXPECT_EQ(machine.Started().size(), 2u);

        machine.Tick();
        EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), next == "\x01" ? 0u : 2u);
        EXPECT_EQ(machine.Started().size(), next == "\x01" ? 2u : 4u);
        EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());
        EXPECT_EQ(machine.model().files.OpenHandleCount(), machine.HeldHandles());
    }
}

// A read-only mailbox file is deleted as the clean-up deletes read-only files;
// one that cannot be deleted at all runs once, says so once, and runs again
// only once it has changed.
TEST_F(CommandMailbox, AFileThatCannotSimplyBeDeletedRunsOnlyOnce) {
    RunPastStartUp();
    Put("GroupList.txt", "7001\r\n");
    PostCommand(2);
    ASSERT_TRUE(model().files.SetFileAttributesA(Shared("Cmdbuffer.Dat"),
                                                 platform::kFileAttributeReadOnly));
    Ticks(3);
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_TRUE(model().eventLog.Events().empty());

    PostCommand(2);
    model().files.SetProtected(kSharedFolder);
    Ticks(5);
    EXPECT_EQ(Started().size(), 2u);
    EXPECT_TRUE(Get("Cmdbuffer.Dat").has_value());
    std::vector<model::ModelEventLog::Event> events = model().eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ShownEventText(events[0]), "The command file " + Shared("Cmdbuffer.Dat") +
                                             " cannot be deleted; its command is not run again "
                                             "until the file changes");
    EXPECT_EQ(events[0].type, platform::kEventLogErrorType);

    // Changed by its writer: its command runs, once more said not to go.
    model().files.SetProtected(kSharedFolder, false);
    PostCommand(1);
    model().files.SetProtected(kSharedFolder);
    Ticks(3);
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
    EXPECT_EQ(model().eventLog.Events().size(), 2u);

    // Once it can go, it goes, without running again.
    model().files.SetProtected(kSharedFolder, false);
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    Tick();
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// FAT keeps last-write times in steps of 2 s, exFAT in steps of 10 ms, so the
// mark set on a read is kept rounded. The file must still count as the one
// read: it goes after its command ran once, or, when its deletion fails once,
// its command is not run again on the next tick, and it goes then.
TEST(CommandMailboxOnCoarseTimes, AFileRunsItsCommandOnceWhereTimesAreRounded) {
    struct Resolution {
        const char* name;
        std::uint64_t step;
        bool roundUp;
    };
    const Resolution resolutions[] = {
        {"FAT", 20000000, true},
        {"FAT rounding down", 20000000, false},
        {"exFAT", 100000, true},
        {"exFAT rounding down", 100000, false},
    };
    for (const Resolution& resolution : resolutions) {
        for (bool deletable : {true, false}) {
            SCOPED_TRACE(std::string(resolution.name) +
                         (deletable ? ", deletable" : ", not deleted at first"));
            Machine machine;
            machine.model().files.SetTimeResolution('C', resolution.step, resolution.roundUp);
            machine.RunPastStartUp();
            machine.Put("GroupList.txt", "7001\r\n");
            machine.PostCommand(2);
            if (!deletable) {
                // The mark goes on; the deletion after the command fails.
                machine.model().files.FailCall("SetFileInformationByHandle",
                                               platform::kErrorAccessDenied, 1);
            }

            machine.Ticks(4);
            EXPECT_EQ(machine.Started(), std::vector<std::string>{Machine::Kernel("7001")});
            EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());
            EXPECT_EQ(machine.model().eventLog.Events().size(), deletable ? 0u : 1u);
        }
    }
}

TEST_F(CommandMailbox, RestartingTheNotifierNeedsMailOn) {
    RunPastStartUp();
    platform::Dword notifier = model().processes.AddProcess("PalvexNotify.exe");
    PostCommand(4);
    Tick();
    EXPECT_TRUE(model().processes.IsRunning(notifier));
    EXPECT_TRUE(Started().empty());
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

} // namespace
} // namespace palvex::supervisor::testing
