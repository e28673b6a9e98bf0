// How the model's files and registry read the names they are given: only up
// to the first zero byte, as an ANSI call sees a C string, and compared with
// ASCII letters folded to upper case (other bytes compare as they are).
// Nothing here fails.
#pragma once

#include <cstring>
#include <string>

namespace palvex::model {

inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = AsciiUpper(c);
    }
    return result;
}

// The text as a C string: what comes before its first zero byte.
inline std::string UpToNul(const std::string& text) {
    return text.substr(0, std::strlen(text.c_str()));
}

} // namespace palvex::model
