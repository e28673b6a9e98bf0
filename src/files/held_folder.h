// A folder held open for as long as a program works in it, and the files and
// folders in it opened by name relative to that handle.
//
// A folder that other users can write may be renamed and replaced by a link
// between any two uses of its path. So it is looked up by path once: opened
// as it is (a reparse point there is opened as the link, never followed),
// checked on that handle to be a folder and not a link, and then held with
// sharing that lets others read and write in it but not delete, rename or
// move it. Every later open names an entry relative to the held handle and
// never follows a reparse point at that name, so it reaches this very folder
// whatever now stands at its path.
//
// Opening the folder reports its failure as a result (HeldFolderRefusal).
// Opening an entry never raises: it returns the invalid handle with the
// system's status and sets the thread's last-error code as CreateFileA would
// for the same failure, so code written against CreateFileA's errors keeps
// telling a missing file from a file in use.
#pragma once

#include <optional>
#include <string>

#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::files {

// What the folder handle may do: list and open entries, read attributes.
constexpr platform::Dword kHeldFolderAccess =
    platform::kFileListDirectory | platform::kFileTraverse | platform::kFileReadAttributes |
    platform::kSynchronize;
// Others may read and write in the folder, but not delete, rename or move it.
constexpr platform::Dword kHeldFolderSharing = platform::kFileShareRead | platform::kFileShareWrite;

enum class HeldFolderRefusal {
    // The path opened as nothing (the error is the system's code).
    kNotOpened,
    // The entry at the path is a reparse point: a junction, symbolic link or mount point.
    kLink,
    // The entry at the path is a file.
    kNotAFolder,
};

// The result of an open by name: the handle (invalid on failure) and the system's status.
struct OpenedByName {
    platform::OwnedFileHandle handle;
    platform::Long status = platform::kStatusSuccess;

    bool IsValid() const { return handle.IsValid(); }
    // No file of that name is there: nothing by that name, or a folder where a
    // file was asked for (and the other way round).
    bool Absent() const;
};

class HeldFolder {
public:
    // Opens and checks the folder at `path` (it may end in a backslash). None
    // on failure, with `refusal` and, for kNotOpened, `error` saying why.
    static std::optional<HeldFolder> Open(platform::Platform& platform, const std::string& path,
                                          HeldFolderRefusal* refusal, platform::Dword* error);

    platform::Handle Get() const { return handle_.Get(); }

    // Opens the file `name` (a name in the folder, never a path) as a file and
    // never as a folder, with this access and sharing; `disposition` is
    // platform::kFileOpen or platform::kFileCreate (made only when no entry of
    // that name exists, so an existing file is never emptied).
    OpenedByName OpenFile(const std::string& name, platform::Dword access, platform::Dword sharing,
                          platform::Dword disposition = platform::kFileOpen) const;
    // Opens the folder `name` in the folder, as a folder.
    OpenedByName OpenFolder(const std::string& name, platform::Dword access,
                            platform::Dword sharing) const;

private:
    HeldFolder(platform::Platform& platform, platform::OwnedFileHandle handle)
        : platform_(&platform), handle_(std::move(handle)) {}

    OpenedByName OpenByName(const std::string& name, platform::Dword access,
                            platform::Dword sharing, platform::Dword disposition,
                            bool asFolder) const;

    platform::Platform* platform_;
    platform::OwnedFileHandle handle_;
};

// The name as the file system's own UTF-16 name: names given here are the
// suite's fixed ASCII names, each byte one character.
std::u16string NameInFolder(const std::string& name);

// The Win32 error code CreateFileA gives for a failed open with this status.
platform::Dword ErrorOfOpenStatus(platform::Long status);

} // namespace palvex::files
