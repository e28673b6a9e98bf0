// The system's random generator forwarded unchanged: advapi32's
// SystemFunction036 (RtlGenRandom).
#pragma once

#include "platform/random_api.h"

namespace palvex::platform::win32 {

class Win32Random final : public RandomApi {
public:
    bool SystemFunction036(void* buffer, Dword length) override;
};

} // namespace palvex::platform::win32
