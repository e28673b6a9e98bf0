/*
 * Turns bytes of the system's ANSI code page into UTF-8. Text that is all ASCII is returned
 * unchanged, since those bytes already are UTF-8. Any other text goes to the system for UTF-16
 * units, and AppendUtf8 encodes those one code point at a time, joining surrogate pairs.
 */
#include "supervisor/ansi_text.h"

#include <cstdint>
#include <vector>

namespace palvex::supervisor {

namespace {

// Picks 1 to 4 bytes by range. For example, U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

} // namespace

std::string AnsiToUtf8(platform::TextApi& text, const std::string& ansi) {
    bool ascii = true;
    for (char c : ansi) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return ansi;
    }
    std::string out;
    int length = static_cast<int>(ansi.size());
    // A null buffer with size 0 asks only how many UTF-16 units are needed. A count of zero or
    // less skips the second call.
    int needed = text.MultiByteToWideChar(platform::kCpAcp, 0, ansi.data(), length, nullptr, 0);
    std::vector<std::uint16_t> wide(needed > 0 ? static_cast<std::size_t>(needed) : 0);
    int converted = needed > 0 ? text.MultiByteToWideChar(platform::kCpAcp, 0, ansi.data(), length,
                                                          wide.data(), needed)
                               : 0;
    if (converted <= 0) {
        // The system refused, so each ASCII byte is kept and each other byte becomes U+FFFD.
        for (char c : ansi) {
            AppendUtf8(out, static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c)
                                                                 : kReplacement);
        }
        return out;
    }
    for (int i = 0; i < converted; ++i) {
        std::uint32_t unit = wide[static_cast<std::size_t>(i)];
        // A high surrogate followed by a low one joins into one code point. For example, 0xD83D
        // with 0xDE00 gives 0x10000+(0x3D<<10)+0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < converted &&
            wide[static_cast<std::size_t>(i) + 1] >= 0xDC00 &&
            wide[static_cast<std::size_t>(i) + 1] <= 0xDFFF) {
            std::uint32_t low = wide[static_cast<std::size_t>(++i)];
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace palvex::supervisor
