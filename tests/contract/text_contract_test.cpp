/*
 * Checks that the text calls agree on three things: comparing plain ASCII, converting wide text to
 * the default ANSI code page, and that code page having no lead bytes. Each test calls P().text
 * directly and reads the error state from P().errors.
 */
#include <cstring>
#include <iterator>
#include <string>

#include "contract/contract_fixture.h"

namespace palvex::contract {
namespace {

class TextContract : public Contract {
protected:
    // Passes explicit lengths, so neither text needs a terminator and an empty string compares
    // with length 0; the result is one of the kCstr constants.
    int Compare(const std::string& a, const std::string& b, platform::Dword flags) {
        return P().text.CompareStringA(platform::kLocaleUserDefault, flags, a.data(),
                                       static_cast<int>(a.size()), b.data(),
                                       static_cast<int>(b.size()));
    }
};

// Only plain ASCII texts: with letters beyond ASCII, Windows compares by the
// user's locale while the model folds ASCII letters only.
TEST_F(TextContract, CompareStringIgnoresTheCaseOfLettersWhenAsked) {
    struct Case {
        const char* a;
        const char* b;
        platform::Dword flags;
        int result;
    };
    // Without the ignore-case flag "Email" sorts after "email". A trailing space makes the longer
    // text greater, and "abc" against "ABD" folds to c before d.
    const Case cases[] = {
        {"Enable", "enable", platform::kNormIgnoreCase, platform::kCstrEqual},
        {"EMAIL", "Email", platform::kNormIgnoreCase, platform::kCstrEqual},
        {"Email", "email", 0, platform::kCstrGreaterThan},
        {"Enable", "Enable ", platform::kNormIgnoreCase, platform::kCstrLessThan},
        {"abc", "ABD", platform::kNormIgnoreCase, platform::kCstrLessThan},
        {"7002", "7001", platform::kNormIgnoreCase, platform::kCstrGreaterThan},
        {"", "", platform::kNormIgnoreCase, platform::kCstrEqual},
        {"", "a", platform::kNormIgnoreCase, platform::kCstrLessThan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Compare(c.a, c.b, c.flags), c.result);
    }
}

// Characters that the default code page and the model's both hold as the same
// byte, and one that neither holds.
TEST_F(TextContract, WideTextBecomesTheAnsiCodePagesBytes) {
    const std::uint16_t wide[] = {u'7', u'0', u'0', u'1', u'\r', u'\n', u'=', 0x00E9, 0x4E2D};
    const int count = static_cast<int>(std::size(wide));
    // A null buffer with size 0 returns the bytes needed, one per character here, so 9.
    EXPECT_EQ(P().text.WideCharToMultiByte(platform::kCpAcp, 0, wide, count, nullptr, 0), count);
    char buffer[16] = {};
    ASSERT_EQ(P().text.WideCharToMultiByte(platform::kCpAcp, 0, wide, count, buffer, sizeof buffer),
              count);
    // U+00E9 becomes the single byte 0xE9, and U+4E2D, which the code page lacks, becomes '?'.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "7001\r\n=\xE9?");

    // A 3-byte buffer cannot hold 9 bytes: the call returns 0 rather than a partial count, and it
    // sets the last error.
    EXPECT_EQ(P().text.WideCharToMultiByte(platform::kCpAcp, 0, wide, count, buffer, 3), 0);
    EXPECT_EQ(P().errors.GetLastError(), 122u);
}

TEST_F(TextContract, TheDefaultCodePageHasNoLeadBytes) {
    // Every byte value from 0 to 255 must be a whole character; the streamed byte names any value
    // that fails.
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_FALSE(P().text.IsDBCSLeadByte(static_cast<std::uint8_t>(byte))) << byte;
    }
}

} // namespace
} // namespace palvex::contract
