// Locale-aware text services: CompareStringA, IsDBCSLeadByte,
// MultiByteToWideChar and WideCharToMultiByte.
//
// Results and failures are those of the Win32 calls of the same names:
// CompareStringA and the conversions return 0 on failure and set the
// thread's last-error code.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace palvex::platform {

constexpr Dword kLocaleUserDefault = 0x400;
constexpr Dword kNormIgnoreCase = 0x1;
constexpr int kCstrLessThan = 1;
constexpr int kCstrEqual = 2;
constexpr int kCstrGreaterThan = 3;
// The system's ANSI code page.
constexpr Dword kCpAcp = 0;

class TextApi {
public:
    virtual ~TextApi() = default;

    // Compares the two texts of the given lengths (-1: up to a zero byte).
    virtual int CompareStringA(Dword locale, Dword flags, const char* text1, int length1,
                               const char* text2, int length2) = 0;
    // Whether `byte` starts a double-byte character in the ANSI code page.
    virtual bool IsDBCSLeadByte(std::uint8_t byte) = 0;
    // Converts `wideLength` UTF-16 code units to `codePage`, characters it
    // lacks becoming its default character. With `size` 0 it writes nothing
    // and returns the bytes needed; otherwise the bytes written.
    // Converts `length` bytes of `codePage` to UTF-16. With `size` 0 it
    // writes nothing and returns the code units needed; otherwise the code
    // units written.
    virtual int MultiByteToWideChar(Dword codePage, Dword flags, const char* text, int length,
                                    std::uint16_t* buffer, int size) = 0;
    virtual int WideCharToMultiByte(Dword codePage, Dword flags, const std::uint16_t* wide,
                                    int wideLength, char* buffer, int size) = 0;
};

} // namespace palvex::platform
