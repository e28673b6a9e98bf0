/*
 * Converts 32-bit integers to and from decimal text. ParseInteger skips leading blanks, lets the
 * first character choose a sign or the hexadecimal form, and hands the rest to ParseDecimal or
 * ParseHexadecimal, which refuse any other character and any value beyond 32 bits. TextToInteger
 * raises on refusal and TextToIntegerOr returns its fallback.
 */
#include "files/numbers.h"

#include "files/failures.h"

namespace palvex::files {
namespace {

bool ParseDecimal(const char* p, const char* end, bool negative, std::int32_t* value) {
    if (p == end) {
        return false;
    }
    std::uint32_t magnitude = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        // Checked before each digit, so the magnitude never wraps.
        if (magnitude > 214748364u) {
            return false;
        }
        magnitude = magnitude * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    // The loop leaves at most 2147483649, so only these bounds remain: a negative number may reach
    // 2147483648, since -2147483648 fits, while a positive one may reach only 2147483647.
    if (negative) {
        if (magnitude > 2147483648u) {
            return false;
        }
        *value = static_cast<std::int32_t>(0u - magnitude);
    } else {
        if (magnitude > 2147483647u) {
            return false;
        }
        *value = static_cast<std::int32_t>(magnitude);
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool ParseHexadecimal(const char* p, const char* end, std::int32_t* value) {
    if (p == end) {
        return false;
    }
    std::uint32_t bits = 0;
    for (; p != end; ++p) {
        int digit = HexDigit(*p);
        // Beyond 0x0FFFFFFF another digit would shift bits out. Leading zeros keep bits at 0 and
        // pass, and eight digits such as FFFFFFFF read as -1.
        if (digit < 0 || bits > 0x0FFFFFFFu) {
            return false;
        }
        bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    }
    *value = static_cast<std::int32_t>(bits);
    return true;
}

} // namespace

std::string IntegerToText(std::int32_t value) {
    char digits[12];
    char* p = digits + sizeof digits;
    // Negating in unsigned arithmetic lets -2147483648 give 2147483648, which no int32 holds. Ten
    // digits and a sign fit the 12 bytes.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    return std::string(p, digits + sizeof digits);
}

bool ParseInteger(const char* text, std::size_t length, std::int32_t* value) {
    const char* p = text;
    const char* end = text + length;
    // Only blanks are skipped; tabs, or blanks after the number, make it invalid.
    while (p != end && *p == ' ') {
        ++p;
    }
    if (p == end) {
        return false;
    }
    switch (*p) {
    case '-':
        return ParseDecimal(p + 1, end, true, value);
    case '+':
        return ParseDecimal(p + 1, end, false, value);
    case '$':
    case 'x':
    case 'X':
        return ParseHexadecimal(p + 1, end, value);
    // "0" alone is zero and "0x" starts hexadecimal; otherwise the zero is a decimal digit, so
    // "012" reads as 12.
    case '0':
        if (p + 1 == end) {
            *value = 0;
            return true;
        }
        if (p[1] == 'x' || p[1] == 'X') {
            return ParseHexadecimal(p + 2, end, value);
        }
        return ParseDecimal(p, end, false, value);
    default:
        return ParseDecimal(p, end, false, value);
    }
}

std::int32_t TextToInteger(const std::string& text) {
    std::int32_t value = 0;
    if (!ParseInteger(text.data(), text.size(), &value)) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}

std::int32_t TextToIntegerOr(const std::string& text, std::int32_t fallback) {
    std::int32_t value = 0;
    return ParseInteger(text.data(), text.size(), &value) ? value : fallback;
}

} // namespace palvex::files
