// Locale-aware text services: CompareStringA and IsDBCSLeadByte.
//
// Results and failures are those of the Win32 calls of the same names:
// CompareStringA returns 0 on failure and sets the thread's last-error code.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace palvex::platform {

constexpr Dword kLocaleUserDefault = 0x400;
constexpr Dword kNormIgnoreCase = 0x1;
constexpr int kCstrLessThan = 1;
constexpr int kCstrEqual = 2;
constexpr int kCstrGreaterThan = 3;

class TextApi {
public:
    virtual ~TextApi() = default;

    // Compares the two texts of the given lengths (-1: up to a zero byte).
    virtual int CompareStringA(Dword locale, Dword flags, const char* text1, int length1,
                               const char* text2, int length2) = 0;
    // Whether `byte` starts a double-byte character in the ANSI code page.
    virtual bool IsDBCSLeadByte(std::uint8_t byte) = 0;
};

} // namespace palvex::platform
