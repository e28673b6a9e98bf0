#include "platform/win32/win32_text.h"

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {

int Win32Text::CompareStringA(Dword locale, Dword flags, const char* text1, int length1,
                              const char* text2, int length2) {
    return ::CompareStringA(locale, flags, text1, length1, text2, length2);
}

bool Win32Text::IsDBCSLeadByte(std::uint8_t byte) {
    return ::IsDBCSLeadByte(byte) != FALSE;
}

} // namespace palvex::platform::win32
