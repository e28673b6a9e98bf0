/*
 * Builds EWin32Error's text: code 0 gets a fixed message and no system lookup.
 */
#include "service/win32_error.h"

#include <cstdint>

#include "service/system_error_text.h"

namespace palvex::service {

std::string Win32ErrorMessage(platform::Dword errorCode, const std::string& systemText) {
    if (errorCode == 0) {
        return "A Win32 API function failed";
    }
    // Printed as signed 32 bits, so 0xFFFFFFFF shows as -1.
    return "Win32 Error.  Code: " + std::to_string(static_cast<std::int32_t>(errorCode)) + ".\n" +
           systemText;
}

EWin32Error::EWin32Error(platform::EventLogApi& eventLog, platform::Dword errorCode)
    : files::Exception(Win32ErrorMessage(
          errorCode, errorCode == 0 ? std::string() : SystemErrorText(eventLog, errorCode))),
      errorCode_(errorCode) {}

} // namespace palvex::service
