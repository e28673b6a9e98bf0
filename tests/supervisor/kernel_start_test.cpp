// Starting the kernels from the group list: which lines start which port,
// the pause after every line, a stop signal that ends the pauses, and lists
// that are empty, missing or very long.
#include <gtest/gtest.h>

#include <algorithm>

#include "files/failures.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

class KernelStart : public SupervisorTest {
protected:
    void SetUp() override { RunPastStartUp(); }

    std::vector<platform::Dword> PausesOf(const std::string& groupList) {
        Put("GroupList.txt", groupList);
        std::size_t before = model().threads.Sleeps().size();
        service().StartKernels();
        std::vector<platform::Dword> sleeps = model().threads.Sleeps();
        return std::vector<platform::Dword>(sleeps.begin() + static_cast<long>(before),
                                            sleeps.end());
    }
};

// Each line of a one-line list is checked on its own. The case shows which kernel port it starts,
// or that it starts none, and every case costs exactly one pause.
TEST_F(KernelStart, EachLineStartsTheKernelOfItsNumberOrOfPort7000) {
    struct Case {
        std::string line;
        const char* port; // null: no kernel
    };
    // A leading blank or plus sign is accepted, and leading zeros are dropped. "0x1B59", "$1b59"
    // and "x1B59" are hexadecimal 7001 (1B59 = 1·4096 + 11·256 + 5·16 + 9). A trailing blank, a
    // tab, an inner blank, text, or a value above 2147483647 falls back to port 7000. Zero,
    // negative decimals and hexadecimal values at or above 0x80000000 start nothing. An embedded
    // null byte cuts the line to "70".
    const Case cases[] = {
        {"7001", "7001"},
        {" 7001", "7001"},
        {"+7001", "7001"},
        {"0007001", "7001"},
        {"0x1B59", "7001"},
        {"$1b59", "7001"},
        {"x1B59", "7001"},
        {"2147483647", "2147483647"},
        {"", "7000"},
        {"7001 ", "7000"},
        {"\t7001", "7000"},
        {"70 01", "7000"},
        {"seven", "7000"},
        {"2147483648", "7000"},
        {"4294967297", "7000"},
        {"99999999999999999999", "7000"},
        {"0x100000000", "7000"},
        {"-0x10", "7000"},
        {"0", nullptr},
        {"-0", nullptr},
        {"-7001", nullptr},
        {"$FFFFFFFF", nullptr},
        {"$80000000", nullptr},
        {std::string("70\0"
                     "01",
                     5),
         "70"},
    };
    // All cases share one fixture, so Started() keeps growing across iterations. The count taken
    // before each case slices off the kernels that earlier cases started.
    for (const Case& c : cases) {
        std::size_t before = Started().size();
        // The CRLF makes each case a list of exactly one line, so the single 500 pause belongs to
        // this line alone.
        std::vector<platform::Dword> pauses = PausesOf(c.line + "\r\n");
        std::vector<std::string> all = Started();
        std::vector<std::string> started(all.begin() + static_cast<long>(before), all.end());
        std::vector<std::string> expected;
        // A null port means the line must start no kernel, so the expected list stays empty.
        if (c.port != nullptr) {
            expected.push_back(Kernel(c.port));
        }
        EXPECT_EQ(started, expected) << "line \"" << c.line << "\"";
        EXPECT_EQ(pauses, std::vector<platform::Dword>{500}) << "line \"" << c.line << "\"";
    }
}

TEST_F(KernelStart, KernelsStartRestoredFromTheQuotedProgramPathAfterAllOthersEnd) {
    // A kernel that is already running must be ended before the new ones start. A program with
    // another name must be left running.
    platform::Dword oldKernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    platform::Dword otherProgram = model().processes.AddProcess("Explorer.exe");
    std::uint64_t before = model().threads.Now();

    // The four lines are 7001, an empty line, 0 and 7001. They give four pauses but only three
    // starts: the empty line starts port 7000, "0" starts nothing, and the repeated 7001 starts a
    // second kernel.
    EXPECT_EQ(PausesOf("7001\r\n\r\n0\r\n7001"),
              (std::vector<platform::Dword>{500, 500, 500, 500}));

    EXPECT_EQ(Started(),
              (std::vector<std::string>{Kernel("7001"), Kernel("7000"), Kernel("7001")}));
    // The pauses move the model clock: 4 × 500 = 2000.
    EXPECT_EQ(model().threads.Now() - before, 2000u);
    EXPECT_FALSE(model().processes.IsRunning(oldKernel));
    EXPECT_TRUE(model().processes.IsRunning(otherProgram));
    // Every start, including the fallback port 7000, uses the restore show command.
    for (const auto& start : model().processes.Starts()) {
        EXPECT_EQ(start.showCommand, platform::kSwRestore);
    }
    // With the program path quoted the system runs the kernel itself, not a
    // shorter path cut at the first blank ("C:\Program.exe").
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 3u);
    EXPECT_EQ(RunningNamed("Program.exe"), 0u);
}

TEST_F(KernelStart, AnEmptyListEndsAllKernelsWithoutAPause) {
    // There are no lines, so there is no pause and the clock stays put. The running kernel is
    // still ended, so ending kernels does not depend on the list having any line.
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    std::uint64_t before = model().threads.Now();
    EXPECT_TRUE(PausesOf("").empty());
    EXPECT_TRUE(Started().empty());
    EXPECT_FALSE(model().processes.IsRunning(kernel));
    EXPECT_EQ(model().threads.Now(), before);
}

TEST_F(KernelStart, AMissingListStopsNoKernelAndFails) {
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    // With the shared list deleted, opening it must fail before anything else happens.
    ASSERT_TRUE(model().files.DeleteFileA(Shared("GroupList.txt")));
    try {
        service().StartKernels();
        // This is reached only if StartKernels returns instead of throwing.
        ADD_FAILURE() << "a missing group list started kernels";
    } catch (const files::EFOpenError& failure) {
        // The message names the full shared path of the list.
        EXPECT_EQ(failure.Message(), "Cannot open file " + Shared("GroupList.txt"));
    }
    // The old kernel survives: the failure comes before any kernel is ended.
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_TRUE(Started().empty());
}

// Another program holds the list while it writes it: whatever wanted the
// kernels restarted fails before any kernel is terminated or folder removed,
// and a command runs whole once the list is free.
TEST(KernelStartList, AListHeldByAnotherProgramTakesNoKernelDownAndRemovesNothing) {
    struct Case {
        const char* name;
        // Each case starts from a fresh Machine, so no state carries over between them.
        std::uint8_t command; // 0: the third tick
    };
    for (const Case& c : {Case{"command 2", 2}, Case{"command 3", 3}, Case{"third tick", 0}}) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // Two ticks leave the next tick as the third, which starts kernels on its own. Three ticks
        // move past it, so only the posted command can start them.
        machine.Ticks(c.command == 0 ? 2 : 3);
        machine.Put("GroupList.txt", "7001\r\n");
        // Port 7002 is not listed, so its folder and data file show whether a command removes
        // folders.
        ASSERT_TRUE(machine.model().files.MakeFolders(Machine::Shared("7002")));
        machine.Put("7002\\data.dat", "d");
        platform::Dword kernel = machine.model().processes.AddProcess("DEVEVODIREdi.exe");
        // Opening the list for writing with share mode 0 makes the service's own open of
        // GroupList.txt fail.
        platform::Handle writer = machine.model().files.OpenAsOtherProgram(
            Machine::Shared("GroupList.txt"), platform::kGenericWrite, 0);
        if (c.command != 0) {
            machine.PostCommand(c.command);
        }

        // FailingTick runs the next tick and returns the message of the EFOpenError it is expected
        // to throw.
        EXPECT_EQ(machine.FailingTick<files::EFOpenError>(),
                  "Cannot open file " + Machine::Shared("GroupList.txt"));
        EXPECT_TRUE(machine.model().processes.IsRunning(kernel));
        EXPECT_TRUE(machine.Started().empty());
        EXPECT_EQ(machine.Get("7002\\data.dat"), "d");
        // A posted command stays in Cmdbuffer.Dat after the failed tick, so the next tick can try
        // it again.
        EXPECT_EQ(machine.Get("Cmdbuffer.Dat").has_value(), c.command != 0);

        // Once the list is free, the following tick retries the command.
        machine.model().files.CloseAsOtherProgram(writer);
        machine.Tick();
        if (c.command == 0) {
            // Only the third tick itself starts kernels.
            EXPECT_TRUE(machine.model().processes.IsRunning(kernel));
            continue;
        }
        // The retried command ends the old kernel and starts 7001 from the list. It then consumes
        // the buffer. Only command 3 removes the folder of the unlisted port 7002.
        EXPECT_FALSE(machine.model().processes.IsRunning(kernel));
        EXPECT_EQ(machine.Started(), std::vector<std::string>{Machine::Kernel("7001")});
        EXPECT_EQ(machine.Get("7002\\data.dat").has_value(), c.command != 3);
        EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());
    }
}

TEST_F(KernelStart, TenThousandLinesStartTenThousandKernelsPacedHalfASecondApart) {
    std::string list;
    for (int i = 0; i < 10000; ++i) {
        // The ports cycle through 7001 to 7128, so most ports appear about 78 times.
        list += std::to_string(7001 + i % 128) + "\r\n";
    }
    std::uint64_t before = model().threads.Now();
    EXPECT_EQ(PausesOf(list).size(), 10000u);
    EXPECT_EQ(Started().size(), 10000u);
    // Ten thousand pauses of 500 each add up to 5000000 on the model clock.
    EXPECT_EQ(model().threads.Now() - before, 5000000u);
    // The service keeps the list it read, with all 10000 lines counted.
    EXPECT_EQ(service().GroupPortList()->LineCount(), 10000);
    for (const std::string& line : Started()) {
        // With rfind at position 0, this checks that every started line begins with the kernel's
        // command text.
        ASSERT_EQ(line.rfind(Kernel(""), 0), 0u) << line;
    }
}

TEST_F(KernelStart, AFailedStartIsPassedOverAfterTheUsualPause) {
    // Starts are made to fail, yet both lines are still tried, recorded and followed by the usual
    // 500 pause. No kernel ends up running.
    model().processes.FailStarts(2);
    EXPECT_EQ(PausesOf("7001\r\n7002\r\n"), (std::vector<platform::Dword>{500, 500}));
    EXPECT_EQ(Started(), (std::vector<std::string>{Kernel("7001"), Kernel("7002")}));
    EXPECT_EQ(RunningNamed("DEVEVODIREdi.exe"), 0u);
}

// The host hands over an event that it sets once the service stops: the
// pauses then wait on it, and once it is set no further kernel starts.
TEST_F(KernelStart, AStopSignalEndsThePauseAndStartsNoFurtherKernel) {
    // A manual-reset event, created unset, stands for the host's stop signal.
    platform::Handle stop = model().threads.CreateEventA(true, false);
    service().SetStopSignal(stop);
    Put("GroupList.txt", "7001\r\n7002\r\n7003\r\n7004\r\n");
    // Command 2 makes the next tick start the four listed kernels.
    PostCommand(2);
    int waits = 0;
    // The hook runs after every wait and sets the stop event after the first one. The pause that
    // follows 7001 then ends at once, and no later line is started.
    counting().threads.afterWait = [&](platform::Dword) {
        if (++waits == 1) {
            model().threads.SetEvent(stop);
        }
    };
    std::uint64_t before = model().threads.Now();

    Tick();

    EXPECT_EQ(Started(), (std::vector<std::string>{Kernel("7001")}));
    // A wait on an event that is already set takes no model time and records no sleep.
    EXPECT_EQ(model().threads.Now(), before);
    EXPECT_TRUE(model().threads.Sleeps().empty());
    // The command is consumed even though its start was cut short.
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());

    // With the stop event still set, a second command 2 starts nothing and is still taken out of
    // the buffer.
    counting().threads.afterWait = nullptr;
    PostCommand(2);
    Tick();
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
}

TEST_F(KernelStart, WithoutAStopSignalOrWithAnUnusableOneThePauseIsASleep) {
    platform::Handle stop = model().threads.CreateEventA(true, false);
    service().SetStopSignal(stop);
    std::uint64_t before = model().threads.Now();
    // With a usable, unset stop signal, each pause is a wait on it rather than a sleep. Each wait
    // times out after 500, so two lines still move the clock by 1000.
    EXPECT_TRUE(PausesOf("7001\r\n7002\r\n").empty());
    EXPECT_EQ(model().threads.Now() - before, 1000u);
    EXPECT_EQ(Started().size(), 2u);

    // After its handle is closed the signal can no longer be waited on, so the pauses fall back to
    // plain 500 sleeps.
    model().threads.CloseHandle(stop);
    EXPECT_EQ(PausesOf("7001\r\n7002\r\n"), (std::vector<platform::Dword>{500, 500}));
    EXPECT_EQ(Started().size(), 4u);
}

// An editor may save the list with a byte order mark: the ports it lists are
// the same, for the third tick's start, command 2's and command 3's alike.
TEST(KernelStartList, AByteOrderMarkDoesNotChangeWhatTheListMeans) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> ports;
    };
    // Both UTF-16 orders are built with Utf16Text; true selects big-endian. A mark with nothing
    // after it lists no port. A stray odd byte after UTF-16 text is ignored. A non-number right
    // after a mark still falls back to 7000.
    const Case cases[] = {
        {"no mark", "7001\r\n7002\r\n", {"7001", "7002"}},
        {"UTF-8",
         "\xEF\xBB\xBF"
         "7001\r\n7002\r\n",
         {"7001", "7002"}},
        {"UTF-16 LE", Machine::Utf16Text("7001\r\n7002\r\n"), {"7001", "7002"}},
        {"UTF-16 BE", Machine::Utf16Text("7001\r\n7002", true), {"7001", "7002"}},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", {}},
        {"UTF-16 mark alone", "\xFF\xFE", {}},
        {"odd UTF-16", Machine::Utf16Text("7001\r\n7002") + "7", {"7001", "7002"}},
        {"mark, then no number",
         "\xEF\xBB\xBF"
         "abc\r\n7002\r\n",
         {"7000", "7002"}},
    };
    for (const Case& c : cases) {
        // Trigger 0 is the third tick's own start; 2 and 3 are the posted commands.
        for (int trigger : {0, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " +
                         (trigger == 0 ? "third tick" : "command " + std::to_string(trigger)));
            Machine machine;
            machine.Ticks(trigger == 0 ? 2 : 3);
            // Folders for three ports let the test see which of them command 3 removes.
            for (const char* port : {"7001", "7002", "7003"}) {
                ASSERT_TRUE(machine.model().files.MakeFolders(Machine::Shared(port)));
            }
            machine.Put("GroupList.txt", c.file);
            if (trigger != 0) {
                machine.PostCommand(static_cast<std::uint8_t>(trigger));
            }

            machine.Tick();

            std::vector<std::string> kernels;
            for (const std::string& port : c.ports) {
                kernels.push_back(Machine::Kernel(port));
            }
            EXPECT_EQ(machine.Started(), kernels);
            for (const char* port : {"7001", "7002", "7003"}) {
                bool listed = std::find(c.ports.begin(), c.ports.end(), port) != c.ports.end();
                // A folder survives unless the trigger is command 3 and its port is unlisted. Port
                // 7003 is never listed, so command 3 always removes its folder.
                EXPECT_EQ(machine.model().files.Exists(Machine::Shared(port)),
                          trigger != 3 || listed)
                    << port;
            }
            // Reading the list never rewrites it: the bytes, mark included, stay as they were put.
            EXPECT_EQ(machine.Get("GroupList.txt"), c.file);
        }
    }
}

} // namespace
} // namespace palvex::supervisor::testing
