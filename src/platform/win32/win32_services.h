// The service control manager forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/service_api.h"

namespace palvex::platform::win32 {

class Win32Services final : public ServiceApi {
public:
};

} // namespace palvex::platform::win32
