// Files and folders forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more.
#pragma once

#include "platform/file_api.h"

namespace palvex::platform::win32 {

class Win32Files final : public FileApi {
public:
};

} // namespace palvex::platform::win32
