// The text form of access lists: rights, principals, whole descriptors, and who may change a
// folder by its list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/access_list_text.h"

namespace palvex::service {
namespace {

using platform::Dword;

// The TrustedInstaller SID has no two-letter alias, so the cases below show it kept as written.
// Only PrincipalName turns it into a display name.
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights are read in several forms: hex after 0x or 0X, decimal, octal after a leading zero, or a
// run of two-letter rights whose masks are ORed together. The empty text gives zero.
TEST(AccessListText, RightsReadAsNumbersAndTwoLetterRights) {
    struct Case {
        const char* text;
        std::optional<Dword> rights;
    };
    // FRFX is FR | FX, that is 0x00120089 | 0x001200A0 = 0x001200A9. The same mask comes from
    // 0x1200a9 and from decimal 1179817. Odd-length or lower-case letter runs are refused. So are
    // 0x with no digits, a value needing more than 32 bits, 089 with its non-octal digits and
    // digits followed by a letter.
    const Case cases[] = {
        {"FA", 0x001F01FFu},
        {"FR", 0x00120089u},
        {"FX", 0x001200A0u},
        {"FRFX", 0x001200A9u},
        {"FW", 0x00120116u},
        {"GA", 0x10000000u},
        {"GW", 0x40000000u},
        {"GRGX", 0xA0000000u},
        {"WDWO", 0x000C0000u},
        {"SD", 0x00010000u},
        {"DCDT", 0x00000042u},
        {"CCDCLCSWRPWPDTLOCRSDRCWDWO", 0x000F01FFu},
        {"0x1200a9", 0x001200A9u},
        {"0X1301BF", 0x001301BFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"1179817", 0x001200A9u},
        {"0777", 0x000001FFu},
        {"0", 0u},
        {"", 0u},
        // Not rights.
        {"F", std::nullopt},
        {"FAX", std::nullopt},
        {"XX", std::nullopt},
        {"fa", std::nullopt},
        {"0x", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x12G", std::nullopt},
        {"089", std::nullopt},
        {"12a", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRights(c.text), c.rights);
    }
}

// Two-letter aliases pass through unchanged, and well-known SIDs become their alias. SIDs without
// an alias, such as an account SID, stay exactly as written.
TEST(AccessListText, PrincipalsTakeTheirAliasWhereOneExists) {
    struct Case {
        const char* text;
        std::optional<std::string> principal;
    };
    const Case cases[] = {
        {"SY", "SY"},
        {"BU", "BU"},
        {"DA", "DA"},
        {"S-1-5-18", "SY"},
        {"S-1-5-32-544", "BA"},
        {"S-1-5-32-545", "BU"},
        {"S-1-5-11", "AU"},
        {"S-1-1-0", "WD"},
        {"S-1-5-4", "IU"},
        {"S-1-3-0", "CO"},
        {kTrustedInstaller, kTrustedInstaller},
        {"S-1-5-21-1004336348-1177238915-682003330-1001",
         "S-1-5-21-1004336348-1177238915-682003330-1001"},
        // Not principals.
        {"", std::nullopt},
        {"S", std::nullopt},
        {"bu", std::nullopt},
        {"BUU", std::nullopt},
        {"S-1", std::nullopt},
        {"S-1-5", std::nullopt},
        {"S-1-5-", std::nullopt},
        {"S-1--5-18", std::nullopt},
        {"S-1-5-18a", std::nullopt},
        {"S-1-5-1 8", std::nullopt},
        {"X-1-5-18", std::nullopt},
    };
    // A SID needs a revision, an authority and at least one more number, each made only of digits.
    // S-1-5 is refused while S-1-1-0 is read. Lower-case or three-letter aliases are refused as
    // well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CanonicalPrincipal(c.text), c.principal);
    }
}

// The P and AI flags come back as the list's flags. Entries keep their order, each with its type,
// inheritance flags, mask and principal.
TEST(AccessListText, DescriptorsGiveOwnerGroupListFlagsAndEntries) {
    const auto lock =
        ParseDescriptorText("O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->owner, "BA");
    EXPECT_EQ(lock->group, "SY");
    EXPECT_TRUE(lock->daclPresent);
    EXPECT_FALSE(lock->daclNull);
    EXPECT_EQ(lock->daclFlags, (std::vector<std::string>{"P", "AI"}));
    ASSERT_EQ(lock->dacl.size(), 3u);
    EXPECT_EQ(lock->dacl[2].type, "A");
    EXPECT_EQ(lock->dacl[2].flags, (std::vector<std::string>{"OI", "CI"}));
    EXPECT_EQ(lock->dacl[2].rights, 0x1200A9u);
    EXPECT_EQ(lock->dacl[2].principal, "BU");

    // Sections in another order, an owner written as a SID, an audit list, a conditional entry
    // whose condition holds parentheses and a quoted ")".
    const auto mixed = ParseDescriptorText(
        "D:(D;;WD;;;WD)(XA;ID;FA;;;AU;(@User.x == \")\"))(OA;;CC;guid;;S-1-5-21-1-2-3-1001)"
        "S:(ML;;NW;;;LW)O:S-1-5-32-544");
    ASSERT_TRUE(mixed.has_value());
    // The owner written as S-1-5-32-544 comes back as its alias BA. With no G: section the group
    // stays empty. The S: section adds nothing to the access list.
    EXPECT_EQ(mixed->owner, "BA");
    EXPECT_FALSE(mixed->group.has_value());
    // The quoted ")" inside the condition does not close the callback entry early, so exactly
    // three entries are read. The object entry keeps its account SID unchanged.
    ASSERT_EQ(mixed->dacl.size(), 3u);
    EXPECT_EQ(mixed->dacl[0].type, "D");
    EXPECT_EQ(mixed->dacl[0].principal, "WD");
    EXPECT_EQ(mixed->dacl[1].type, "XA");
    EXPECT_EQ(mixed->dacl[1].principal, "AU");
    EXPECT_EQ(mixed->dacl[2].principal, "S-1-5-21-1-2-3-1001");

    // NO_ACCESS_CONTROL gives a null list. D:P gives a present list with no entries. A text
    // without a D: section leaves the list absent. PrincipalsThatMayChange treats these three
    // cases differently.
    const auto none = ParseDescriptorText("O:SYD:NO_ACCESS_CONTROL");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->daclNull);
    const auto empty = ParseDescriptorText("O:SYD:P");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->daclPresent);
    EXPECT_TRUE(empty->dacl.empty());
    const auto absent = ParseDescriptorText("O:SY");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->daclPresent);
}

// One bad part refuses the whole text instead of giving a partial descriptor. The bad parts here
// include unknown or repeated sections, unbalanced parentheses, and text outside or before
// entries. They also include a wrong field count, a condition on a plain A entry, unknown types,
// flags or rights, and a bad SID. Entries after NO_ACCESS_CONTROL, an unclosed quote and a leading
// blank are refused too.
TEST(AccessListText, TextsReadOnlyInPartAreRefusedWhole) {
    const char* const cases[] = {
        "X:BA",
        "O:BAO:SY",
        "O:",
        "O:BAD:(A;;FA;;;SY",
        "O:BAD:(A;;FA;;;SY))",
        "O:BAD:A;;FA;;;SY",
        "O:BAD:(A;;FA;;;SY)x",
        "O:BAD:Q(A;;FA;;;SY)",
        "O:BAD:(A;;FA;;SY)",
        "O:BAD:(A;;FA;;;SY;;)",
        "O:BAD:(A;;FA;;;SY;(x))",
        "O:BAD:(Z;;FA;;;SY)",
        "O:BAD:(A;QQ;FA;;;SY)",
        "O:BAD:(A;O;FA;;;SY)",
        "O:BAD:(A;;QQ;;;SY)",
        "O:BAD:(A;;FA;;;S-1-x)",
        "O:BAD:NO_ACCESS_CONTROL(A;;FA;;;SY)",
        "O:BAD:(XA;;FA;;;AU;(\"unclosed))",
        " O:BA",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseDescriptorText(text).has_value());
    }
}

// The owner comes first unless it is one of the three excluded principals. Then come the
// principals allowed a right that changes contents, the list or the owner. Each is named once, in
// the order first seen, so owner BU precedes WD even though a WD entry comes first.
TEST(AccessListText, WhoMayChangeAFolderBesidesSystemAdministratorsAndTrustedInstaller) {
    const std::string ti = kTrustedInstaller;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> principals;
    };
    // Read-only masks such as 0x1200a9 or 0x00120000 grant no change. Adding files (0x2) or
    // folders (0x4), SD, DT, WD, WO, GA, GW and FA do grant change. Inherit-only entries count as
    // well.
    const Case cases[] = {
        {"the lock itself", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", {}},
        {"TrustedInstaller owns and may change it",
         "O:" + ti + "D:PAI(A;;FA;;;" + ti + ")(A;OICIIO;GA;;;" + ti + ")(A;;FA;;;SY)",
         {}},
        {"SYSTEM and Administrators written as SIDs",
         "O:S-1-5-32-544D:(A;;FA;;;S-1-5-18)(A;;GA;;;S-1-5-32-544)",
         {}},
        {"Users read and execute, inherited", "O:BAD:AI(A;OICIID;0x1200a9;;;BU)(A;;FRFX;;;AU)", {}},
        {"Users may write", "O:BAD:(A;;FA;;;SY)(A;OICI;0x1201bf;;;BU)", {"BU"}},
        {"Users may add files", "O:BAD:(A;;0x2;;;BU)", {"BU"}},
        {"Users may add folders", "O:BAD:(A;;0x4;;;BU)", {"BU"}},
        {"Authenticated Users Modify, inherited from the drive",
         "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)",
         {"AU"}},
        {"Authenticated Users Modify given to what is inside only",
         "O:BAD:(A;OICIIO;SDGWGR;;;AU)",
         {"AU"}},
        {"Everyone full control", "O:BAD:(A;;FA;;;WD)", {"WD"}},
        {"Everyone generic all", "O:BAD:(A;;GA;;;S-1-1-0)", {"WD"}},
        {"Interactive users generic write", "O:BAD:(A;;GW;;;IU)", {"IU"}},
        {"a named account may change the list",
         "O:BAD:(A;;WD;;;S-1-5-21-1-2-3-1001)",
         {"S-1-5-21-1-2-3-1001"}},
        {"a named account may take it over",
         "O:BAD:(A;;WO;;;S-1-5-21-1-2-3-1002)",
         {"S-1-5-21-1-2-3-1002"}},
        {"deleting", "O:BAD:(A;;SD;;;BU)(A;;DT;;;IU)", {"BU", "IU"}},
        {"an owner that is not an administrator",
         "O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)",
         {"S-1-5-21-1-2-3-1001"}},
        {"the owner is named once, first",
         "O:BUD:(A;;FA;;;WD)(A;;FA;;;BU)(A;;GW;;;WD)",
         {"BU", "WD"}},
        {"a denying entry grants nothing", "O:BAD:(D;;FA;;;WD)(A;;FR;;;WD)", {}},
        {"audit entries grant nothing", "O:BAD:(A;;FA;;;BA)S:(AU;SAFA;FA;;;WD)", {}},
        {"a callback entry may allow", "O:BAD:(XA;;FA;;;AU;(Member_of {SID(BA)}))", {"AU"}},
        {"creator owner and owner rights stand for others",
         "O:BAD:(A;OICIIO;GA;;;CO)(A;;FA;;;OW)(A;;FA;;;CG)",
         {}},
        {"reading the list and synchronising change nothing", "O:BAD:(A;;0x00120000;;;WD)", {}},
        {"a null list lets everyone", "O:BAD:NO_ACCESS_CONTROL", {"WD"}},
        {"no list lets everyone", "O:BA", {"WD"}},
        {"an empty list lets nobody", "O:BAD:P", {}},
    };
    // Deny entries and the S: list are skipped, while callback allow entries count. CO, OW and CG
    // stand for other principals and are skipped. A null or missing list is reported as WD, while
    // an empty list names nobody.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto descriptor = ParseDescriptorText(c.text);
        ASSERT_TRUE(descriptor.has_value()) << c.text;
        EXPECT_EQ(PrincipalsThatMayChange(*descriptor), c.principals);
    }
}

// Known aliases and the TrustedInstaller SID get display names. Any other text, whether an account
// SID or an unknown alias, comes back unchanged.
TEST(AccessListText, PrincipalsAreNamedAsOperatorsKnowThem) {
    EXPECT_EQ(PrincipalName("BU"), "Users");
    EXPECT_EQ(PrincipalName("AU"), "Authenticated Users");
    EXPECT_EQ(PrincipalName("WD"), "Everyone");
    EXPECT_EQ(PrincipalName(kTrustedInstaller), "TrustedInstaller");
    EXPECT_EQ(PrincipalName("S-1-5-21-1-2-3-1001"), "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(PrincipalName("ZZ"), "ZZ");
}

} // namespace
} // namespace palvex::service
