/*
 * Parses the SDDL text of a security descriptor into a DescriptorText and works out which
 * principals may change the object. ParseDescriptorText cuts the text into tagged sections. The
 * owner and group sections go through CanonicalPrincipal. The D section goes to ParseDacl, which
 * cuts it into parenthesized entries for ParseEntry, and ParseEntry in turn uses ParseRights and
 * CanonicalPrincipal. The S section is scanned but dropped. A failure at any level becomes nullopt
 * all the way up, and PrincipalsThatMayChange then reads only a completely parsed result, with the
 * fixed tables of rights, aliases, entry types and flags as shared lookup data.
 */
#include "service/access_list_text.h"

#include <algorithm>
#include <cstring>

namespace palvex::service {

using platform::Dword;

namespace {

// A two-letter right token and the access mask it ORs into an entry's rights.
struct NamedValue {
    const char* token;
    Dword value;
};

// Searched front to back by ParseRights; tokens match only in upper case, and some tokens share a
// mask.
constexpr NamedValue kRights[] = {
    {"GA", 0x10000000u}, {"GR", 0x80000000u}, {"GW", 0x40000000u}, {"GX", 0x20000000u},
    {"RC", 0x00020000u}, {"SD", 0x00010000u}, {"WD", 0x00040000u}, {"WO", 0x00080000u},
    {"RP", 0x00000010u}, {"WP", 0x00000020u}, {"CC", 0x00000001u}, {"DC", 0x00000002u},
    {"LC", 0x00000004u}, {"SW", 0x00000008u}, {"LO", 0x00000080u}, {"DT", 0x00000040u},
    {"CR", 0x00000100u}, {"FA", 0x001F01FFu}, {"FR", 0x00120089u}, {"FW", 0x00120116u},
    {"FX", 0x001200A0u}, {"KA", 0x000F003Fu}, {"KR", 0x00020019u}, {"KW", 0x00020006u},
    {"KX", 0x00020019u}, {"NR", 0x00000001u}, {"NW", 0x00000002u}, {"NX", 0x00000004u},
};

// sid is null for aliases without a fixed SID, so CanonicalPrincipal never maps any text to them;
// name is what PrincipalName returns for the alias.
struct Alias {
    const char* alias;
    const char* sid;
    const char* name;
};

// Not in kAliases, so CanonicalPrincipal keeps it as SID text; IsTrusted and PrincipalName compare
// against it directly.
constexpr char kTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Well-known principals with a fixed SID; aliases of domain groups have none and stay aliases.
constexpr Alias kAliases[] = {
    {"SY", "S-1-5-18", "SYSTEM"},
    {"BA", "S-1-5-32-544", "Administrators"},
    {"BU", "S-1-5-32-545", "Users"},
    {"BG", "S-1-5-32-546", "Guests"},
    {"PU", "S-1-5-32-547", "Power Users"},
    {"AO", "S-1-5-32-548", "Account Operators"},
    {"SO", "S-1-5-32-549", "Server Operators"},
    {"BO", "S-1-5-32-551", "Backup Operators"},
    {"RE", "S-1-5-32-552", "Replicator"},
    {"RU", "S-1-5-32-554", "Pre-Windows 2000 Compatible Access"},
    {"RD", "S-1-5-32-555", "Remote Desktop Users"},
    {"NO", "S-1-5-32-556", "Network Configuration Operators"},
    {"WD", "S-1-1-0", "Everyone"},
    {"CO", "S-1-3-0", "CREATOR OWNER"},
    {"CG", "S-1-3-1", "CREATOR GROUP"},
    {"OW", "S-1-3-4", "OWNER RIGHTS"},
    {"NU", "S-1-5-2", "NETWORK"},
    {"IU", "S-1-5-4", "INTERACTIVE"},
    {"SU", "S-1-5-6", "SERVICE"},
    {"AN", "S-1-5-7", "ANONYMOUS LOGON"},
    {"ED", "S-1-5-9", "ENTERPRISE DOMAIN CONTROLLERS"},
    {"PS", "S-1-5-10", "SELF"},
    {"AU", "S-1-5-11", "Authenticated Users"},
    {"RC", "S-1-5-12", "RESTRICTED"},
    {"WR", "S-1-5-33", "WRITE RESTRICTED"},
    {"LS", "S-1-5-19", "LOCAL SERVICE"},
    {"NS", "S-1-5-20", "NETWORK SERVICE"},
    {"AC", "S-1-15-2-1", "ALL APPLICATION PACKAGES"},
    {"LW", "S-1-16-4096", "Low Mandatory Level"},
    {"ME", "S-1-16-8192", "Medium Mandatory Level"},
    {"HI", "S-1-16-12288", "High Mandatory Level"},
    {"SI", "S-1-16-16384", "System Mandatory Level"},
    {"DA", nullptr, "Domain Admins"},
    {"DU", nullptr, "Domain Users"},
    {"DG", nullptr, "Domain Guests"},
    {"EA", nullptr, "Enterprise Admins"},
};

// The entry types ParseEntry accepts in its first field; any other type makes the entry, and so
// the whole descriptor, unreadable.
constexpr const char* kEntryTypes[] = {"A",  "D",  "OA", "OD", "AU", "AL", "OU", "OL",
                                       "ML", "XA", "XD", "XU", "ZA", "SP", "RA"};
// Types whose entries allow what their rights say (the callback ones may, so they count).
constexpr const char* kAllowingTypes[] = {"A", "OA", "XA", "ZA"};
// The second field of an entry is a run of these two-letter codes, each checked on its own.
constexpr const char* kEntryFlags[] = {"CI", "OI", "NP", "IO", "ID", "SA", "FA", "TP", "CR"};

// Exact, case-sensitive match against any string of a fixed array.
template <std::size_t N> bool OneOf(std::string_view text, const char* const (&set)[N]) {
    return std::any_of(std::begin(set), std::end(set),
                       [&](const char* item) { return text == item; });
}

// ASCII-only tests, so the parse does not depend on the C locale.
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads an unsigned 32-bit number with C-style prefixes: "0x1200a9" is hex, "017" is octal 15, "0"
// alone stays decimal 0; "0x" alone is read as octal "x" and fails.
std::optional<Dword> ParseNumber(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // Checked after every digit, so a value above 0xFFFFFFFF fails instead of wrapping; the 64-bit
    // accumulator cannot overflow, because it holds at most 0xFFFFFFFF before each step.
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (IsDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Hex letters are read in every base and rejected here, so "09" (octal) and "1a" (decimal)
        // both fail.
        if (digit >= base) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<Dword>(value);
}

// Splits at `separator` where no parenthesis is open and no quoted text runs; nullopt when the
// parentheses or quotes do not balance.
std::optional<std::vector<std::string_view>> SplitTopLevel(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes only a closing quote counts; parentheses and separators in quoted text
            // are ignored.
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A closing parenthesis with none open fails at once rather than at the end.
            if (--depth < 0) {
                return std::nullopt;
            }
        } else if (c == separator && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (depth != 0 || quoted) {
        return std::nullopt;
    }
    // The text after the last separator is always added, so n separators give n + 1 parts, empty
    // ones included: "A;;FA;;;SY" gives six.
    parts.push_back(text.substr(start));
    return parts;
}

// Reads one entry without its outer parentheses as type;flags;rights;object;inherited
// object;principal. The two object fields and any seventh field are split off but never stored.
std::optional<AccessEntry> ParseEntry(std::string_view text) {
    auto fields = SplitTopLevel(text, ';');
    if (!fields || fields->size() < 6 || fields->size() > 7) {
        return std::nullopt;
    }
    const std::vector<std::string_view>& f = *fields;
    AccessEntry entry;
    // Seven fields are allowed only for XA, XD, XU, ZA and RA; any other type with seven fields
    // fails.
    if (!OneOf(f[0], kEntryTypes) || (f.size() == 7 && f[0] != "XA" && f[0] != "XD" &&
                                      f[0] != "XU" && f[0] != "ZA" && f[0] != "RA")) {
        return std::nullopt;
    }
    entry.type = std::string(f[0]);
    // Flags are two letters each, so an odd length fails.
    if (f[1].size() % 2 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < f[1].size(); i += 2) {
        std::string_view flag = f[1].substr(i, 2);
        if (!OneOf(flag, kEntryFlags)) {
            return std::nullopt;
        }
        entry.flags.emplace_back(flag);
    }
    std::optional<Dword> rights = ParseRights(f[2]);
    // Both fields are parsed before either is checked; either one failing rejects the entry.
    std::optional<std::string> principal = CanonicalPrincipal(f[5]);
    if (!rights || !principal) {
        return std::nullopt;
    }
    entry.rights = *rights;
    entry.principal = std::move(*principal);
    return entry;
}

// The content of a "D:" section: its flags, then each entry in parentheses.
bool ParseDacl(std::string_view text, DescriptorText& descriptor) {
    // Set before any check, so a "D:" with no content still counts as a present list with no
    // entries, which lets nobody but the owner change the object.
    descriptor.daclPresent = true;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '(') {
        std::string_view rest = text.substr(i);
        // Flags may come in any order and repeat; any other text before the first entry fails the
        // section.
        if (rest.substr(0, 17) == "NO_ACCESS_CONTROL") {
            descriptor.daclNull = true;
            i += 17;
        } else if (rest.substr(0, 2) == "AI" || rest.substr(0, 2) == "AR") {
            descriptor.daclFlags.emplace_back(rest.substr(0, 2));
            i += 2;
        } else if (rest[0] == 'P') {
            descriptor.daclFlags.emplace_back("P");
            i += 1;
        } else {
            return false;
        }
    }
    while (i < text.size()) {
        if (text[i] != '(') {
            return false;
        }
        // The entry runs to its matching parenthesis; a conditional entry holds more.
        int depth = 0;
        bool quoted = false;
        // The scan starts on the entry's own '(', so depth reaches 1 there and returns to 0 at its
        // matching ')'.
        std::size_t end = i;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (quoted) {
                quoted = c != '"';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                break;
            }
        }
        // An entry whose parenthesis never closes fails the section.
        if (end == text.size()) {
            return false;
        }
        std::optional<AccessEntry> entry = ParseEntry(text.substr(i + 1, end - i - 1));
        if (!entry) {
            return false;
        }
        descriptor.dacl.push_back(std::move(*entry));
        // The next entry must start right after this one; anything between entries fails on the
        // next pass.
        i = end + 1;
    }
    // NO_ACCESS_CONTROL together with entries is rejected.
    return !(descriptor.daclNull && !descriptor.dacl.empty());
}

// A section starts where O, G, D or S is followed by a colon; this is used both to check a
// section's start and to find where the previous section ends.
bool IsSectionStart(std::string_view text, std::size_t i) {
    return i + 1 < text.size() && text[i + 1] == ':' &&
           (text[i] == 'O' || text[i] == 'G' || text[i] == 'D' || text[i] == 'S');
}

// Compares the canonical form, so "S-1-5-18" in the text, already turned into "SY" by
// CanonicalPrincipal, matches here.
bool IsTrusted(const std::string& principal) {
    return principal == "SY" || principal == "BA" || principal == kTrustedInstaller;
}

// Principals that stand for another: the creator of a file, the object's owner.
bool StandsForAnother(const std::string& principal) {
    return principal == "CO" || principal == "CG" || principal == "OW";
}

} // namespace

// A leading digit selects the numeric form; otherwise the tokens are ORed together, e.g. "WDWO"
// gives 0x00040000 | 0x00080000 = 0x000C0000.
std::optional<Dword> ParseRights(std::string_view text) {
    if (!text.empty() && IsDigit(text[0])) {
        return ParseNumber(text);
    }
    // An odd length, or any token missing from kRights, fails the whole field rather than skipping
    // the token.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Dword rights = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::string_view token = text.substr(i, 2);
        auto it = std::find_if(std::begin(kRights), std::end(kRights),
                               [&](const NamedValue& right) { return token == right.token; });
        if (it == std::end(kRights)) {
            return std::nullopt;
        }
        rights |= it->value;
    }
    return rights;
}

std::optional<std::string> CanonicalPrincipal(std::string_view text) {
    // Any two upper-case letters are taken as an alias without a lookup in kAliases, so an unknown
    // alias passes as it stands.
    if (text.size() == 2 && IsUpper(text[0]) && IsUpper(text[1])) {
        return std::string(text);
    }
    // S-1-<authority>(-<sub-authority>)+: digits between dashes, nothing else.
    if (text.size() < 5 || text.substr(0, 2) != "S-") {
        return std::nullopt;
    }
    std::size_t parts = 0;
    std::size_t digits = 0;
    // Runs one past the end so the last number is closed like the others; each number needs 1 to
    // 20 digits. "S-1-5-18" gives three parts and passes, "S-1-5" gives two and fails, and
    // "S-1--5" fails on the empty number.
    for (std::size_t i = 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-') {
            if (digits == 0 || digits > 20) {
                return std::nullopt;
            }
            ++parts;
            digits = 0;
        } else if (IsDigit(text[i])) {
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (parts < 3) {
        return std::nullopt;
    }
    // A SID with a fixed alias is replaced by it, so "S-1-5-32-544" becomes "BA" and compares
    // equal to an entry written as "BA".
    for (const Alias& alias : kAliases) {
        if (alias.sid != nullptr && text == alias.sid) {
            return std::string(alias.alias);
        }
    }
    return std::string(text);
}

std::string PrincipalName(const std::string& principal) {
    // TrustedInstaller has no alias row, so it is checked first; a principal found nowhere comes
    // back unchanged.
    if (principal == kTrustedInstaller) {
        return "TrustedInstaller";
    }
    for (const Alias& alias : kAliases) {
        if (principal == alias.alias) {
            return alias.name;
        }
    }
    return principal;
}

std::optional<DescriptorText> ParseDescriptorText(std::string_view text) {
    DescriptorText descriptor;
    std::string seen;
    std::size_t i = 0;
    while (i < text.size()) {
        // Text before the first tag, or a tag seen before, fails; otherwise the sections may come
        // in any order.
        if (!IsSectionStart(text, i) || seen.find(text[i]) != std::string::npos) {
            return std::nullopt;
        }
        const char tag = text[i];
        seen += tag;
        // The section runs to the next tag outside parentheses and quotes.
        std::size_t end = i + 2;
        int depth = 0;
        bool quoted = false;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (quoted) {
                quoted = c != '"';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0) {
                    return std::nullopt;
                }
            } else if (depth == 0 && IsSectionStart(text, end)) {
                break;
            }
        }
        // Unbalanced parentheses or quotes inside a section fail the whole text.
        if (depth != 0 || quoted) {
            return std::nullopt;
        }
        // The content leaves out the tag and colon and runs up to the next tag or the end of the
        // text.
        std::string_view content = text.substr(i + 2, end - i - 2);
        i = end;
        switch (tag) {
        case 'O':
        case 'G': {
            std::optional<std::string> principal = CanonicalPrincipal(content);
            if (!principal) {
                return std::nullopt;
            }
            (tag == 'O' ? descriptor.owner : descriptor.group) = std::move(principal);
            break;
        }
        case 'D':
            if (!ParseDacl(content, descriptor)) {
                return std::nullopt;
            }
            break;
        default:
            // The audit list says nothing about who may change the object.
            break;
        }
    }
    return descriptor;
}

// Adds the owner first, then either WD for a missing or null list, or the principal of each
// allowing entry that has any bit of kChangingRights. With owner "BU" and entries "A;;FA;;;SY",
// "A;;FR;;;BU" and "A;;0x2;;;AU", SY is dropped as trusted, FR shares no bit with kChangingRights,
// and 0x2 adds AU, giving ["BU", "AU"].
std::vector<std::string> PrincipalsThatMayChange(const DescriptorText& descriptor) {
    std::vector<std::string> principals;
    // Drops trusted principals, CO, CG and OW, and repeats, keeping the order in which principals
    // were first seen.
    auto add = [&](const std::string& principal) {
        if (!IsTrusted(principal) && !StandsForAnother(principal) &&
            std::find(principals.begin(), principals.end(), principal) == principals.end()) {
            principals.push_back(principal);
        }
    };
    if (descriptor.owner) {
        add(*descriptor.owner);
    }
    // The entries are not read at all here, since without a list or with a null one every
    // principal has every right.
    if (!descriptor.daclPresent || descriptor.daclNull) {
        add("WD");
        return principals;
    }
    for (const AccessEntry& entry : descriptor.dacl) {
        if (OneOf(entry.type, kAllowingTypes) && (entry.rights & kChangingRights) != 0) {
            add(entry.principal);
        }
    }
    return principals;
}

} // namespace palvex::service
