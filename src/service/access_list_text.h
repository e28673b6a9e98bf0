// The text form of a security descriptor (SDDL), as the access-list calls hand it over: its
// owner, its group and its discretionary access list, entry by entry (type, flags, rights,
// principal), and the question the program asks of it: which principals may change a folder.
//
// The parser takes any text and never raises: a text it cannot read completely (an unknown
// section, entry type, flag, right or principal form, an unbalanced parenthesis) gives no
// result rather than a partial one, so that a list is never judged by half of it. Its cost is
// linear in the text's length. Principals are kept in one form: the two-letter alias where
// one exists ("SY" for "S-1-5-18"), otherwise the "S-1-..." text as written; aliases of
// domain groups (DA, DU, ...) stay aliases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace palvex::service {

struct AccessEntry {
    std::string type; // "A", "D", "OA", "XA", ...
    std::vector<std::string> flags;
    platform::Dword rights = 0;
    std::string principal;
};

struct DescriptorText {
    std::optional<std::string> owner;
    std::optional<std::string> group;
    // Whether the text has a "D:" section, and whether it says "NO_ACCESS_CONTROL" (a null list,
    // which lets everyone do everything).
    bool daclPresent = false;
    bool daclNull = false;
    std::vector<std::string> daclFlags; // "P", "AI", "AR"
    std::vector<AccessEntry> dacl;
};

std::optional<DescriptorText> ParseDescriptorText(std::string_view text);

// An entry's rights field: a number ("0x1200a9", decimal without prefix) or two-letter rights
// ("FA", "GW", "WDWO", ...). Empty is no rights.
std::optional<platform::Dword> ParseRights(std::string_view text);

// A principal's alias, or its "S-1-..." text turned into the alias when it has one.
std::optional<std::string> CanonicalPrincipal(std::string_view text);

// The name an operator knows a principal by ("Users" for "BU"); the principal as it is when
// it has no well-known name.
std::string PrincipalName(const std::string& principal);

// The rights that let a principal change a folder or what is in it: write data or add a file,
// append data or add a folder, delete, delete what is in it, change the access list, take
// ownership, and the generic write and all rights that hold them.
constexpr platform::Dword kChangingRights = 0x00000002u | 0x00000004u | 0x00000040u | 0x00010000u |
                                            0x00040000u | 0x00080000u | 0x10000000u | 0x40000000u;

// Who, besides SYSTEM, Administrators and TrustedInstaller, may change the object: its owner
// (who may always rewrite the list) and every principal an allowing entry gives one of
// kChangingRights, in the order of the text, each once. An entry that denies grants nothing;
// one for CREATOR OWNER, CREATOR GROUP or OWNER RIGHTS stands for the creator or the owner,
// who are judged as themselves. A text without a list, or with a null one, lets everyone
// ("WD") change it.
std::vector<std::string> PrincipalsThatMayChange(const DescriptorText& descriptor);

} // namespace palvex::service
