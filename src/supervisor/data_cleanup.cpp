#include "supervisor/data_cleanup.h"

#include <utility>
#include <vector>

#include "platform/owned_handle.h"

namespace palvex::supervisor {

using platform::Dword;

namespace {

bool Has(Dword attributes, Dword flag) {
    return (attributes & flag) != 0;
}

// A link is removed as what it is; its target is never looked at.
void RemoveLink(platform::FileApi& files, const std::string& path, Dword attributes) {
    if (Has(attributes, platform::kFileAttributeDirectory)) {
        files.RemoveDirectoryA(path);
    } else {
        files.DeleteFileA(path);
    }
}

// Removes a plain file, clearing a read-only attribute first and putting it
// back when the removal fails.
void RemovePlainFile(platform::FileApi& files, const std::string& path, Dword attributes) {
    bool cleared = Has(attributes, platform::kFileAttributeReadOnly) &&
                   files.SetFileAttributesA(path, attributes & ~platform::kFileAttributeReadOnly);
    if (!files.DeleteFileA(path) && cleared) {
        files.SetFileAttributesA(path, attributes);
    }
}

struct Folder {
    std::string path;
    Dword attributes = 0;
    bool emptied = false;
    // Whether its read-only attribute was cleared on the way in.
    bool cleared = false;
};

// Removes the folder's files and links, and returns its plain subfolders.
std::vector<Folder> EmptyFolderLevel(platform::Platform& platform, const std::string& path) {
    platform::FileApi& files = platform.files;
    std::vector<Folder> subfolders;
    platform::FindData data;
    platform::OwnedFindHandle find(files, platform.errors,
                                   files.FindFirstFileA(path + "\\*", &data));
    if (!find.IsValid()) {
        return subfolders;
    }
    do {
        if (data.fileName == "." || data.fileName == ".." || data.fileName.empty()) {
            continue;
        }
        std::string child = path + "\\" + data.fileName;
        if (Has(data.fileAttributes, platform::kFileAttributeReparsePoint)) {
            RemoveLink(files, child, data.fileAttributes);
        } else if (Has(data.fileAttributes, platform::kFileAttributeDirectory)) {
            subfolders.push_back(Folder{std::move(child)});
        } else {
            RemovePlainFile(files, child, data.fileAttributes);
        }
    } while (files.FindNextFileA(find.Get(), &data));
    return subfolders;
}

} // namespace

bool RemoveFolderTree(platform::Platform& platform, const std::string& folder) {
    platform::FileApi& files = platform.files;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '\\') {
        root.pop_back();
    }
    // Depth first without recursion: a folder is removed once everything
    // below it has been tried.
    std::vector<Folder> pending{Folder{root}};
    while (!pending.empty()) {
        if (pending.back().emptied) {
            const Folder& done = pending.back();
            if (!files.RemoveDirectoryA(done.path) && done.cleared) {
                files.SetFileAttributesA(done.path, done.attributes);
            }
            pending.pop_back();
            continue;
        }
        // Looked at again right before it is entered: a folder that has been
        // replaced by a link since it was listed is removed as a link.
        Folder& current = pending.back();
        Dword attributes = files.GetFileAttributesA(current.path);
        if (attributes == platform::kInvalidFileAttributes ||
            !Has(attributes, platform::kFileAttributeDirectory) ||
            Has(attributes, platform::kFileAttributeReparsePoint)) {
            if (attributes != platform::kInvalidFileAttributes &&
                Has(attributes, platform::kFileAttributeReparsePoint)) {
                RemoveLink(files, current.path, attributes);
            }
            pending.pop_back();
            continue;
        }
        // Cleared before the folder is emptied: some file systems refuse to
        // remove entries from a read-only folder.
        current.attributes = attributes;
        current.emptied = true;
        current.cleared =
            Has(attributes, platform::kFileAttributeReadOnly) &&
            files.SetFileAttributesA(current.path, attributes & ~platform::kFileAttributeReadOnly);
        std::vector<Folder> subfolders = EmptyFolderLevel(platform, current.path);
        for (Folder& subfolder : subfolders) {
            pending.push_back(std::move(subfolder));
        }
    }
    return files.GetFileAttributesA(root) == platform::kInvalidFileAttributes;
}

} // namespace palvex::supervisor
