#include "platform/win32/win32_files.h"

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {} // namespace palvex::platform::win32
