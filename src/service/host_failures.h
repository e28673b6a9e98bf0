// The failure kinds that the service host raises itself, beside those of the
// file layer: `EAbort`, the silent failure that the exception router drops
// without a report, `EOutOfResources`, which a timer raises when the
// system has no timer left for it, and `EOutOfMemory`, what running out of
// memory becomes on its way to the exception sink.
#pragma once

#include <string>

#include "files/failures.h"

namespace palvex::service {

class EAbort : public files::Exception {
public:
    using files::Exception::Exception;
};

class EOutOfResources : public files::Exception {
public:
    using files::Exception::Exception;
};

// Running out of memory, as the exception router hands it to the exception sink.
class EOutOfMemory : public files::Exception {
public:
    EOutOfMemory() : files::Exception("Out of memory") {}
};

} // namespace palvex::service
