/*
 * Checks the text-to-integer conversion and its reverse: TextToInteger either returns a 32-bit
 * value or throws EConvertError quoting the whole text, and TextToIntegerOr returns the given
 * fallback wherever the first would throw. Accepted forms are decimal with leading spaces, an
 * optional sign and any number of leading zeros, and hexadecimal after x, X, $ or 0x, whose 32-bit
 * patterns wrap into the signed range. IntegerToText must write plain decimal that reads back to
 * the same value.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "files/failures.h"
#include "files/numbers.h"

namespace palvex::files {
namespace {

// Each case pairs a text with its value, used both for reading and for writing.
struct Number {
    std::string text;
    std::int32_t value;
};

TEST(TextToInteger, AcceptsDecimalAndHexadecimalForms) {
    // Hexadecimal takes the full 32-bit pattern, so $FFFFFFFF reads as -1 and $80000000 as
    // INT_MIN, while decimal must stay inside INT_MIN..INT_MAX; leading zeros do not count toward
    // either limit.
    const Number cases[] = {
        {"0", 0},
        {"42", 42},
        {"  42", 42},
        {" 7001", 7001},
        {"007", 7},
        {"+5", 5},
        {"-5", -5},
        {"-0", 0},
        {"00", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"+2147483647", INT_MAX},
        {"0000000000002147483647", INT_MAX},
        {"x1f", 31},
        {"X1F", 31},
        {"$1F", 31},
        {"0X1f", 31},
        {"0x1B58", 7000},
        {"$FFFFFFFF", -1},
        {"$80000000", INT_MIN},
        {"$7FFFFFFF", INT_MAX},
        {"0x00000000FFFFFFFF", -1},
        {"$0", 0},
        {"  $a", 10},
    };
    for (const Number& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(TextToInteger(c.text), c.value);
        // 12345 is no case's value, so a fallback returned by mistake would show as a mismatch.
        EXPECT_EQ(TextToIntegerOr(c.text, 12345), c.value);
    }
}

TEST(TextToInteger, RejectsEverythingElseWithTheWholeTextInTheMessage) {
    // Leading blanks may only be spaces and nothing may follow the digits: trailing spaces, a tab,
    // a zero byte, a carriage return or a byte above 127 reject the text, as do signs on
    // hexadecimal and values past 32 bits.
    const std::string cases[] = {
        "",
        " ",
        "   ",
        "-",
        "+",
        "$",
        "x",
        "0x",
        "42 ",
        "\t42",
        "4 2",
        "1e3",
        "12.0",
        "abc",
        "--1",
        "+-1",
        "-+1",
        "2147483648",
        "-2147483649",
        "4294967295",
        "4294967296",
        "99999999999",
        "21474836470",
        "$100000000",
        "$FFFFFFFFF",
        "0x100000000",
        "-0x10",
        "+0x10",
        "-$10",
        "+$10",
        "$-1",
        "$ 1",
        "0x1G",
        "$1 ",
        std::string("1\0", 2),
        std::string("\0"
                    "1",
                    2),
        "\xB9",
        "7001\r",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("'" + text + "'");
        // Every rejected text must give back the fallback 5, never a partly read value.
        EXPECT_EQ(TextToIntegerOr(text, 5), 5);
        try {
            TextToInteger(text);
            ADD_FAILURE() << "no failure";
        } catch (const EConvertError& failure) {
            // The message quotes the text exactly as given, zero bytes and trailing characters
            // included.
            EXPECT_EQ(failure.Message(), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(IntegerToText, WritesPlainDecimal) {
    const Number cases[] = {
        {"0", 0}, {"-5", -5}, {"7001", 7001}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    };
    for (const Number& c : cases) {
        EXPECT_EQ(IntegerToText(c.value), c.text);
        // Converting back must give the same value, also at both ends of the range.
        EXPECT_EQ(TextToInteger(IntegerToText(c.value)), c.value);
    }
}

} // namespace
} // namespace palvex::files
