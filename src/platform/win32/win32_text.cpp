/*
 * Forwards string comparison and code-page conversion to Win32, changing only BOOL results into
 * bool and 16-bit character pointers into WCHAR pointers.
 */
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

int Win32Text::MultiByteToWideChar(Dword codePage, Dword flags, const char* text, int length,
                                   std::uint16_t* buffer, int size) {
    // The buffer cast is layout-compatible only if WCHAR and uint16_t have the same size; the
    // build stops otherwise.
    static_assert(sizeof(WCHAR) == sizeof(std::uint16_t));
    return ::MultiByteToWideChar(codePage, flags, text, length, reinterpret_cast<LPWSTR>(buffer),
                                 size);
}

int Win32Text::WideCharToMultiByte(Dword codePage, Dword flags, const std::uint16_t* wide,
                                   int wideLength, char* buffer, int size) {
    static_assert(sizeof(WCHAR) == sizeof(std::uint16_t));
    // Both default-character arguments are null, so an unmappable character takes the code page's
    // default and the caller cannot learn that one was substituted.
    return ::WideCharToMultiByte(codePage, flags, reinterpret_cast<LPCWCH>(wide), wideLength,
                                 buffer, size, nullptr, nullptr);
}

} // namespace palvex::platform::win32
