// The registry (RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegCloseKey, ...).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi).
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

class RegistryApi {
public:
    virtual ~RegistryApi() = default;
};

} // namespace palvex::platform
