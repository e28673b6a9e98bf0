// Processes forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/process_api.h"

namespace palvex::platform::win32 {

class Win32Processes final : public ProcessApi {
public:
};

} // namespace palvex::platform::win32
