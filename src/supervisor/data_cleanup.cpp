#include "supervisor/data_cleanup.h"

#include <utility>
#include <vector>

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

class FindHandle {
public:
    FindHandle(platform::FileApi& files, platform::Handle find) : files_(files), find_(find) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (IsValid()) {
            files_.FindClose(find_);
        }
    }
    bool IsValid() const { return find_ != platform::kInvalidHandleValue && find_ != 0; }
    platform::Handle Get() const { return find_; }

private:
    platform::FileApi& files_;
    platform::Handle find_;
};

struct Folder {
    std::string path;
    Dword attributes = 0;
    bool emptied = false;
    // Whether its read-only attribute was cleared on the way in.
    bool cleared = false;
};

// Removes the folder's files and links, and returns its plain subfolders.
std::vector<Folder> EmptyFolderLevel(platform::FileApi& files, const std::string& path) {
    std::vector<Folder> subfolders;
    platform::FindData data;
    FindHandle find(files, files.FindFirstFileA(path + "\\*", &data));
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
        std::vector<Folder> subfolders = EmptyFolderLevel(files, current.path);
        for (Folder& subfolder : subfolders) {
            pending.push_back(std::move(subfolder));
        }
    }
    return files.GetFileAttributesA(root) == platform::kInvalidFileAttributes;
}

} // namespace palvex::supervisor
