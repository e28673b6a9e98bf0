// The event watcher: trimming the event file to three lines, starting the
// notifier when the last line changes while mail is on, and what happens
// when the file is held or protected.
#include <gtest/gtest.h>

#include "event_text.h"

#include <string>
#include <vector>

#include "files/failures.h"
#include "files/string_list.h"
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

// "event 1" to "event <count>", one line each.
std::string NumberedEvents(std::uint32_t count) {
    std::string text;
    text.reserve(count * 14u);
    for (std::uint32_t i = 1; i <= count; ++i) {
        text += "event " + std::to_string(i) + "\r\n";
    }
    return text;
}

class EventCut : public EventWatcher {
protected:
    std::vector<std::string> InformationTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : model().eventLog.Events()) {
            if (event.type == platform::kEventLogInformationType) {
                texts.push_back(ShownEventText(event));
            }
        }
        return texts;
    }
    std::string CutText(const std::string& held, const std::string& removed) const {
        return "The event file " + Shared("LastEvent.Txt") + " held " + held + " lines; " +
               removed + " at once and its last three kept";
    }
};

// A million lines cost one tick, not a million: the file is cut to its last
// three lines at once, an information event tells how many went, and the
// notifier starts once for the new last line.
TEST_F(EventCut, AMillionLinesAreCutToTheLastThreeInOneTick) {
    SetMailFlag("1");
    Put("LastEvent.Txt", "event 0\r\n");
    Tick();
    std::size_t starts = NotifierStarts();
    std::size_t before = InformationTexts().size();
    Put("LastEvent.Txt", NumberedEvents(1000000));

    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "event 999998\r\nevent 999999\r\nevent 1000000\r\n");
    EXPECT_EQ(service().LastEventLine(), "event 1000000");
    EXPECT_EQ(NotifierStarts(), starts + 1);
    std::vector<std::string> texts = InformationTexts();
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(texts.back(), CutText("1000000", "its first 999997 were removed"));

    Tick();
    EXPECT_EQ(Get("LastEvent.Txt"), "event 999998\r\nevent 999999\r\nevent 1000000\r\n");
    EXPECT_EQ(NotifierStarts(), starts + 1);
    EXPECT_EQ(InformationTexts().size(), before + 1);
    EXPECT_EQ(model().files.OpenHandleCount(), HeldHandles());
}

// Up to 1,000 lines too many and 1 MiB, one line goes per tick as before;
// beyond either, the file is cut at once. A cut that leaves the last line as
// it was starts no notifier.
TEST_F(EventCut, TheExcessAndTheSizeDecideBetweenOneLineAndACut) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string threeShort = "a\r\nb\r\nc\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::int32_t ticksToThree;
        bool cut;
        bool lastLineChanges;
    };
    const Case cases[] = {
        {"10 lines too many", NumberedEvents(13), 10, false, true},
        {"1,000 lines too many", NumberedEvents(1003), 1000, false, true},
        {"1,001 lines too many", NumberedEvents(1004), 1, true, true},
        {"four lines of 1 MiB", std::string(kMiB - 11, 'h') + "\r\n" + threeShort, 1, false, true},
        {"four lines of 1 MiB and a byte", std::string(kMiB - 10, 'h') + "\r\n" + threeShort, 1,
         true, false},
    };
    SetMailFlag("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Platform platform = model().platform();
        files::TStringList lines(platform);
        lines.SplitLines(c.text);
        std::size_t events = InformationTexts().size();
        std::size_t starts = NotifierStarts();
        Put("LastEvent.Txt", c.text);

        for (std::int32_t tick = 1; tick <= c.ticksToThree; ++tick) {
            Tick();
            lines.DeleteLine(0);
            while (c.cut && lines.LineCount() > 3) {
                lines.DeleteLine(0);
            }
            ASSERT_TRUE(Get("LastEvent.Txt") == lines.JoinLines()) << "after tick " << tick;
        }
        EXPECT_EQ(lines.LineCount(), 3);
        EXPECT_EQ(InformationTexts().size(), events + (c.cut ? 1 : 0));
        EXPECT_EQ(NotifierStarts(), starts + (c.lastLineChanges ? 1 : 0));
        Tick();
        EXPECT_TRUE(Get("LastEvent.Txt") == lines.JoinLines());
        model().files.DeleteFileA(Shared("LastEvent.Txt"));
    }
}

// A last line longer than what is kept of it is still compared whole: any
// change of its bytes or length starts the notifier, the same line again
// does not, also when the file around it is trimmed.
TEST_F(EventWatcher, ALastLineTooLongToKeepIsStillComparedWhole) {
    SetMailFlag("1");
    const std::string line(200 * 1024, 'x');
    auto changedAt = [&](std::size_t at) {
        std::string changed = line;
        changed[at] = 'y';
        return changed;
    };
    struct Step {
        const char* what;
        std::string file;
        bool starts;
    };
    const Step steps[] = {
        {"a long line", line + "\r\n", true},
        {"the same", line + "\r\n", false},
        {"the same, after other lines that are trimmed", "a\r\nb\r\nc\r\n" + line, false},
        {"its last byte changed", changedAt(line.size() - 1) + "\r\n", true},
        {"its first byte changed", changedAt(0) + "\r\n", true},
        {"back to the long line", line + "\r\n", true},
        {"one byte longer", line + "x\r\n", true},
        {"its first 64 KiB alone", line.substr(0, 64 * 1024) + "\r\n", true},
        {"the same short line", line.substr(0, 64 * 1024) + "\r\n", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::size_t starts = NotifierStarts();
        Put("LastEvent.Txt", step.file);
        Tick();
        EXPECT_EQ(NotifierStarts(), starts + (step.starts ? 1 : 0));
    }
    EXPECT_EQ(service().LastEventLine(), line.substr(0, 64 * 1024));
}

} // namespace
} // namespace palvex::supervisor::testing
