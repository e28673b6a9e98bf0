// The number rule against a second, plainly written reading of it: both
// must accept the same texts with the same values, TextToInteger must raise
// exactly when the rule rejects, and every value must survive IntegerToText.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/failures.h"
#include "files/numbers.h"

namespace {

int Digit(char c, bool hex) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (hex && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (hex && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the digits as an exact number, refusing more significant digits
// than 32 bits can hold in that base.
bool Reference(const std::string& text, std::int64_t* value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        return false;
    }
    bool negative = false;
    bool hex = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    } else if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < text.size() &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size()) {
        return false;
    }
    std::int64_t magnitude = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        int digit = Digit(text[i], hex);
        if (digit < 0) {
            return false;
        }
        if (magnitude != 0 || digit != 0) {
            ++significant;
        }
        if (significant > (hex ? 8 : 10)) {
            return false;
        }
        magnitude = magnitude * (hex ? 16 : 10) + digit;
    }
    if (hex) {
        *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        return true;
    }
    *value = negative ? -magnitude : magnitude;
    return *value >= INT32_MIN && *value <= INT32_MAX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace palvex::files;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::int64_t expected = 0;
    bool accepted = Reference(text, &expected);

    std::int32_t value = 0;
    if (ParseInteger(text.data(), text.size(), &value) != accepted ||
        (accepted && value != expected)) {
        std::abort();
    }
    if (TextToIntegerOr(text, 17) != (accepted ? value : 17)) {
        std::abort();
    }
    try {
        if (TextToInteger(text) != value || !accepted) {
            std::abort();
        }
    } catch (const EConvertError& failure) {
        if (accepted || failure.Message() != "'" + text + "' is not a valid integer value") {
            std::abort();
        }
    }
    if (accepted && TextToInteger(IntegerToText(value)) != value) {
        std::abort();
    }
    return 0;
}
