// The model's locale-aware text services.
//
// CompareStringA folds ASCII letters only, compares the folded bytes as
// unsigned values and, without NORM_IGNORECASE, puts lower case first among
// texts that differ only in case. The lead-byte table of the double-byte
// code page is empty unless a test sets it. WideCharToMultiByte knows one code
// page, which holds the characters U+0000 to U+00FF as the bytes of the same
// values and turns every other code unit into "?"; MultiByteToWideChar turns
// each byte into the code unit of the same value. Nothing here fails except on
// arguments Windows refuses (null texts, unknown flags or code pages) and a
// buffer too small for a conversion.
#pragma once

#include <bitset>
#include <mutex>

#include "platform/text_api.h"

namespace palvex::model {

class ModelText final : public platform::TextApi {
public:
    int CompareStringA(platform::Dword locale, platform::Dword flags, const char* text1,
                       int length1, const char* text2, int length2) override;
    bool IsDBCSLeadByte(std::uint8_t byte) override;
    int MultiByteToWideChar(platform::Dword codePage, platform::Dword flags, const char* text,
                            int length, std::uint16_t* buffer, int size) override;
    int WideCharToMultiByte(platform::Dword codePage, platform::Dword flags,
                            const std::uint16_t* wide, int wideLength, char* buffer,
                            int size) override;

    // Makes `byte` a lead byte of a double-byte character, or not.
    void SetLeadByte(std::uint8_t byte, bool lead = true);

private:
    mutable std::mutex mutex_;
    std::bitset<256> leadBytes_;
};

} // namespace palvex::model
