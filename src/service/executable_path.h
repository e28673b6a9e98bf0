// The running executable's own path (GetModuleFileNameA of no module, into a
// buffer of 261 bytes) and its file name, the path with its folder removed.
//
// A failed or cut-off GetModuleFileNameA gives what the buffer holds, which
// may be an empty text; nothing here raises.
#pragma once

#include <string>

#include "platform/process_api.h"

namespace palvex::service {

std::string ExecutablePath(platform::ProcessApi& processes);

// The text after the last "\" (or ":"), the whole text when it holds neither.
std::string ExtractFileName(const std::string& path);

} // namespace palvex::service
