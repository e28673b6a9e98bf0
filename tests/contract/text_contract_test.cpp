#include <cstring>

#include "contract/contract_fixture.h"

namespace palvex::contract {
namespace {

class TextContract : public Contract {
protected:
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

TEST_F(TextContract, TheDefaultCodePageHasNoLeadBytes) {
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_FALSE(P().text.IsDBCSLeadByte(static_cast<std::uint8_t>(byte))) << byte;
    }
}

} // namespace
} // namespace palvex::contract
