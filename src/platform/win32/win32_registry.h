// The registry forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/registry_api.h"

namespace palvex::platform::win32 {

class Win32Registry final : public RegistryApi {
public:
};

} // namespace palvex::platform::win32
