// Removing a port's data folder with everything in it, natively and at once.
//
// The folder lives in the shared folder, which every local user can write,
// while the service runs with full rights: so the removal never leaves the
// folder. A reparse point (junction, symbolic link, mount point) met anywhere,
// the folder itself included, is removed as a link and never entered, and its
// attributes are never touched, since changing them could reach its target.
// Entries are removed depth first; a read-only attribute is cleared before a
// removal and put back when the removal fails anyway. What cannot be removed
// (a file that another program holds open, say) stays as it is, the folders
// above it with it; nothing is reported and nothing is raised.
#pragma once

#include <string>

#include "platform/platform.h"

namespace palvex::supervisor {

// Removes the folder (its path may end in a backslash) and everything in it.
// True when it is gone.
bool RemoveFolderTree(platform::Platform& platform, const std::string& folder);

} // namespace palvex::supervisor
