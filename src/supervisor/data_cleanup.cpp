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
    Folder(OwnedFileHandle opened, Dword openedAttributes, std::string folderPath)
        : handle(std::move(opened)), attributes(openedAttributes), path(std::move(folderPath)) {}

    OwnedFileHandle handle;
    Dword attributes = 0;
    // For messages only: entries are never reached through it.
    std::string path;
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

// A listed name as text for a message.
std::string NameText(const std::u16string& name) {
    std::string text;
    for (char16_t unit : name) {
        text.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return text;
}

// Deletes a file or a link through its handle. A link is removed as it is and
// its attributes are left alone, and so is a file whose names are not known
// to be one; a plain file's read-only attribute is cleared first and put back
// when the file stays anyway. True when a file with more than one name stays,
// with `kept` filled.
bool RemoveEntry(platform::Platform& platform, Handle entry, Dword attributes,
                 files::FileIdentity* kept) {
    files::NameCount names = files::NameCount::kOne;
    if (!Has(attributes, platform::kFileAttributeReparsePoint)) {
        names = files::CountNames(platform, entry, kept);
    }
    bool cleared =
        names == files::NameCount::kOne && !Has(attributes, platform::kFileAttributeReparsePoint) &&
        Has(attributes, platform::kFileAttributeReadOnly) &&
        files::SetAttributesOn(platform, entry, attributes & ~platform::kFileAttributeReadOnly);
    if (files::DeleteOnClose(platform, entry)) {
        return false;
    }
    if (cleared) {
        files::SetAttributesOn(platform, entry, attributes);
    }
    return names == files::NameCount::kMore;
}

// Removes the entry open as `top` (attributes unknown when it could not be
// opened or checked): a link as the link, a folder with everything in it.
// `root` names the entry in what is reported; each file left in it for
// having more than one name goes to `keptWithMoreNames` when given.
void RemoveOpenedTree(platform::Platform& platform, OwnedFileHandle top,
                      std::optional<Dword> attributes, const std::string& root,
                      std::vector<KeptLinkedFile>* keptWithMoreNames) {
    std::vector<Folder> pending;
    if (attributes && Has(*attributes, platform::kFileAttributeReparsePoint)) {
        files::FileIdentity ignored;
        RemoveEntry(platform, top.Get(), *attributes, &ignored);
    } else if (attributes && IsPlainFolder(*attributes)) {
        pending.emplace_back(std::move(top), *attributes, root);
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
            std::string path = current.path + "\\" + NameText(entry.name);
            KeptLinkedFile kept;
            if (IsPlainFolder(opened->attributes)) {
                pending.emplace_back(std::move(opened->handle), opened->attributes,
                                     std::move(path));
            } else if (RemoveEntry(platform, opened->handle.Get(), opened->attributes,
                                   &kept.identity) &&
                       keptWithMoreNames != nullptr) {
                kept.path = std::move(path);
                keptWithMoreNames->push_back(std::move(kept));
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

bool RemoveFolderTree(platform::Platform& platform, const std::string& folder,
                      std::vector<KeptLinkedFile>* keptWithMoreNames) {
    std::string root = folder;
    while (root.size() > 1 && root.back() == '\\') {
        root.pop_back();
    }
    OwnedFileHandle top = files::OpenEntryItself(platform, root, files::kFolderRemovalAccess);
    std::optional<Dword> attributes;
    if (top.IsValid()) {
        attributes = files::AttributesOn(platform, top.Get());
    }
    RemoveOpenedTree(platform, std::move(top), attributes, root, keptWithMoreNames);
    return platform.files.GetFileAttributesA(root) == platform::kInvalidFileAttributes;
}

bool RemoveFolderTree(platform::Platform& platform, const files::HeldFolder& folder,
                      const std::string& name, const std::string& path,
                      std::vector<KeptLinkedFile>* keptWithMoreNames) {
    files::FolderEntry entry{files::NameInFolder(name), platform::kFileAttributeDirectory};
    std::optional<OpenedEntry> opened = OpenEntry(platform, folder.Get(), entry);
    if (opened) {
        std::string root = path;
        while (root.size() > 1 && root.back() == '\\') {
            root.pop_back();
        }
        RemoveOpenedTree(platform, std::move(opened->handle), opened->attributes, root,
                         keptWithMoreNames);
    }
    platform::Long status = 0;
    OwnedFileHandle left =
        files::OpenInFolder(platform, folder.Get(), entry.name,
                            platform::kFileReadAttributes | platform::kSynchronize, true, &status);
    return status == platform::kStatusObjectNameNotFound;
}

} // namespace palvex::supervisor
