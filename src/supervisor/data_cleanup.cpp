#include "supervisor/data_cleanup.h"

#include <optional>
#include <utility>
#include <vector>

#include "files/handle_files.h"
#include "files/held_folder.h"
#include "platform/owned_handle.h"

namespace palvex::supervisor {

using platform::Dword;
using platform::Handle;
using platform::OwnedFileHandle;

namespace {

bool Has(Dword attributes, Dword flag) {
    return (attributes & flag) != 0;
}

bool IsPlainFolder(Dword attributes) {
    return Has(attributes, platform::kFileAttributeDirectory) &&
           !Has(attributes, platform::kFileAttributeReparsePoint);
}

// An entry open for removal, with its attributes as the handle showed them.
struct OpenedEntry {
    OwnedFileHandle handle;
    Dword attributes = 0;
};

// A folder being emptied; it holds its handle until it is removed or given up.
struct Folder {
    Folder(OwnedFileHandle opened, Dword openedAttributes)
        : handle(std::move(opened)), attributes(openedAttributes) {}

    OwnedFileHandle handle;
    Dword attributes = 0;
    bool listed = false;
    // Whether its read-only attribute was cleared on the way in.
    bool cleared = false;
    std::vector<files::FolderEntry> entries;
    std::size_t next = 0;
};

// Opens an entry of the folder by its listed name, as what it is now: the
// listing may be out of date, so an entry that has become the other kind
// (a folder for a file, a link for either) is opened as that and checked.
std::optional<OpenedEntry> OpenEntry(platform::Platform& platform, Handle folder,
                                     const files::FolderEntry& entry) {
    bool listedAsFolder = IsPlainFolder(entry.attributes);
    for (bool asFolder : {listedAsFolder, !listedAsFolder}) {
        platform::Long status = 0;
        OwnedFileHandle handle = files::OpenInFolder(
            platform, folder, entry.name,
            asFolder ? files::kFolderRemovalAccess : files::kRemovalAccess, asFolder, &status);
        if (handle.IsValid()) {
            std::optional<Dword> attributes = files::AttributesOn(platform, handle.Get());
            if (!attributes) {
                return std::nullopt;
            }
            return OpenedEntry{std::move(handle), *attributes};
        }
        if (status !=
            (asFolder ? platform::kStatusNotADirectory : platform::kStatusFileIsADirectory)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Deletes a file or a link through its handle. A link is removed as it is and
// its attributes are left alone; a file's read-only attribute is cleared first
// and put back when the file stays anyway.
void RemoveEntry(platform::Platform& platform, Handle entry, Dword attributes) {
    bool cleared =
        !Has(attributes, platform::kFileAttributeReparsePoint) &&
        Has(attributes, platform::kFileAttributeReadOnly) &&
        files::SetAttributesOn(platform, entry, attributes & ~platform::kFileAttributeReadOnly);
    if (!files::DeleteOnClose(platform, entry) && cleared) {
        files::SetAttributesOn(platform, entry, attributes);
    }
}

// Removes the entry open as `top` (attributes unknown when it could not be
// opened or checked): a link as the link, a folder with everything in it.
void RemoveOpenedTree(platform::Platform& platform, OwnedFileHandle top,
                      std::optional<Dword> attributes) {
    std::vector<Folder> pending;
    if (attributes && Has(*attributes, platform::kFileAttributeReparsePoint)) {
        RemoveEntry(platform, top.Get(), *attributes);
    } else if (attributes && IsPlainFolder(*attributes)) {
        pending.emplace_back(std::move(top), *attributes);
    }
    top.Reset();

    // Depth first without recursion: a folder is removed once everything in
    // it has been tried. Each folder on the way down stays open, so that its
    // entries are opened relative to it and never through a path.
    while (!pending.empty()) {
        Folder& current = pending.back();
        if (!current.listed) {
            // Cleared before the folder is emptied: some file systems refuse
            // to remove entries from a read-only folder.
            current.listed = true;
            current.cleared =
                Has(current.attributes, platform::kFileAttributeReadOnly) &&
                files::SetAttributesOn(platform, current.handle.Get(),
                                       current.attributes & ~platform::kFileAttributeReadOnly);
            current.entries = files::ListFolderEntries(platform, current.handle.Get())
                                  .value_or(std::vector<files::FolderEntry>());
            continue;
        }
        if (current.next < current.entries.size()) {
            files::FolderEntry entry = current.entries[current.next++];
            std::optional<OpenedEntry> opened = OpenEntry(platform, current.handle.Get(), entry);
            if (!opened) {
                continue;
            }
            if (IsPlainFolder(opened->attributes)) {
                pending.emplace_back(std::move(opened->handle), opened->attributes);
            } else {
                RemoveEntry(platform, opened->handle.Get(), opened->attributes);
            }
            continue;
        }
        if (!files::DeleteOnClose(platform, current.handle.Get()) && current.cleared) {
            files::SetAttributesOn(platform, current.handle.Get(), current.attributes);
        }
        pending.pop_back();
    }
}

} // namespace

bool RemoveFolderTree(platform::Platform& platform, const std::string& folder) {
    std::string root = folder;
    while (root.size() > 1 && root.back() == '\\') {
        root.pop_back();
    }
    OwnedFileHandle top = files::OpenEntryItself(platform, root, files::kFolderRemovalAccess);
    std::optional<Dword> attributes;
    if (top.IsValid()) {
        attributes = files::AttributesOn(platform, top.Get());
    }
    RemoveOpenedTree(platform, std::move(top), attributes);
    return platform.files.GetFileAttributesA(root) == platform::kInvalidFileAttributes;
}

bool RemoveFolderTree(platform::Platform& platform, const files::HeldFolder& folder,
                      const std::string& name) {
    files::FolderEntry entry{files::NameInFolder(name), platform::kFileAttributeDirectory};
    std::optional<OpenedEntry> opened = OpenEntry(platform, folder.Get(), entry);
    if (opened) {
        RemoveOpenedTree(platform, std::move(opened->handle), opened->attributes);
    }
    platform::Long status = 0;
    OwnedFileHandle left =
        files::OpenInFolder(platform, folder.Get(), entry.name,
                            platform::kFileReadAttributes | platform::kSynchronize, true, &status);
    return status == platform::kStatusObjectNameNotFound;
}

} // namespace palvex::supervisor
