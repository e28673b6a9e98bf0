// Files of the shared folder that have a second name (a hard link, whose
// other name a local user may have put on a file outside that he cannot
// change himself): every step that would change such a file leaves it exactly
// as it is, and says so once per file until the file changes.
#include <gtest/gtest.h>

#include "event_text.h"

#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

constexpr const char* kOutside = "C:\\Victim\\";

class SecondName : public SupervisorTest {
protected:
    void SetUp() override {
        RunPastStartUp();
        ASSERT_TRUE(model().files.MakeFolders(kOutside));
    }

    static std::string Outside(const std::string& name) { return kOutside + name; }
    // An outside file with these bytes and attributes, and `sharedName` as its second name.
    void LinkOutside(const std::string& outsideName, const std::string& bytes,
                     platform::Dword attributes, const std::string& sharedName) {
        ASSERT_TRUE(model().files.WriteWholeFile(Outside(outsideName), bytes));
        ASSERT_TRUE(model().files.SetFileAttributesA(Outside(outsideName), attributes));
        ASSERT_TRUE(model().files.MakeHardLink(Outside(outsideName), Shared(sharedName)));
    }
    // The outside file still has these bytes, attributes and last-write time.
    void ExpectOutsideAsItWas(const std::string& outsideName, const std::string& bytes,
                              platform::Dword attributes, platform::FileTime lastWrite) {
        SCOPED_TRACE(outsideName);
        EXPECT_EQ(model().files.ReadWholeFile(Outside(outsideName)), bytes);
        EXPECT_EQ(model().files.GetFileAttributesA(Outside(outsideName)), attributes);
        std::optional<platform::FileTime> time = model().files.LastWriteTime(Outside(outsideName));
        ASSERT_TRUE(time.has_value());
        EXPECT_EQ(time->lowDateTime, lastWrite.lowDateTime);
        EXPECT_EQ(time->highDateTime, lastWrite.highDateTime);
    }
    std::vector<std::string> EventTexts(platform::Word type) const {
        std::vector<std::string> texts;
        for (const auto& event : model().eventLog.Events()) {
            EXPECT_EQ(event.type, type) << ShownEventText(event);
            texts.push_back(ShownEventText(event));
        }
        return texts;
    }
    static std::string LeftText(const std::string& what, const std::string& path,
                                const std::string& outcome) {
        return what + path + " has more than one name; it was left as it is" + outcome;
    }
    platform::FileTime LastWrite(const std::string& path) const {
        return model().files.LastWriteTime(path).value_or(platform::FileTime{});
    }
};

TEST_F(SecondName, TheEventFileIsReadButNotShortenedAndSaidOnceUntilItChanges) {
    const std::string five = "1\r\n2\r\n3\r\n4\r\n5\r\n";
    LinkOutside("log.txt", five, platform::kFileAttributeArchive, "LastEvent.Txt");
    platform::FileTime written = LastWrite(Outside("log.txt"));
    const std::string said =
        LeftText("The event file ", Shared("LastEvent.Txt"), " and not shortened");

    Ticks(3);
    ExpectOutsideAsItWas("log.txt", five, platform::kFileAttributeArchive, written);
    EXPECT_EQ(service().LastEventLine(), "5");
    EXPECT_EQ(EventTexts(platform::kEventLogWarningType), std::vector<std::string>{said});

    // Changed through either name: said once more, still not shortened.
    const std::string six = five + "6\r\n";
    ASSERT_TRUE(model().files.WriteWholeFile(Shared("LastEvent.Txt"), six));
    Ticks(2);
    EXPECT_EQ(model().files.ReadWholeFile(Outside("log.txt")), six);
    EXPECT_EQ(service().LastEventLine(), "6");
    EXPECT_EQ(EventTexts(platform::kEventLogWarningType), (std::vector<std::string>{said, said}));

    // Once the second name is gone, the file of one name is trimmed as ever.
    ASSERT_TRUE(model().files.DeleteFileA(Outside("log.txt")));
    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "2\r\n3\r\n4\r\n5\r\n6\r\n");
    EXPECT_EQ(model().eventLog.Events().size(), 2u);
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// Names that cannot be counted count as more than one: nothing is cut, nothing
// is said, and the next tick that can count trims.
TEST_F(SecondName, AnEventFileWhoseNamesCannotBeCountedIsNotShortened) {
    Put("LastEvent.Txt", "a\r\nb\r\nc\r\nd\r\n");
    model().files.FailCall("GetFileInformationByHandle", platform::kErrorAccessDenied);
    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(service().LastEventLine(), "d");
    EXPECT_TRUE(model().eventLog.Events().empty());
    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "b\r\nc\r\nd\r\n");
}

// A mailbox file with a second name runs no command, is neither marked nor
// deleted (its read-only attribute is never cleared), and is said once per
// content.
TEST_F(SecondName, AMailboxFileWithASecondNameRunsNothingAndStaysAsItIs) {
    struct Case {
        const char* name;
        platform::Dword attributes;
    };
    const Case cases[] = {
        {"plain.dat", platform::kFileAttributeArchive},
        {"readonly.dat", platform::kFileAttributeReadOnly | platform::kFileAttributeArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.RunPastStartUp();
        ASSERT_TRUE(machine.model().files.MakeFolders(kOutside));
        std::string outside = Outside(c.name);
        ASSERT_TRUE(machine.model().files.WriteWholeFile(outside, "\x01"));
        ASSERT_TRUE(machine.model().files.SetFileAttributesA(outside, c.attributes));
        ASSERT_TRUE(machine.model().files.MakeHardLink(outside, Shared("Cmdbuffer.Dat")));
        platform::FileTime written = machine.model().files.LastWriteTime(outside).value();
        platform::Dword kernel = machine.model().processes.AddProcess("DEVEVODIREdi.exe");

        machine.Ticks(3);
        EXPECT_TRUE(machine.model().processes.IsRunning(kernel));
        EXPECT_EQ(machine.model().files.ReadWholeFile(outside), "\x01");
        EXPECT_EQ(machine.model().files.GetFileAttributesA(outside), c.attributes);
        platform::FileTime after = machine.model().files.LastWriteTime(outside).value();
        EXPECT_EQ(after.lowDateTime, written.lowDateTime);
        EXPECT_EQ(after.highDateTime, written.highDateTime);
        EXPECT_TRUE(machine.Get("Cmdbuffer.Dat").has_value());
        const std::string said =
            LeftText("The command file ", Shared("Cmdbuffer.Dat"), " and its command is not run");
        auto events = machine.model().eventLog.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(ShownEventText(events[0]), said);
        EXPECT_EQ(events[0].type, platform::kEventLogErrorType);

        // Rewritten: said again, and still not run.
        ASSERT_TRUE(machine.model().files.SetFileAttributesA(outside, 0));
        ASSERT_TRUE(machine.model().files.WriteWholeFile(outside, "\x01\x01"));
        ASSERT_TRUE(machine.model().files.SetFileAttributesA(outside, c.attributes));
        machine.Ticks(2);
        EXPECT_TRUE(machine.model().processes.IsRunning(kernel));
        EXPECT_EQ(machine.model().files.ReadWholeFile(outside), "\x01\x01");
        EXPECT_EQ(machine.model().eventLog.Events().size(), 2u);
        EXPECT_EQ(machine.model().files.OpenHandleCount(), machine.HeldHandles());
    }
}

// A mailbox file with no name left (replaced while the service read it; a rename from Linux
// under Wine does that) is nobody's second name: its command is not run, nothing is said,
// and the file that stands at the name afterwards is taken as usual.
TEST_F(SecondName, AMailboxFileWithNoNameLeftIsPassedOverWithoutAWord) {
    platform::Dword kernel = model().processes.AddProcess("DEVEVODIREdi.exe");
    ASSERT_TRUE(model().files.WriteWholeFile(Shared("Cmdbuffer.Dat"), "\x01"));
    ASSERT_TRUE(model().files.TakeNamesAway(Shared("Cmdbuffer.Dat")));
    Ticks(2);
    EXPECT_TRUE(model().processes.IsRunning(kernel));
    EXPECT_TRUE(model().eventLog.Events().empty());

    ASSERT_TRUE(model().files.DeleteFileA(Shared("Cmdbuffer.Dat")));
    ASSERT_TRUE(model().files.WriteWholeFile(Shared("Cmdbuffer.Dat"), "\x01"));
    Tick();
    EXPECT_FALSE(model().processes.IsRunning(kernel));
    EXPECT_FALSE(Get("Cmdbuffer.Dat").has_value());
    EXPECT_TRUE(model().eventLog.Events().empty());
}

// A second name made while the command runs: the command ran, but the file
// is not deleted (its read-only attribute would stay cleared under the other
// name), is not run again, and is said once.
TEST_F(SecondName, AMailboxFileGivenASecondNameWhileItsCommandRunsStays) {
    Put("GroupList.txt", "7001\r\n");
    PostCommand(2);
    ASSERT_TRUE(model().files.SetFileAttributesA(Shared("Cmdbuffer.Dat"),
                                                 platform::kFileAttributeReadOnly));
    bool linked = false;
    counting().files.afterCall = [&](const char* call) {
        if (!linked && std::string(call) == "SetFileInformationByHandle") {
            linked = model().files.MakeHardLink(Shared("Cmdbuffer.Dat"), Outside("mine.dat"));
        }
    };
    Tick();
    counting().files.afterCall = nullptr;
    ASSERT_TRUE(linked);
    EXPECT_EQ(Started(), std::vector<std::string>{Kernel("7001")});
    EXPECT_EQ(model().files.GetFileAttributesA(Outside("mine.dat")),
              platform::kFileAttributeReadOnly);
    EXPECT_TRUE(Get("Cmdbuffer.Dat").has_value());

    Ticks(3);
    EXPECT_EQ(Started().size(), 1u);
    EXPECT_EQ(model().files.GetFileAttributesA(Outside("mine.dat")),
              platform::kFileAttributeReadOnly);
    EXPECT_EQ(EventTexts(platform::kEventLogErrorType),
              std::vector<std::string>{
                  LeftText("The command file ", Shared("Cmdbuffer.Dat"),
                           " and its command is not run again until the file changes")});
}

// Command 3 removes a file of a port folder that has a second name as that
// name alone; one that is read-only stays, and is said once until it changes.
TEST_F(SecondName, TheCleanUpRemovesOnlyTheNameAndLeavesAReadOnlyFileAsItIs) {
    ASSERT_TRUE(model().files.MakeFolders(Shared("7002\\deep")));
    LinkOutside("data.bin", "data", platform::kFileAttributeArchive, "7002\\deep\\inner.dat");
    const platform::Dword readOnly =
        platform::kFileAttributeReadOnly | platform::kFileAttributeArchive;
    LinkOutside("ro.bin", "precious", readOnly, "7002\\ro.dat");
    platform::FileTime dataWritten = LastWrite(Outside("data.bin"));
    platform::FileTime roWritten = LastWrite(Outside("ro.bin"));
    Put("7002\\plain.dat", "p");
    ASSERT_TRUE(model().files.SetFileAttributesA(Shared("7002\\plain.dat"),
                                                 platform::kFileAttributeReadOnly));
    Put("GroupList.txt", "7001\r\n");
    const std::string said = LeftText("The file ", Shared("7002\\ro.dat"),
                                      ", since it cannot be removed without changing it");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        PostCommand(3);
        Tick();
        ExpectOutsideAsItWas("data.bin", "data", platform::kFileAttributeArchive, dataWritten);
        ExpectOutsideAsItWas("ro.bin", "precious", readOnly, roWritten);
        EXPECT_FALSE(model().files.Exists(Shared("7002\\deep")));
        EXPECT_FALSE(model().files.Exists(Shared("7002\\plain.dat")));
        EXPECT_EQ(model().files.ReadWholeFile(Shared("7002\\ro.dat")), "precious");
        EXPECT_EQ(EventTexts(platform::kEventLogErrorType), std::vector<std::string>{said});
    }
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

} // namespace
} // namespace palvex::supervisor::testing
