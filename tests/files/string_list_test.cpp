/*
 * Tests TStringList, a list of text lines each carrying an optional object pointer, built on a
 * platform view of the model. SplitLines replaces all entries with the lines of a text, and
 * JoinLines gives every entry back followed by a carriage return and line feed; LoadLinesFromFile
 * and SaveLinesToFile route these through whole-file reads and writes, raising EFOpenError,
 * EFCreateError, EReadError or EWriteError while keeping the entries and leaving no handle open.
 * Bad indexes raise EStringListError, the entry array grows by a fixed rule, and lookups by whole
 * line or by the key before '=' ignore case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/failures.h"
#include "files/string_list.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

using Lines = std::vector<std::string>;

// Copies every line out so a whole list can be compared in one expectation.
Lines Entries(const TStringList& list) {
    Lines lines;
    for (std::int32_t i = 0; i < list.LineCount(); ++i) {
        lines.emplace_back(list.LineAt(i));
    }
    return lines;
}

class StringList : public ::testing::Test {
protected:
    // C:\shared is the folder the file tests work in; C:\nofolder is left absent.
    StringList() { windows.files.MakeFolders("C:\\shared"); }

    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
};

TEST_F(StringList, SplitsAtCarriageReturnLineFeedOrBothAndStopsAtAZeroByte) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // A carriage return then line feed ends one line, a line feed then carriage return ends two, a
    // break at the very end adds no empty line, and a zero byte ends the text wherever it stands;
    // byte-order marks, tabs and high bytes are kept as they are.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {std::string("a\0b\r\n", 5), {"a"}},
        {std::string("\0a", 2), {}},
        {std::string("a\r\0b", 4), {"a"}},
        {"\r\n", {""}},
        {"\n", {""}},
        {"\r", {""}},
        {"\n\r", {"", ""}},
        {"\r\n\r\n\r\n", {"", "", ""}},
        {"\xEF\xBB\xBFline", {"\xEF\xBB\xBFline"}},
        {"caf\xE9 \xFF\x80\t x", {"caf\xE9 \xFF\x80\t x"}},
        {"\x01\x0B\x0C\x0E", {"\x01\x0B\x0C\x0E"}},
        {" lead and trail ", {" lead and trail "}},
        {"exactly8\r\n12345678\n", {"exactly8", "12345678"}},
    };
    TStringList list(platform);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // Adding "old" before each split shows that splitting drops all earlier entries.
        list.AddLine("old");
        list.SplitLines(c.text);
        EXPECT_EQ(Entries(list), c.lines);
    }
}

TEST_F(StringList, JoinsEveryEntryWithCarriageReturnLineFeed) {
    TStringList list(platform);
    EXPECT_EQ(list.JoinLines(), "");
    list.AddLine("");
    EXPECT_EQ(list.JoinLines(), "\r\n");
    list.ClearLines();
    list.AddLine("a");
    list.AddLine("");
    EXPECT_EQ(list.JoinLines(), "a\r\n\r\n");
    list.AddLine(std::string("x\0y", 3));
    // A zero byte inside an entry is written out like any other byte; the length 10 keeps it in
    // the expected text.
    EXPECT_EQ(list.JoinLines(), std::string("a\r\n\r\nx\0y\r\n", 10));
}

TEST_F(StringList, AMegabyteLineSurvivesARoundTrip) {
    std::string line(1 << 20, 'q');
    // One high byte inside the megabyte line shows that it is kept unchanged.
    line[12345] = '\xE4';
    TStringList list(platform);
    // A lone line feed and a lone carriage return both split here, while the join writes a
    // carriage return and line feed after every line, the last one too.
    list.SplitLines("first\n" + line + "\rlast");
    ASSERT_EQ(list.LineCount(), 3);
    EXPECT_EQ(list.LineAt(1), line);
    EXPECT_EQ(list.JoinLines(), "first\r\n" + line + "\r\nlast\r\n");
}

TEST_F(StringList, IndexesOutsideTheListRaiseWithTheIndex) {
    TStringList list(platform);
    // Checks that the call throws and that the message names the very index passed.
    auto expectOutOfBounds = [&](auto call, std::int32_t index) {
        try {
            call(index);
            ADD_FAILURE() << "no failure for " << index;
        } catch (const EStringListError& failure) {
            EXPECT_EQ(failure.Message(),
                      "List index out of bounds (" + std::to_string(index) + ")");
        }
    };
    auto lineAt = [&](std::int32_t i) { list.LineAt(i); };
    auto objectAt = [&](std::int32_t i) { list.ObjectAt(i); };
    auto deleteLine = [&](std::int32_t i) { list.DeleteLine(i); };
    expectOutOfBounds(lineAt, 0);
    list.AddLine("a");
    list.AddLine("b");
    // Just past the end, negative, and both 32-bit extremes are all out of range for reading
    // lines, reading objects and deleting.
    for (std::int32_t index : {2, -1, INT32_MIN, INT32_MAX}) {
        expectOutOfBounds(lineAt, index);
        expectOutOfBounds(objectAt, index);
        expectOutOfBounds(deleteLine, index);
    }
    // Failed calls leave the entries as they were.
    EXPECT_EQ(Entries(list), (Lines{"a", "b"}));
}

TEST_F(StringList, AddsDeletesAndCarriesObjects) {
    TStringList list(platform);
    TStringList object(platform);
    EXPECT_EQ(list.AddLine("a"), 0);
    // Each add returns the new entry's index; entries added without an object carry nullptr.
    EXPECT_EQ(list.AddLineWithObject("b", &object), 1);
    EXPECT_EQ(list.AddLine("c"), 2);
    EXPECT_EQ(list.ObjectAt(0), nullptr);
    EXPECT_EQ(list.ObjectAt(1), &object);
    // Deleting shifts the later entries down together with their objects.
    list.DeleteLine(0);
    EXPECT_EQ(Entries(list), (Lines{"b", "c"}));
    EXPECT_EQ(list.ObjectAt(0), &object);
    EXPECT_EQ(list.ObjectAt(1), nullptr);

    TStringList first(platform);
    first.AddLineWithObject("a", &object);
    first.AddLine("b");
    EXPECT_EQ(first.ObjectAt(0), &object);
    EXPECT_EQ(first.ObjectAt(1), nullptr);
    // Splitting replaces the entries, so no object survives it.
    first.SplitLines("x\ny");
    EXPECT_EQ(first.ObjectAt(0), nullptr);
    EXPECT_EQ(first.ObjectAt(1), nullptr);
}

// Loaded lines and lines added later, also copies of the list's own lines,
// keep their texts however the list grows, shrinks and is split again.
TEST_F(StringList, LinesKeepTheirTextsThroughAddingAndDeleting) {
    TStringList list(platform);
    list.SplitLines("alpha\r\n\r\nbb\nlast line");
    Lines expected{"alpha", "", "bb", "last line"};
    // Every five rounds add three lines and delete two, so the list grows from 4 to 64 lines over
    // 300 rounds, and count never drops below 4, so round % count is always defined.
    for (int round = 0; round < 300; ++round) {
        std::int32_t count = list.LineCount();
        switch (round % 5) {
        case 0:
        case 1:
            // Copied from the list itself, also while its text moves.
            list.AddLine(list.LineAt(round % count));
            expected.push_back(expected[static_cast<std::size_t>(round % count)]);
            break;
        case 2:
            // A new line of length round made of one letter repeated, for example round 2 gives
            // "cc".
            list.AddLine(std::string(static_cast<std::size_t>(round), 'a' + round % 26));
            expected.emplace_back(static_cast<std::size_t>(round), 'a' + round % 26);
            break;
        default:
            list.DeleteLine(round % count);
            expected.erase(expected.begin() + round % count);
            break;
        }
        ASSERT_EQ(Entries(list), expected) << "round " << round;
    }
    std::string joined;
    for (const std::string& line : expected) {
        joined += line + "\r\n";
    }
    EXPECT_EQ(list.JoinLines(), joined);

    // The text is copied out first, since the split below replaces the entry it came from.
    std::string own(list.LineAt(2));
    // The list's own line is the input to SplitLines; it holds no line break, so a single entry
    // results.
    list.SplitLines(list.LineAt(2));
    EXPECT_EQ(Entries(list), Lines{own});
    list.AddLine("after");
    EXPECT_EQ(Entries(list), (Lines{own, "after"}));
}

// Capacity grows by 4 up to 8, by 16 up to 64, then by a quarter; deleting
// never shrinks it, clearing a list with entries frees it.
TEST_F(StringList, TheEntryArrayGrowsByTheRule) {
    TStringList list(platform);
    std::vector<std::int32_t> capacities;
    for (int i = 0; i < 200; ++i) {
        list.AddLine("x");
        if (capacities.empty() || capacities.back() != list.Capacity()) {
            capacities.push_back(list.Capacity());
        }
    }
    // Worked: up to 8 the step is 4 (4, 8, 12), up to 64 it is 16 (28, 44, 60, 76), then a quarter
    // rounded down: 76+19=95, 95+23=118, 118+29=147, 147+36=183, 183+45=228.
    EXPECT_EQ(capacities,
              (std::vector<std::int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
    for (int i = 0; i < 200; ++i) {
        list.DeleteLine(0);
    }
    // Deleting all 200 entries leaves the capacity at 228.
    EXPECT_EQ(list.Capacity(), 228);
    list.ClearLines();
    // The list is already empty, so clearing does not free the array.
    EXPECT_EQ(list.Capacity(), 228);
    // Splitting removes the entries first, then adds the lines one by one.
    list.SplitLines("a\nb\nc");
    // Three lines fit in the kept array.
    EXPECT_EQ(list.Capacity(), 228);
    list.SplitLines(std::string(13, '\n'));
    // This time the list held three entries, so the split's clearing frees the array; thirteen
    // empty lines then grow it through 4, 8, 12 to 28.
    EXPECT_EQ(list.Capacity(), 28);
    list.AddLine("x");
    list.ClearLines();
    // Clearing a list that has an entry sets the capacity back to 0.
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.LineCount(), 0);
}

TEST_F(StringList, IndexOfLineAndKeyIgnoreCaseButNotBlanks) {
    TStringList empty(platform);
    empty.AddLine("");
    // A default string_view finds the empty entry just as "" does.
    EXPECT_EQ(empty.IndexOfLine(""), 0);
    EXPECT_EQ(empty.IndexOfLine(std::string_view()), 0);
    empty.AddLine("=");
    // "" has no '=' and so no key; "=" has the empty key, at index 1.
    EXPECT_EQ(empty.IndexOfKey(""), 1);

    TStringList list(platform);
    for (const char* line : {"Enable =1", "no equals sign", "enable=1", "ENABLE=2", "x=", "=v"}) {
        list.AddLine(line);
    }
    // Keys compare without regard to case, but blanks count: "Enable =1" has the key "Enable " and
    // "enable=1" the key "enable", so the first match for Enable is index 2.
    EXPECT_EQ(list.IndexOfKey("Enable"), 2);
    EXPECT_EQ(list.IndexOfKey("Enable "), 0);
    // A line with no '=' has no key, even when the whole line matches.
    EXPECT_EQ(list.IndexOfKey("no equals sign"), -1);
    EXPECT_EQ(list.IndexOfKey("X"), 4);
    EXPECT_EQ(list.IndexOfKey(""), 5);
    EXPECT_EQ(list.IndexOfKey("missing"), -1);
    EXPECT_EQ(list.IndexOfLine("NO EQUALS SIGN"), 1);
    EXPECT_EQ(list.IndexOfLine("enable=1"), 2);
    EXPECT_EQ(list.IndexOfLine("Enable=1"), 2);
    // IndexOfLine compares whole lines, so a key alone finds nothing.
    EXPECT_EQ(list.IndexOfLine("enable"), -1);
    list.AddLine("no equals sign");
    // The first match wins, so the duplicate added at index 6 is not returned.
    EXPECT_EQ(list.IndexOfLine("no equals sign"), 1);
}

TEST_F(StringList, AnEqualsSignInsideADoubleByteCharacterIsNoSeparator) {
    // With 0x81 as a lead byte, "\x81=" is one character, so the separating '=' is the second one
    // and the key is "k\x81=x".
    windows.text.SetLeadByte(0x81);
    TStringList list(platform);
    list.AddLine("k\x81=x=v");
    EXPECT_EQ(list.IndexOfKey("k\x81=x"), 0);
    EXPECT_EQ(list.IndexOfKey("k\x81"), -1);
}

TEST_F(StringList, LoadsAndSavesFilesWhole) {
    const std::string path = "C:\\shared\\LastEvent.Txt";
    // All four kinds of break are read; saving then writes a carriage return and line feed after
    // every line.
    windows.files.WriteWholeFile(path, "one\ntwo\rthree\r\nfour");
    TStringList list(platform);
    list.LoadLinesFromFile(path);
    EXPECT_EQ(Entries(list), (Lines{"one", "two", "three", "four"}));
    list.DeleteLine(0);
    list.SaveLinesToFile(path);
    EXPECT_EQ(*windows.files.ReadWholeFile(path), "two\r\nthree\r\nfour\r\n");
    list.ClearLines();
    list.SaveLinesToFile(path);
    // An empty list saves an empty file, and an empty file loads as no lines.
    EXPECT_EQ(*windows.files.ReadWholeFile(path), "");
    list.LoadLinesFromFile(path);
    EXPECT_EQ(list.LineCount(), 0);

    list.AddLine("a");
    list.AddLine("");
    list.SaveLinesToFile("C:\\shared\\new.txt");
    EXPECT_EQ(*windows.files.ReadWholeFile("C:\\shared\\new.txt"), "a\r\n\r\n");
    // Every load and save has closed its handle.
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

TEST_F(StringList, AFileThatCannotBeOpenedLeavesTheEntries) {
    windows.files.WriteWholeFile("C:\\shared\\held.txt", "new");
    windows.files.MakeFolders("C:\\shared\\folder");
    // The writer lets others read and write, yet loading still fails on this file while it is held
    // open for writing.
    platform::Handle writer =
        windows.files.OpenAsOtherProgram("C:\\shared\\held.txt", platform::kGenericWrite,
                                         platform::kFileShareRead | platform::kFileShareWrite);
    TStringList list(platform);
    list.AddLine("kept");
    // A missing file, a missing folder, the held file and a folder all fail with the same message
    // naming the path.
    for (const char* path : {"C:\\shared\\missing.txt", "C:\\nofolder\\x.txt",
                             "C:\\shared\\held.txt", "C:\\shared\\folder"}) {
        SCOPED_TRACE(path);
        try {
            list.LoadLinesFromFile(path);
            ADD_FAILURE() << "no failure";
        } catch (const EFOpenError& failure) {
            EXPECT_EQ(failure.Message(), std::string("Cannot open file ") + path);
        }
        EXPECT_EQ(Entries(list), (Lines{"kept"}));
    }
    windows.files.CloseAsOtherProgram(writer);
    // Another reader that lets others read does not stand in the way.
    platform::Handle reader = windows.files.OpenAsOtherProgram(
        "C:\\shared\\held.txt", platform::kGenericRead, platform::kFileShareRead);
    list.LoadLinesFromFile("C:\\shared\\held.txt");
    EXPECT_EQ(Entries(list), (Lines{"new"}));
    windows.files.CloseAsOtherProgram(reader);
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

TEST_F(StringList, AFileThatCannotBeCreatedStaysAsItWas) {
    windows.files.WriteWholeFile("C:\\shared\\held.txt", "old");
    // The reader shares only reading, so opening the file for writing is refused and its text
    // stays "old".
    platform::Handle reader = windows.files.OpenAsOtherProgram(
        "C:\\shared\\held.txt", platform::kGenericRead, platform::kFileShareRead);
    TStringList list(platform);
    list.AddLine("new");
    // The held file, a missing folder, and an existing folder as the target each fail to be
    // created.
    for (const char* path : {"C:\\shared\\held.txt", "C:\\nofolder\\x.txt", "C:\\shared"}) {
        SCOPED_TRACE(path);
        try {
            list.SaveLinesToFile(path);
            ADD_FAILURE() << "no failure";
        } catch (const EFCreateError& failure) {
            EXPECT_EQ(failure.Message(), std::string("Cannot create file ") + path);
        }
    }
    windows.files.CloseAsOtherProgram(reader);
    EXPECT_EQ(*windows.files.ReadWholeFile("C:\\shared\\held.txt"), "old");
    EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
}

TEST_F(StringList, AShortOrFailedWriteRaisesAndClosesTheFile) {
    TStringList list(platform);
    list.AddLine("0123456789");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // LimitWrites(4) caps the bytes the model writes and FailCall makes WriteFile fail with disk
    // full; either way the 12 bytes "0123456789\r\n" are not all written.
    const Case cases[] = {
        {"disk full", [&] { windows.files.LimitWrites(4); }},
        {"write fails", [&] { windows.files.FailCall("WriteFile", platform::kErrorDiskFull); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            list.SaveLinesToFile("C:\\shared\\out.txt");
            ADD_FAILURE() << "no failure";
        } catch (const EWriteError& failure) {
            EXPECT_EQ(failure.Message(), "Stream write error");
        }
        EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
        // The file may exist with part of the text, but never with all 12 bytes.
        EXPECT_LT(windows.files.ReadWholeFile("C:\\shared\\out.txt")->size(), 12u);
        // Lifts the cap so the next case starts with writes unlimited.
        windows.files.LimitWrites(UINT64_MAX);
    }
}

// A file is loaded only whole: a read that fails or a file too large to be
// held as one text raises instead of giving a part of it.
TEST_F(StringList, AFileThatCannotBeReadWholeRaisesAndKeepsTheEntries) {
    const std::string path = "C:\\shared\\GroupList.txt";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // PresentSize makes the model report a size without holding that many bytes; every size from 2
    // GiB up, also past 4 GiB, raises, and SetFilePointer failing after two successful calls
    // leaves the size unknown.
    const Case cases[] = {
        {"read fails", [&] { windows.files.FailCall("ReadFile", 23); }},
        {"2 GiB", [&] { windows.files.PresentSize(path, 0x80000000ull); }},
        {"3 GiB", [&] { windows.files.PresentSize(path, 0xC0000000ull); }},
        {"4 GiB less one", [&] { windows.files.PresentSize(path, 0xFFFFFFFFull); }},
        {"4 GiB and 16 bytes", [&] { windows.files.PresentSize(path, 0x100000010ull); }},
        {"size unknown", [&] { windows.files.FailCall("SetFilePointer", 1, 2); }},
    };
    TStringList list(platform);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File and entries are set again for each case, so every failure is checked against
        // "kept".
        windows.files.WriteWholeFile(path, "7001\r\n7002\r\n");
        c.arrange();
        list.ClearLines();
        list.AddLine("kept");
        try {
            list.LoadLinesFromFile(path);
            ADD_FAILURE() << "no failure";
        } catch (const EReadError& failure) {
            EXPECT_EQ(failure.Message(), "Stream read error");
        }
        EXPECT_EQ(Entries(list), (Lines{"kept"}));
        EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
    }
    // Just below the limit the file is read (here mostly zeros, which end it).
    windows.files.WriteWholeFile(path, "7001\r\n7002");
    // 64 << 20 is 64 MiB, far below 2 GiB, so the whole file is read.
    windows.files.PresentSize(path, 64ull << 20);
    list.LoadLinesFromFile(path);
    EXPECT_EQ(Entries(list), (Lines{"7001", "7002"}));
}

TEST_F(StringList, LoadingAndSavingAgainNormalisesTheFile) {
    const std::string path = "C:\\shared\\x.txt";
    // The text mixes a lone carriage return, a lone line feed and a line feed then carriage
    // return, and has a zero byte before "tail".
    windows.files.WriteWholeFile(path, std::string("\xEF\xBB\xBF"
                                                   "a\rb\nc\n\rd\0tail\r\n",
                                                   17));
    TStringList list(platform);
    list.LoadLinesFromFile(path);
    list.SaveLinesToFile(path);
    // After one load and save, the byte-order mark stays at the start of the first line, the line
    // feed then carriage return became an empty line, and everything from the zero byte on is
    // gone.
    EXPECT_EQ(*windows.files.ReadWholeFile(path), "\xEF\xBB\xBF"
                                                  "a\r\nb\r\nc\r\n\r\nd\r\n");
}

} // namespace
} // namespace palvex::files
