// Integers in text form: IntegerToText and the number rule of TextToInteger /
// TextToIntegerOr.
//
// The rule accepts optional leading blanks (code 32), then a decimal number
// with an optional sign, or a hexadecimal one after "$", "x", "X", "0x" or
// "0X", up to the end of the text and within 32 bits; nothing else.
// TextToInteger raises EConvertError ("'%s' is not a valid integer value");
// the others cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace palvex::files {

std::string IntegerToText(std::int32_t value);

// The number rule over `length` bytes; false when they are not a number.
bool ParseInteger(const char* text, std::size_t length, std::int32_t* value);

std::int32_t TextToInteger(const std::string& text);
std::int32_t TextToIntegerOr(const std::string& text, std::int32_t fallback);

} // namespace palvex::files
