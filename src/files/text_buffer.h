// Texts to and from zero-terminated byte buffers of the ANSI calls.
//
// Neither operation fails. CopyTextToBuffer takes no size: the caller gives
// room for the text and its zero byte.
#pragma once

#include <cstddef>
#include <string>

namespace palvex::files {

// Copies the text up to its length or its first zero byte, then one zero byte.
char* CopyTextToBuffer(char* buffer, const std::string& text);
// The bytes up to the first zero byte; all `capacity` bytes when there is none.
std::string TextFromBuffer(const char* buffer, std::size_t capacity);

} // namespace palvex::files
