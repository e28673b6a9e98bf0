#include "platform/win32/win32_random.h"

#include "platform/win32/windows_include.h"

// Declared here rather than through <ntsecapi.h>, whose RtlGenRandom macro
// would rename the method above.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace palvex::platform::win32 {

bool Win32Random::SystemFunction036(void* buffer, Dword length) {
    return ::SystemFunction036(buffer, length) != FALSE;
}

} // namespace palvex::platform::win32
