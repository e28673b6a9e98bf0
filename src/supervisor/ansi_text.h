// The system's 8-bit texts (paths, failure texts: bytes of the ANSI code
// page) as UTF-8, for the files that other tools read as JSON. The bytes are
// taken to UTF-16 by the system (MultiByteToWideChar) and encoded as UTF-8
// here. Never fails: should the system refuse the conversion, every byte
// above 0x7F becomes U+FFFD, so that what is ASCII stays readable.
#pragma once

#include <string>

#include "platform/text_api.h"

namespace palvex::supervisor {

std::string AnsiToUtf8(platform::TextApi& text, const std::string& ansi);

} // namespace palvex::supervisor
