// Removing a port's data folder with everything in it, natively and at once.
//
// The folder lives in the shared folder, which every local user can write,
// while the service runs with full rights: so the removal never leaves the
// folder, whatever another user does to it meanwhile. Nothing is reached
// through a path but the data folder itself: every entry is opened relative
// to the handle of the folder that holds it, without following a reparse
// point, checked on its own handle, listed through it if it is a folder, and
// deleted through it. So a folder or file swapped for a link at any moment is
// at worst removed as that link, never entered and never looked through. A
// reparse point (junction, symbolic link, mount point) is removed as a link
// and its attributes are never touched. Entries are removed depth first; a
// read-only attribute is cleared before a removal and put back when the
// removal fails anyway. What cannot be removed (a file that another program
// holds open, say) stays as it is, the folders above it with it; nothing is
// reported and nothing is raised.
#pragma once

#include <string>

#include "files/held_folder.h"
#include "platform/platform.h"

namespace palvex::supervisor {

// Removes the folder (its path may end in a backslash) and everything in it.
// True when it is gone.
bool RemoveFolderTree(platform::Platform& platform, const std::string& folder);
// The same for the entry `name` of the held folder, opened relative to it;
// nothing is reached through a path. True when no entry of that name is left.
bool RemoveFolderTree(platform::Platform& platform, const files::HeldFolder& folder,
                      const std::string& name);

} // namespace palvex::supervisor
