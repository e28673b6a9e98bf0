// The event watcher: trimming the event file to three lines, starting the
// notifier when the last line changes while mail is on, and what happens
// when the file is held or protected.
#include <gtest/gtest.h>

#include "files/failures.h"
#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

class EventWatcher : public SupervisorTest {
protected:
    void SetUp() override { RunPastStartUp(); }

    void SetMailFlag(const std::string& enable) {
        Put("PalvexManager.ini", "[Email]\r\nEnable=" + enable + "\r\n");
        PostCommand(5);
        Tick();
    }
    std::size_t NotifierStarts() const {
        std::size_t count = 0;
        for (const std::string& line : Started()) {
            count += line == Notifier("1") ? 1 : 0;
        }
        return count;
    }
};

TEST_F(EventWatcher, RemovesOneFirstLinePerTickDownToThreeLines) {
    Put("LastEvent.Txt", "e1\ne2\re3\r\ne4\ne5\ne6");
    const std::string expected[] = {
        "e2\r\ne3\r\ne4\r\ne5\r\ne6\r\n",
        "e3\r\ne4\r\ne5\r\ne6\r\n",
        "e4\r\ne5\r\ne6\r\n",
        "e4\r\ne5\r\ne6\r\n",
    };
    for (const std::string& bytes : expected) {
        Tick();
        EXPECT_EQ(Get("LastEvent.Txt"), bytes);
        EXPECT_EQ(service().LastEventLine(), "e6");
    }

    Put("LastEvent.Txt", "a\nb\nc");
    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "a\nb\nc");
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// The shortened text is written but the file cannot be cut to its length
// (another process has it mapped): the file goes back to its own bytes, so
// that no line is there twice, and the next tick trims it as usual.
TEST_F(EventWatcher, ATrimThatCannotCutTheFileLeavesItAsItWas) {
    constexpr platform::Dword kErrorUserMappedFile = 1224;
    // Lone line feeds make the rewritten text longer than the file.
    for (const std::string file : {"a\r\nb\r\nc\r\nd\r\n", "a\nb\nc\nd\n"}) {
        SCOPED_TRACE(file);
        Put("LastEvent.Txt", file);
        model().files.FailCall("SetEndOfFile", kErrorUserMappedFile);

        EXPECT_EQ(FailingTick<files::EWriteError>(), "Stream write error");
        EXPECT_EQ(Get("LastEvent.Txt"), file);
        EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());

        Tick();
        EXPECT_EQ(Get("LastEvent.Txt"), "b\r\nc\r\nd\r\n");
    }
}

TEST_F(EventWatcher, StartsTheNotifierOnceForEachChangeOfTheLastLine) {
    SetMailFlag("1");
    platform::Dword oldNotifier = model().processes.AddProcess("PalvexNotify.exe");
    struct Step {
        std::string file;
        bool starts;
    };
    const Step steps[] = {
        {"a\r\n", true},  {"a\r\n", false},
        {"a\r\nb", true}, {"x\r\nb\r\n", false}, // the same text again is not told apart
        {"b \r\n", true},                        // a trailing blank counts
        {"B \r\n", true},                        // so does letter case
        {"", true},                              // emptied: the last line becomes empty
        {"\r\n", false},                         // one empty line: still empty
        {"c\r\n", true},
    };
    std::size_t starts = 0;
    for (const Step& step : steps) {
        Put("LastEvent.Txt", step.file);
        Tick();
        starts += step.starts ? 1 : 0;
        EXPECT_EQ(NotifierStarts(), starts) << "file \"" << step.file << "\"";
        EXPECT_EQ(RunningNamed("PalvexNotify.exe"), 1u) << "file \"" << step.file << "\"";
    }
    EXPECT_FALSE(model().processes.IsRunning(oldNotifier));
    EXPECT_EQ(model().processes.Starts().back().showCommand, platform::kSwHide);
}

TEST_F(EventWatcher, OnlyAMailFlagOfOneStartsTheNotifier) {
    struct Case {
        std::string enable;
        std::uint8_t flag;
        bool starts;
    };
    const Case cases[] = {{"0", 0, false},  {"2", 2, false},  {"-1", 255, false},
                          {"257", 1, true}, {"0x1", 1, true}, {"1 ", 0, false}};
    int change = 0;
    for (const Case& c : cases) {
        SetMailFlag(c.enable);
        ASSERT_EQ(service().MailEnabled(), c.flag) << c.enable;
        std::size_t before = NotifierStarts();
        std::string line = "event " + std::to_string(++change);
        Put("LastEvent.Txt", line + "\r\n");
        Tick();
        EXPECT_EQ(NotifierStarts() - before, c.starts ? 1u : 0u) << c.enable;
        EXPECT_EQ(service().LastEventLine(), line) << c.enable;
    }
}

TEST_F(EventWatcher, AMissingFileChangesNothing) {
    SetMailFlag("1");
    Put("LastEvent.Txt", "a\r\n");
    Tick();
    ASSERT_TRUE(model().files.DeleteFileA(Shared("LastEvent.Txt")));
    Tick();
    EXPECT_EQ(service().LastEventLine(), "a");
    EXPECT_EQ(NotifierStarts(), 1u);
}

// Another program appends an event as soon as it can once the watcher has
// read the file; whatever it managed to append must still be there after the
// trim.
TEST_F(EventWatcher, ALineAppendedDuringTheTrimIsKept) {
    Put("LastEvent.Txt", "e1\r\ne2\r\ne3\r\ne4\r\n");
    bool read = false;
    bool appended = false;
    counting().files.afterCall = [&](const char* call) {
        read = read || std::string(call) == "ReadFile";
        if (!read || appended) {
            return;
        }
        platform::Handle writer =
            model().files.OpenAsOtherProgram(Shared("LastEvent.Txt"), platform::kGenericWrite,
                                             platform::kFileShareRead | platform::kFileShareWrite);
        if (writer != platform::kInvalidHandleValue) {
            appended = model().files.AppendAsOtherProgram(writer, "e5\r\n");
            model().files.CloseAsOtherProgram(writer);
        }
    };

    Tick();
    counting().files.afterCall = nullptr;

    ASSERT_TRUE(appended);
    EXPECT_EQ(Get("LastEvent.Txt"), "e2\r\ne3\r\ne4\r\ne5\r\n");
}

TEST_F(EventWatcher, AHeldOrProtectedFileFailsTheTickOnlyWhereItMustBeWritten) {
    enum Hold { kWriter, kReader, kReadOnly };
    struct Case {
        const char* what;
        Hold hold;
        std::string file;
        const char* failure; // null: the tick goes through
    };
    const Case cases[] = {
        {"held for writing", kWriter, "a\r\nb\r\n", "Cannot open file "},
        {"read by another, short", kReader, "a\r\nb\r\nc\r\n", nullptr},
        {"read by another, too long", kReader, "a\r\nb\r\nc\r\nd\r\n", "Cannot create file "},
        {"read-only, short", kReadOnly, "a\r\nb\r\nc\r\n", nullptr},
        {"read-only, too long", kReadOnly, "a\r\nb\r\nc\r\nd\r\n", "Cannot create file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMailFlag("1");
        std::size_t starts = NotifierStarts();
        std::string path = Shared("LastEvent.Txt");
        model().files.SetFileAttributesA(path, platform::kFileAttributeNormal);
        Put("LastEvent.Txt", c.file);
        platform::Handle other = platform::kInvalidHandleValue;
        if (c.hold == kWriter) {
            other = model().files.OpenAsOtherProgram(path, platform::kGenericWrite,
                                                     platform::kFileShareRead |
                                                         platform::kFileShareWrite);
        } else if (c.hold == kReader) {
            other = model().files.OpenAsOtherProgram(path, platform::kGenericRead,
                                                     platform::kFileShareRead);
        } else {
            model().files.SetFileAttributesA(path, platform::kFileAttributeReadOnly);
        }
        std::string lastBefore = service().LastEventLine();

        if (c.failure != nullptr) {
            std::string message = c.hold == kWriter ? FailingTick<files::EFOpenError>()
                                                    : FailingTick<files::EFCreateError>();
            EXPECT_EQ(message, c.failure + path);
            EXPECT_EQ(service().LastEventLine(), lastBefore);
            EXPECT_EQ(Get("LastEvent.Txt"), c.file);
            EXPECT_EQ(NotifierStarts(), starts);
        } else {
            Tick();
            EXPECT_EQ(service().LastEventLine(), "c");
        }
        model().files.CloseAsOtherProgram(other);
        model().files.SetFileAttributesA(path, platform::kFileAttributeNormal);

        // Once the file is free the change is seen and the trim done.
        Tick();
        EXPECT_EQ(NotifierStarts(), starts + 1);
        EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
        model().files.DeleteFileA(path);
        Tick();
    }
}

} // namespace
} // namespace palvex::supervisor::testing
