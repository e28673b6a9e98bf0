// Locale-aware text services forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/text_api.h"

namespace palvex::platform::win32 {

class Win32Text final : public TextApi {
public:
};

} // namespace palvex::platform::win32
