/*
 * Models the Windows text services for the ANSI code page: a case-folding string comparison, a
 * lead-byte table that callers set byte by byte, and byte-to-code-unit conversions in both
 * directions. The comparison and the conversions keep no state. Only the lead-byte table is
 * shared, and its mutex guards every read and write of it.
 */
#include "model/model_text.h"

#include <cstring>

#include "model/model_handles.h"

namespace palvex::model {
namespace {

// Win32 error codes set on failure: one for an invalid parameter, one for a buffer that is too
// small.
constexpr platform::Dword kErrorInvalidParameter = 87;
constexpr platform::Dword kErrorInsufficientBuffer = 122;

// Upper-cases ASCII letters only. Every other byte, including bytes from 0x80 up, stays as it is,
// so those bytes compare by their raw unsigned value.
unsigned char Fold(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace

int ModelText::CompareStringA(platform::Dword /*locale*/, platform::Dword flags, const char* text1,
                              int length1, const char* text2, int length2) {
    // Either text being null is refused, and so is any flag other than the ignore-case flag. The
    // locale is never looked at.
    if (text1 == nullptr || text2 == nullptr || (flags & ~platform::kNormIgnoreCase) != 0) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    // A negative length means the text ends at its first null byte. Otherwise exactly that many
    // bytes count, embedded nulls included.
    std::size_t size1 = length1 < 0 ? std::strlen(text1) : static_cast<std::size_t>(length1);
    std::size_t size2 = length2 < 0 ? std::strlen(text2) : static_cast<std::size_t>(length2);
    bool ignoreCase = (flags & platform::kNormIgnoreCase) != 0;
    // Letters compare by their folded form first; without the flag, a case
    // difference decides only then, lower case before upper case as the
    // locale orders them.
    int caseOrder = platform::kCstrEqual;
    for (std::size_t i = 0; i < size1 && i < size2; ++i) {
        unsigned char a = static_cast<unsigned char>(text1[i]);
        unsigned char b = static_cast<unsigned char>(text2[i]);
        if (Fold(a) != Fold(b)) {
            return Fold(a) < Fold(b) ? platform::kCstrLessThan : platform::kCstrGreaterThan;
        }
        // Only the first case difference is kept. There a > b means a is the lower-case letter, so
        // it sorts first: "abc" against "ABC" gives less-than.
        if (!ignoreCase && a != b && caseOrder == platform::kCstrEqual) {
            caseOrder = a > b ? platform::kCstrLessThan : platform::kCstrGreaterThan;
        }
    }
    // When the common prefix is equal but the lengths differ, the order comes from length alone
    // and any case difference is ignored: "ab" against "ABC" gives less-than.
    if (size1 == size2) {
        return caseOrder;
    }
    return size1 < size2 ? platform::kCstrLessThan : platform::kCstrGreaterThan;
}

bool ModelText::IsDBCSLeadByte(std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    return leadBytes_.test(byte);
}

void ModelText::SetLeadByte(std::uint8_t byte, bool lead) {
    std::lock_guard<std::mutex> lock(mutex_);
    leadBytes_.set(byte, lead);
}

int ModelText::MultiByteToWideChar(platform::Dword codePage, platform::Dword flags,
                                   const char* text, int length, std::uint16_t* buffer, int size) {
    // Only the ANSI code page with no flags is accepted. A length of zero or less is refused,
    // including -1 for null-terminated input.
    if (codePage != platform::kCpAcp || flags != 0 || text == nullptr || length <= 0 || size < 0 ||
        (size > 0 && buffer == nullptr)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    // A size of zero asks for the needed count, which is one code unit per input byte.
    if (size == 0) {
        return length;
    }
    if (size < length) {
        SetLastErrorCode(kErrorInsufficientBuffer);
        return 0;
    }
    // Each byte becomes the code unit of the same value. No terminating null is added beyond the
    // input.
    for (int i = 0; i < length; ++i) {
        buffer[i] = static_cast<unsigned char>(text[i]);
    }
    return length;
}

int ModelText::WideCharToMultiByte(platform::Dword codePage, platform::Dword flags,
                                   const std::uint16_t* wide, int wideLength, char* buffer,
                                   int size) {
    if (codePage != platform::kCpAcp || flags != 0 || wide == nullptr || wideLength <= 0 ||
        size < 0 || (size > 0 && buffer == nullptr)) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    if (size == 0) {
        return wideLength;
    }
    if (size < wideLength) {
        SetLastErrorCode(kErrorInsufficientBuffer);
        return 0;
    }
    for (int i = 0; i < wideLength; ++i) {
        // Code units above 0xFF each become one '?' byte, so the output always has exactly
        // wideLength bytes, for example the unit 0x263A writes 0x3F.
        buffer[i] = wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
    }
    return wideLength;
}

} // namespace palvex::model
