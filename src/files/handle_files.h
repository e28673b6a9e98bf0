// Files and folders reached through handles instead of paths.
//
// A path is looked up anew each time it is used, and in a folder that other
// users can write, what it leads to may change between two uses. These
// operations look a name up once, relative to the handle of the folder that
// holds it and without following a reparse point at it, and then check,
// list, change and delete through the handle, which keeps meaning the same
// entry whatever happens to its name. None of them raises: a failure is a
// result (an invalid handle, no value, false).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::files {

// Access that lets a handle check, change the attributes of and delete its entry.
constexpr platform::Dword kRemovalAccess = platform::kDelete | platform::kFileReadAttributes |
                                           platform::kFileWriteAttributes | platform::kSynchronize;
// The same, and listing for a folder.
constexpr platform::Dword kFolderRemovalAccess = kRemovalAccess | platform::kFileListDirectory;

// One entry of a folder as its listing showed it: the file system's own name
// and the attributes it had at that moment.
struct FolderEntry {
    std::u16string name;
    platform::Dword attributes = 0;
};

// Opens the entry at `path` itself, a folder too, never what a reparse point
// there leads to; shared for reading, writing and deleting.
platform::OwnedFileHandle OpenEntryItself(platform::Platform& platform, const std::string& path,
                                          platform::Dword access);

// Opens `name` in the folder open as `folder`, never following a reparse point
// at it; as a folder when `asFolder`, else as anything but a folder. `status`
// receives the system's status of the open.
platform::OwnedFileHandle OpenInFolder(platform::Platform& platform, platform::Handle folder,
                                       const std::u16string& name, platform::Dword access,
                                       bool asFolder, platform::Long* status);

// The entry's attributes as its handle shows them now.
std::optional<platform::Dword> AttributesOn(platform::Platform& platform, platform::Handle entry);
// Sets the attributes through the handle; folder and reparse point bits are the
// entry's own and are left out.
bool SetAttributesOn(platform::Platform& platform, platform::Handle entry,
                     platform::Dword attributes);
// Marks the entry to be deleted once its handles are closed: a file, an empty
// folder, or a link as the link. False when it cannot go (read-only, a folder
// that is not empty, no delete access).
bool DeleteOnClose(platform::Platform& platform, platform::Handle entry);

// Every entry of the folder open as `folder`, without "." and "..". None when
// the listing fails before its end.
std::optional<std::vector<FolderEntry>> ListFolderEntries(platform::Platform& platform,
                                                          platform::Handle folder);

} // namespace palvex::files
