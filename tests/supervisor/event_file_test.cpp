// The event file read in pieces: the lines it finds, the last line it
// reports and the text it rewrites must be exactly those of the line list
// (loading the whole file, deleting the first line, saving it), also where a
// line break or a long line straddles two pieces and where the rewritten
// text is longer than the file; and the mark of a last line too long to keep
// must still tell every change apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/failures.h"
#include "files/string_list.h"
#include "model/model_windows.h"
#include "supervisor/event_file.h"
#include "supervisor/event_line_mark.h"

namespace palvex::supervisor {
namespace {

constexpr const char* kPath = "C:\\Shared\\LastEvent.Txt";
constexpr std::size_t kPiece = 64 * 1024;

class EventFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(windows_.files.MakeFolders("C:\\Shared")); }

    platform::Platform Platform() { return windows_.platform(); }
    model::ModelFiles& Files() { return windows_.files; }

    // What loading the whole text as a line list shows, and what deleting its
    // first line and saving it would leave.
    struct Expected {
        std::int32_t lines = 0;
        std::string last;
        std::string trimmed;
    };
    Expected AsTheLineListSeesIt(const std::string& text) {
        platform::Platform platform = Platform();
        files::TStringList list(platform);
        list.SplitLines(text);
        Expected expected;
        expected.lines = list.LineCount();
        if (expected.lines > 0) {
            expected.last = std::string(list.LineAt(expected.lines - 1));
        }
        if (expected.lines > 3) {
            list.DeleteLine(0);
        }
        expected.trimmed = expected.lines > 3 ? list.JoinLines() : text;
        return expected;
    }

    model::ModelWindows windows_;
};

std::string Repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// A first line of `length` bytes (and its line feed) puts whatever follows
// at that place plus one.
std::string Padding(std::size_t length) {
    return std::string(length, 'p') + "\n";
}

TEST_F(EventFile, FindsAndRewritesTheLinesAsTheLineListDoes) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one empty line", "\r\n"},
        {"no break at the end", "a\r\nb\r\nc\r\nd"},
        {"each kind of break", "e1\ne2\re3\r\ne4\ne5"},
        {"line feed then return: an empty line between", "a\n\rb\n\rc\r\n"},
        {"empty lines", "\r\n\r\n\n\r\r\nx\r\n"},
        {"a zero byte ends the text", "a\r\nb\r\nc\r\nd\r\n\0e\r\nf\r\n"},
        {"a zero byte within a line", "a\r\nb\r\nc\r\nd\0tail\r\ne\r\n"},
        {"a zero byte at the start", std::string("\0a\r\nb\r\nc\r\nd\r\n", 14)},
        {"a zero byte after three lines", std::string("a\nb\nc\n\0d\ne\n", 11)},
        {"lone line feeds: the rewrite is longer than the file", Repeated("l\n", 900)},
        {"lone returns, then no break", Repeated("r\r", 700) + "end"},
        {"return and line feed split over two pieces", Padding(kPiece - 4) + "ab\r\nc\nd\ne\n"},
        {"a return at a piece's end, a line after", Padding(kPiece - 3) + "ab\rc\r\nd\r\ne\r\n"},
        {"a zero byte opening the second piece", Padding(kPiece - 1) + std::string("\0x\n", 3)},
        {"a line across a piece", "a\nb\nc\n" + std::string(kPiece + 10, 'q') + "\r\nz"},
        {"a line feed run across a piece", Padding(kPiece - 2) + Repeated("\n", 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expected expected = AsTheLineListSeesIt(c.text);
        ASSERT_TRUE(Files().WriteWholeFile(kPath, c.text));
        platform::Platform platform = Platform();

        EventFileRead read = TakeLastEvent(platform, kPath);

        EXPECT_EQ(static_cast<std::int32_t>(read.linesHeld), expected.lines);
        EXPECT_EQ(read.lastLine.Text(), expected.last);
        EXPECT_EQ(read.linesRemoved, expected.lines > 3 ? 1u : 0u);
        EXPECT_FALSE(read.cutAtOnce);
        EXPECT_TRUE(Files().ReadWholeFile(kPath) == expected.trimmed) << "the rewritten text";
        EXPECT_EQ(Files().OpenHandleCount(), 0u);
    }
}

// Cut at once, the file holds what three ticks of the line list would have
// left after as many ticks as it had lines too many.
TEST_F(EventFile, ACutKeepsTheLastThreeLinesAsTheLineListWould) {
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t removed;
    };
    const Case cases[] = {
        {"1,001 lines too many, mixed breaks", Repeated("a\nbb\rccc\r\n", 334) + "d\ne", 1001},
        {"lone line feeds", Repeated("x\n", 1004), 1001},
        {"larger than 1 MiB, four lines", std::string(1024 * 1024, 'h') + "\na\nb\nc", 1},
        {"a zero byte after many lines", Repeated("y\r\n", 2000) + std::string("\0z\r\n", 4), 1997},
        {"kept lines larger than a piece",
         Repeated("s\n", 1001) + std::string(kPiece, 'L') + "\r" + std::string(kPiece + 7, 'M') +
             "\nN",
         1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Platform platform = Platform();
        files::TStringList list(platform);
        list.SplitLines(c.text);
        while (list.LineCount() > 3) {
            list.DeleteLine(0);
        }
        ASSERT_TRUE(Files().WriteWholeFile(kPath, c.text));

        EventFileRead read = TakeLastEvent(platform, kPath);

        EXPECT_TRUE(read.cutAtOnce);
        EXPECT_EQ(read.linesRemoved, c.removed);
        EXPECT_EQ(read.linesHeld, c.removed + 3);
        EXPECT_TRUE(Files().ReadWholeFile(kPath) == list.JoinLines()) << "the rewritten text";
        EventLineMark last;
        last.Append(list.LineAt(2));
        EXPECT_TRUE(read.lastLine == last);
    }
}

// A cut whose end cannot be set (the file is mapped by another process) puts
// back the bytes it overwrote, also where the kept lines are larger than a
// piece and longer than the lines removed; the next cut then goes through.
TEST_F(EventFile, AFailedCutPutsTheFileBack) {
    constexpr platform::Dword kErrorUserMappedFile = 1224;
    const std::string last(10, 'V');
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"short kept lines", Repeated("event\r\n", 1100) + "a\r\nb\r\n" + last + "\r\n"},
        {"kept lines of 1.4 MiB", Repeated("old\r\n", 5) + std::string(700 * 1024, 'T') + "\r\n" +
                                      std::string(700 * 1024, 'U') + "\r\n" + last + "\r\n"},
        {"a last line longer than what goes",
         "old\nT\nU\n" + std::string(2 * 1024 * 1024, 'W') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Platform platform = Platform();
        ASSERT_TRUE(Files().WriteWholeFile(kPath, c.text));
        Files().FailCall("SetEndOfFile", kErrorUserMappedFile);

        EXPECT_THROW(TakeLastEvent(platform, kPath), files::EWriteError);

        EXPECT_TRUE(Files().ReadWholeFile(kPath) == c.text) << "the file was not put back";
        Expected expected = AsTheLineListSeesIt(c.text);
        EventFileRead read = TakeLastEvent(platform, kPath);
        EXPECT_TRUE(read.cutAtOnce);
        EventLineMark mark;
        mark.Append(expected.last);
        EXPECT_TRUE(read.lastLine == mark);
        Expected after = AsTheLineListSeesIt(Files().ReadWholeFile(kPath).value_or(""));
        EXPECT_EQ(after.lines, 3);
        EXPECT_TRUE(after.last == expected.last);
        EXPECT_EQ(Files().OpenHandleCount(), 0u);
    }
}

TEST(EventLineMark, TellsEveryChangeApartAtAnyLength) {
    constexpr std::size_t kKept = EventLineMark::kKeptLength;
    std::string longLine(kKept + 1000, 'a');
    auto changedAt = [&](std::size_t at) {
        std::string line = longLine;
        line[at] = 'b';
        return line;
    };
    struct Case {
        const char* what;
        std::string first;
        std::string second;
        bool same;
    };
    const Case cases[] = {
        {"short, equal", "event", "event", true},
        {"short, case differs", "event", "Event", false},
        {"both empty", "", "", true},
        {"exactly the kept length, last byte differs", std::string(kKept, 'k'),
         std::string(kKept - 1, 'k') + "x", false},
        {"long, equal", longLine, longLine, true},
        {"long, first byte differs", longLine, changedAt(0), false},
        {"long, a byte within the kept part differs", longLine, changedAt(kKept - 1), false},
        {"long, last byte differs", longLine, changedAt(longLine.size() - 1), false},
        {"long, one byte longer", longLine, longLine + "a", false},
        {"kept length and one byte beyond", std::string(kKept, 'a'), std::string(kKept + 1, 'a'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLineMark first;
        first.Append(c.first);
        // Pieces of any size make the same mark as the whole line at once.
        EventLineMark second;
        for (std::size_t at = 0; at < c.second.size(); at += 4099) {
            second.Append(std::string_view(c.second).substr(at, 4099));
        }
        EXPECT_EQ(first == second, c.same);
        EXPECT_EQ(second.Length(), c.second.size());
        EXPECT_EQ(second.Text(), second.Kept() ? c.second : std::string());
    }
}

} // namespace
} // namespace palvex::supervisor
