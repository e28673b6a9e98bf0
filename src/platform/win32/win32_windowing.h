// Windows, timers, messages and message boxes forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/window_api.h"

namespace palvex::platform::win32 {

class Win32Windowing final : public WindowApi {
public:
};

} // namespace palvex::platform::win32
