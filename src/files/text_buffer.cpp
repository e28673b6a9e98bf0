/*
 * Moves text between std::string and zero-terminated byte buffers.
 */
#include "files/text_buffer.h"

#include <cstring>

namespace palvex::files {

char* CopyTextToBuffer(char* buffer, const std::string& text) {
    // strlen stops at an embedded zero: "ab\0c" copies "ab" and one zero, three bytes in all.
    std::size_t length = std::strlen(text.c_str());
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return buffer;
}

std::string TextFromBuffer(const char* buffer, std::size_t capacity) {
    const void* zero = std::memchr(buffer, 0, capacity);
    std::size_t length = zero != nullptr
                             ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer)
                             : capacity;
    return std::string(buffer, length);
}

} // namespace palvex::files
