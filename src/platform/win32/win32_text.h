// Locale-aware text services forwarded to Windows: each method translates
// types and calls the Win32 function of the same name, nothing more.
#pragma once

#include "platform/text_api.h"

namespace palvex::platform::win32 {

class Win32Text final : public TextApi {
public:
    int CompareStringA(Dword locale, Dword flags, const char* text1, int length1, const char* text2,
                       int length2) override;
    bool IsDBCSLeadByte(std::uint8_t byte) override;
    int MultiByteToWideChar(Dword codePage, Dword flags, const char* text, int length,
                            std::uint16_t* buffer, int size) override;
    int WideCharToMultiByte(Dword codePage, Dword flags, const std::uint16_t* wide, int wideLength,
                            char* buffer, int size) override;
};

} // namespace palvex::platform::win32
