// Random bytes from the system's own generator: RtlGenRandom, which advapi32
// exports as SystemFunction036 (the header's RtlGenRandom is a macro for that
// name, so the method carries the real one).
//
// For names that nobody else may guess, such as a temporary file in a folder
// that every local user can write. A failed call returns false and the buffer
// must not be used; the call sets no last-error code.
#pragma once

#include "platform/types.h"

namespace palvex::platform {

class RandomApi {
public:
    virtual ~RandomApi() = default;

    virtual bool SystemFunction036(void* buffer, Dword length) = 0;
};

} // namespace palvex::platform
