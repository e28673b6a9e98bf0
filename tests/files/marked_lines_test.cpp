// UTF-16 list files read in bounded pieces: the text comes out the same
// wherever a piece ends (inside a line, between the halves of a surrogate
// pair, before an odd last byte), and a text that cannot be held or
// converted is a read error, as for a file without a mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "allocations.h"
#include "files/failures.h"
#include "files/marked_lines.h"
#include "model/model_windows.h"

namespace palvex::files {
namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t kPieceUnits = kUtf16PieceBytes / 2;
constexpr std::uint16_t kHigh = 0xD83D;
constexpr std::uint16_t kLow = 0xDE00;

bool IsSurrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// A code page like the model's that also has a byte, "*", for characters
// beyond U+FFFF, so that a pair converted whole and one converted as two
// halves ("??") come out differently, as they do in code pages that hold
// such characters. It can be made to fail as a conversion that Windows
// refuses.
class StarCodePage final : public platform::TextApi {
public:
    explicit StarCodePage(platform::TextApi& model) : model_(model) {}

    bool fail = false;

    int CompareStringA(platform::Dword locale, platform::Dword flags, const char* text1,
                       int length1, const char* text2, int length2) override {
        return model_.CompareStringA(locale, flags, text1, length1, text2, length2);
    }
    bool IsDBCSLeadByte(std::uint8_t byte) override { return model_.IsDBCSLeadByte(byte); }
    int MultiByteToWideChar(platform::Dword codePage, platform::Dword flags, const char* text,
                            int length, std::uint16_t* buffer, int size) override {
        return model_.MultiByteToWideChar(codePage, flags, text, length, buffer, size);
    }
    int WideCharToMultiByte(platform::Dword codePage, platform::Dword flags,
                            const std::uint16_t* wide, int wideLength, char* buffer,
                            int size) override {
        if (fail || codePage != platform::kCpAcp || flags != 0 || wideLength <= 0) {
            return 0;
        }
        std::string converted;
        for (int i = 0; i < wideLength; ++i) {
            if (i + 1 < wideLength && wide[i] >= 0xD800 && wide[i] <= 0xDBFF &&
                wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
                converted += '*';
                ++i;
            } else {
                converted += wide[i] <= 0xFF && !IsSurrogate(wide[i]) ? char(wide[i]) : '?';
            }
        }
        if (size == 0) {
            return static_cast<int>(converted.size());
        }
        if (static_cast<std::size_t>(size) < converted.size()) {
            return 0;
        }
        converted.copy(buffer, converted.size());
        return static_cast<int>(converted.size());
    }

private:
    platform::TextApi& model_;
};

// UTF-16 code units and the 8-bit text they stand for, built side by side.
struct Utf16 {
    std::vector<std::uint16_t> units;
    std::string ansi;

    Utf16& Ascii(const std::string& text) {
        for (char c : text) {
            units.push_back(static_cast<std::uint8_t>(c));
        }
        ansi += text;
        return *this;
    }
    // ASCII filler up to `count` units in all.
    Utf16& FillTo(std::size_t count) { return Ascii(std::string(count - units.size(), 'a')); }
    Utf16& Pair() {
        units.insert(units.end(), {kHigh, kLow});
        ansi += '*';
        return *this;
    }
    Utf16& Lone(std::uint16_t surrogate) {
        units.push_back(surrogate);
        ansi += '?';
        return *this;
    }
    std::string Bytes(bool bigEndian) const {
        std::string bytes;
        for (std::uint16_t unit : units) {
            char high = static_cast<char>(unit >> 8);
            char low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    }
};

Lines Entries(const TStringList& list) {
    Lines lines;
    for (std::int32_t i = 0; i < list.LineCount(); ++i) {
        lines.emplace_back(list.LineAt(i));
    }
    return lines;
}

Lines LinesOf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

class MarkedLines : public ::testing::Test {
protected:
    MarkedLines() { windows.files.MakeFolders("C:\\shared"); }

    model::ModelWindows windows;
    StarCodePage text{windows.text};
    platform::Platform model = windows.platform();
    platform::Platform platform{model.errors,    model.files,    model.registry, text,
                                model.processes, model.threads,  model.windows,  model.services,
                                model.eventLog,  model.security, model.random};
    const std::string path = "C:\\shared\\GroupList.txt";
};

TEST_F(MarkedLines, Utf16TextReadsTheSameWhereverAPieceEnds) {
    Utf16 manyLines;
    for (int port = 0; manyLines.units.size() < 3 * kPieceUnits + 100; ++port) {
        manyLines.Ascii("port " + std::to_string(7001 + port % 128) + "\r\n");
    }
    struct Case {
        const char* name;
        Utf16 text;
        std::string tail; // bytes after the whole units: an odd last byte
    };
    const Case cases[] = {
        {"lines across several pieces", manyLines, ""},
        {"a pair across the first end", Utf16().FillTo(kPieceUnits - 1).Pair().Ascii("\r\nend"),
         ""},
        {"a pair across the third end",
         Utf16().Ascii("7001\r\n").FillTo(3 * kPieceUnits - 1).Pair().Ascii("b"), ""},
        {"a pair just inside a piece", Utf16().FillTo(kPieceUnits - 2).Pair().Ascii("b"), ""},
        {"a pair just after an end", Utf16().FillTo(kPieceUnits).Pair(), ""},
        {"a lone high surrogate ends a piece",
         Utf16().FillTo(kPieceUnits - 1).Lone(kHigh).Ascii("b\r\nc"), ""},
        {"a lone low surrogate starts a piece", Utf16().FillTo(kPieceUnits).Lone(kLow), ""},
        {"a lone high surrogate ends the text", Utf16().FillTo(kPieceUnits + 3).Lone(kHigh), ""},
        {"a text of exactly one piece", Utf16().FillTo(kPieceUnits), ""},
        {"an odd last byte after a piece", Utf16().FillTo(kPieceUnits), "7"},
        {"an odd last byte after a high surrogate", Utf16().FillTo(kPieceUnits - 1).Lone(kHigh),
         "7"},
    };
    for (bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            std::string bytes = c.text.Bytes(bigEndian) + c.tail;
            EXPECT_EQ(AnsiTextFromUtf16(text, bytes, bigEndian), c.text.ansi);

            ASSERT_TRUE(
                windows.files.WriteWholeFile(path, (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + bytes));
            TStringList lines(platform);
            LoadMarkedLinesFromFile(platform, lines, path);
            EXPECT_EQ(Entries(lines), LinesOf(c.text.ansi));
            EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
        }
    }
}

// A user can leave a settings or list file far larger than the service can
// hold as text (a 32-bit process has 2 GiB of address space); reading it must
// fail as a read, which the callers handle, and not as something they do not
// expect.
TEST_F(MarkedLines, Utf16TextThatCannotBeHeldOrConvertedIsAReadError) {
    Utf16 large;
    while (large.units.size() < 2 * 1024 * 1024) {
        large.Ascii("7001\r\n");
    }
    struct Case {
        const char* name;
        std::size_t largestAllocation;
        bool conversionFails;
    };
    const Case cases[] = {
        {"no memory for its 8-bit text", 1024 * 1024, false},
        {"no memory for a piece", kUtf16PieceBytes / 2, false},
        {"the conversion fails", static_cast<std::size_t>(-1), true},
    };
    for (bool bigEndian : {false, true}) {
        ASSERT_TRUE(windows.files.WriteWholeFile(path, (bigEndian ? "\xFE\xFF" : "\xFF\xFE") +
                                                           large.Bytes(bigEndian)));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ", little-endian"));
            TStringList lines(platform);
            lines.AddLine("kept");
            text.fail = c.conversionFails;
            try {
                test::AllocationLimit limit(c.largestAllocation);
                LoadMarkedLinesFromFile(platform, lines, path);
                ADD_FAILURE() << "no failure";
            } catch (const EReadError& failure) {
                EXPECT_EQ(failure.Message(), "Stream read error");
            }
            text.fail = false;
            EXPECT_EQ(Entries(lines), (Lines{"kept"}));
            EXPECT_EQ(windows.files.OpenHandleCount(), 0u);
        }
        // With the memory it needs, the same file reads.
        TStringList lines(platform);
        LoadMarkedLinesFromFile(platform, lines, path);
        EXPECT_EQ(lines.LineCount(), static_cast<std::int32_t>(large.units.size() / 6));
    }
}

} // namespace
} // namespace palvex::files
