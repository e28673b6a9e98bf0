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
// and its attributes are never touched. So is a file with more than one name
// (a hard link, whose other name may be a file outside): it is removed as
// that name alone, and when that is not enough (it is read-only) it stays.
// Entries are removed depth first; a read-only attribute is cleared before a
// removal and put back when the removal fails anyway. What cannot be removed
// (a file that another program holds open, say) stays as it is, the folders
// above it with it; nothing is reported and nothing is raised, but the files
// left for having more than one name are handed back to the caller.
#pragma once

#include <string>
#include <vector>

#include "files/held_folder.h"
#include "files/name_count.h"
#include "platform/platform.h"

namespace palvex::supervisor {

// A file that stays because it has more than one name: its path (names that
// are no 8-bit text show a '?' for each character that is not) and what its
// handle showed of it.
struct KeptLinkedFile {
    std::string path;
    files::FileIdentity identity;
};

// Removes the folder (its path may end in a backslash) and everything in it.
// True when it is gone. `keptWithMoreNames`, when given, receives each file
// left in it for having more than one name.
bool RemoveFolderTree(platform::Platform& platform, const std::string& folder,
                      std::vector<KeptLinkedFile>* keptWithMoreNames = nullptr);
// The same for the entry `name` of the held folder, opened relative to it;
// nothing is reached through a path, and `path` (the entry's path) only names
// what is reported. True when no entry of that name is left.
bool RemoveFolderTree(platform::Platform& platform, const files::HeldFolder& folder,
                      const std::string& name, const std::string& path,
                      std::vector<KeptLinkedFile>* keptWithMoreNames = nullptr);

} // namespace palvex::supervisor
