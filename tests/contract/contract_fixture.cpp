/*
 * Gives each contract case a platform, a fresh scratch folder and a fresh registry key. SetUp
 * builds a Host that owns the system, points platform_ at the Platform inside it, and creates both
 * scratch places under unique names. TearDown removes them: it walks the folder tree and deletes
 * the few subkey names the cases use. The helpers for files all go through Files() with paths
 * built by Path.
 */
#include "contract/contract_fixture.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "contract/contract_host.h"

namespace palvex::contract {

using platform::Dword;

// platform_ points at this member, so the Platform stays valid for exactly as long as host_ holds
// the Host.
struct Contract::Host {
    ContractHost system;
    platform::Platform platform = system.platform();
};

namespace {

// Seeds from random_device mixed with the steady clock, so two runs seldom pick the same name; the
// modulo keeps the number to at most 12 digits.
std::string UniqueName() {
    std::random_device device;
    std::mt19937_64 random(
        device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return "case" + std::to_string(random() % 1000000000000ull);
}

std::string ScratchRoot() {
#if defined(_WIN32)
    const char* temp = std::getenv("TEMP");
    std::string root = temp != nullptr && *temp != '\0' ? temp : "C:\\";
    if (root.back() != '\\') {
        root += '\\';
    }
    return root + "PalvexContract\\";
#else
    return "C:\\PalvexContract\\";
#endif
}

} // namespace

void Contract::SetUp() {
    host_ = std::make_shared<Host>();
    platform_ = &host_->platform;
    std::string root = ScratchRoot();
    // The result is ignored because the root is shared by every case and may already exist; substr
    // drops the trailing backslash, which CreateDirectoryA would not take.
    Files().CreateDirectoryA(root.substr(0, root.size() - 1));
    scratch_ = root + UniqueName() + "\\";
    // If this fails, ASSERT returns from SetUp and the case fails before its body runs.
    ASSERT_TRUE(Files().CreateDirectoryA(scratch_.substr(0, scratch_.size() - 1)))
        << "cannot create " << scratch_ << ": " << LastError();

    keyPath_ = "Software\\PalvexContract\\" + UniqueName();
    ASSERT_EQ(Registry().RegCreateKeyExA(platform::kHkeyCurrentUser, keyPath_,
                                         platform::kRegOptionNonVolatile, platform::kKeyAllAccess,
                                         &key_, nullptr),
              0)
        << "cannot create the scratch key";
}

void Contract::TearDown() {
    // With no platform, SetUp never got far enough to create anything.
    if (platform_ == nullptr) {
        return;
    }
    if (!scratch_.empty()) {
        RemoveTree(scratch_.substr(0, scratch_.size() - 1));
    }
    // The key is closed before it is deleted. Its unique name, the last part of keyPath_, is then
    // deleted relative to a fresh handle on the parent key.
    if (key_ != 0) {
        Registry().RegCloseKey(key_);
        platform::RegKey software = 0;
        if (Registry().RegOpenKeyExA(platform::kHkeyCurrentUser, "Software\\PalvexContract", 0,
                                     platform::kKeyAllAccess, &software) == 0) {
            RemoveKeyTree(software, keyPath_.substr(keyPath_.find_last_of('\\') + 1));
            Registry().RegCloseKey(software);
        }
    }
}

void Contract::RemoveTree(const std::string& folder) {
    platform::FindData data;
    // All entries are gathered and the search is closed before anything is deleted, so the listing
    // does not change while it runs.
    platform::Handle find = Files().FindFirstFileA(folder + "\\*", &data);
    if (find != platform::kInvalidHandleValue) {
        std::vector<platform::FindData> entries;
        do {
            if (data.fileName != "." && data.fileName != "..") {
                entries.push_back(data);
            }
        } while (Files().FindNextFileA(find, &data));
        Files().FindClose(find);
        for (const auto& entry : entries) {
            std::string path = folder + "\\" + entry.fileName;
            // Clears read-only and other attributes first, so the delete or removal that follows
            // is not refused.
            Files().SetFileAttributesA(path, platform::kFileAttributeNormal);
            // Only a real folder is walked into. A folder reparse point is removed as an entry and
            // never followed, so its target is not emptied.
            if ((entry.fileAttributes & platform::kFileAttributeDirectory) != 0 &&
                (entry.fileAttributes & platform::kFileAttributeReparsePoint) == 0) {
                RemoveTree(path);
            } else if ((entry.fileAttributes & platform::kFileAttributeDirectory) != 0) {
                Files().RemoveDirectoryA(path);
            } else {
                Files().DeleteFileA(path);
            }
        }
    }
    // The folder itself goes last, once its entries are gone.
    Files().SetFileAttributesA(folder, platform::kFileAttributeNormal);
    Files().RemoveDirectoryA(folder);
}

void Contract::RemoveKeyTree(platform::RegKey parent, const std::string& name) {
    // Without a key enumeration call, the subkeys the cases may create are
    // named here; deepest first, since a key with subkeys is not deleted.
    for (const char* child : {"Sub\\Deep", "Sub"}) {
        // Failures are ignored, since a case may have created neither subkey.
        Registry().RegDeleteKeyA(parent, name + "\\" + child);
    }
    Registry().RegDeleteKeyA(parent, name);
}

// Wine's ntdll exports wine_get_version and Windows' does not, so finding it tells the two apart.
bool Contract::UnderWine() {
    platform::ModuleHandle ntdll = P().processes.GetModuleHandleA("ntdll.dll");
    return ntdll != 0 && P().processes.GetProcAddress(ntdll, "wine_get_version") != 0;
}

bool Contract::MakeHardLink(const std::string& name, const std::string& newName) {
#if defined(_WIN32)
    // Not a call the service makes, so not on its boundary: looked up by name.
    using CreateHardLinkFunction = int(PALVEX_WINAPI*)(const char*, const char*, void*);
    // Looked up at run time; false when kernel32 or the function cannot be found.
    platform::ModuleHandle kernel32 = P().processes.GetModuleHandleA("kernel32.dll");
    platform::ProcAddress address =
        kernel32 == 0 ? 0 : P().processes.GetProcAddress(kernel32, "CreateHardLinkA");
    if (address == 0) {
        return false;
    }
    auto createHardLink = reinterpret_cast<CreateHardLinkFunction>(address);
    // CreateHardLinkA takes the new name first and the existing file second.
    return createHardLink(Path(newName).c_str(), Path(name).c_str(), nullptr) != 0;
#else
    return host_->system.files.MakeHardLink(Path(name), Path(newName));
#endif
}

void Contract::MakeFile(const std::string& name, const std::string& bytes) {
    // CREATE_ALWAYS empties a file that already exists, which is how an existing file ends up
    // holding exactly `bytes`.
    platform::Handle file =
        Files().CreateFileA(Path(name), platform::kGenericWrite, 0, platform::kCreateAlways,
                            platform::kFileAttributeNormal);
    ASSERT_NE(file, platform::kInvalidHandleValue) << "cannot create " << name;
    Dword written = 0;
    // With no bytes nothing is written, leaving an empty file.
    if (!bytes.empty()) {
        EXPECT_TRUE(
            Files().WriteFile(file, bytes.data(), static_cast<Dword>(bytes.size()), &written));
        EXPECT_EQ(written, bytes.size());
    }
    EXPECT_TRUE(Files().CloseHandle(file));
}

platform::Handle Contract::Open(const std::string& name, Dword access, Dword share) {
    return Files().CreateFileA(Path(name), access, share, platform::kOpenExisting,
                               platform::kFileAttributeNormal);
}

std::string Contract::ReadAll(const std::string& name) {
    // Shares read and write, so a file the case still holds open for writing can be read.
    platform::Handle file =
        Open(name, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite);
    EXPECT_NE(file, platform::kInvalidHandleValue) << "cannot open " << name;
    // A file that cannot be opened has already failed the case through EXPECT; an empty string is
    // returned so the case can go on.
    if (file == platform::kInvalidHandleValue) {
        return std::string();
    }
    std::string bytes;
    char buffer[4096];
    Dword done = 0;
    // Reads 4096 bytes at a time until a read fails or returns 0 bytes, which marks the end of the
    // file.
    while (Files().ReadFile(file, buffer, sizeof buffer, &done) && done > 0) {
        bytes.append(buffer, done);
    }
    Files().CloseHandle(file);
    return bytes;
}

} // namespace palvex::contract
