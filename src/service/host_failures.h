// The failure kinds that the service host raises itself, beside those of the
// file layer: `EAbort`, the silent failure that the exception router drops
// without a report, and `EOutOfResources`, which a timer raises when the
// system has no timer left for it.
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

} // namespace palvex::service
