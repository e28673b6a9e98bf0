// Handle values and last-error codes shared by every part of the in-memory
// model of Windows. Handles are unique across all kinds of objects, as kernel
// handles are, so that a handle of one kind passed where another is expected
// is refused rather than silently matched.
#pragma once

#include "platform/types.h"

namespace palvex::model {

platform::Handle NextModelHandle();

// The calling thread's last-error code, as GetLastError would return it.
platform::Dword LastError();
void SetLastErrorCode(platform::Dword code);

} // namespace palvex::model
