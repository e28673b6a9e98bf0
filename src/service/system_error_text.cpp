#include "service/system_error_text.h"

#include <algorithm>

namespace palvex::service {

std::string SystemErrorText(platform::EventLogApi& eventLog, platform::Dword code) {
    char buffer[256];
    // No arguments are passed, so the inserts of a text (%1) must stay as they are rather than
    // be filled from an argument array that is not there.
    platform::Dword length = eventLog.FormatMessageA(
        platform::kFormatMessageFromSystem | platform::kFormatMessageArgumentArray |
            platform::kFormatMessageIgnoreInserts,
        nullptr, code, 0, buffer, sizeof buffer, nullptr);
    length = std::min<platform::Dword>(length, sizeof buffer - 1);
    while (length > 0) {
        auto last = static_cast<unsigned char>(buffer[length - 1]);
        if (last > 0x20 && last != '.') {
            break;
        }
        --length;
    }
    return std::string(buffer, length);
}

} // namespace palvex::service
