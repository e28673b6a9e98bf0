// Names for temporary files written beside a file that others may read, in a
// folder where someone else may have put something at a name he could guess:
// the name carries 16 hex digits from the system's random source, and a file
// under it is only ever created new. Nothing here raises; a random source that
// fails gives no name, never a predictable one.
#pragma once

#include <optional>
#include <string>

#include "platform/random_api.h"
#include "platform/types.h"

namespace palvex::files {

// "<base>.<16 random hex digits>.tmp"; none when the random source fails.
std::optional<std::string> RandomTemporaryName(platform::RandomApi& random,
                                               const std::string& base);

// The open failed because something already stands at the name.
bool NameTaken(platform::Dword error);

} // namespace palvex::files
