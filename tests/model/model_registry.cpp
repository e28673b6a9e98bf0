/*
 * Models the registry as trees of Key nodes under two fixed roots, shared by pointer. Each open
 * handle maps to the node it names and to the rights it was opened with. Every public call takes
 * the mutex; Enter then checks the failure knob and resolves the handle through Base. Paths are
 * split on backslashes by Walk and matched with AsciiUpper. Deleting a key unlinks it and marks it
 * deleted, so a handle still open on it keeps the node alive, and opening, querying or setting
 * through that handle gives kKeyDeleted. The set-up methods reach nodes by root and path through
 * AtPath, bypassing handles and rights.
 */
#include "model/model_registry.h"

#include <cstring>

#include "model/model_handles.h"
#include "model/model_names.h"

namespace palvex::model {

using platform::Dword;
using platform::Long;
using platform::RegKey;

namespace {

constexpr Long kSuccess = 0;
constexpr Long kFileNotFound = 2;
constexpr Long kAccessDenied = 5;
constexpr Long kInvalidHandle = 6;
constexpr Long kInvalidParameter = 87;
constexpr Long kMoreData = 234;
constexpr Long kKeyDeleted = 1018;
// Every right that changes a key or its values.
constexpr Dword kWriteRights = 0x0002 /* set value */ | 0x0004 /* create subkey */ |
                               0x0020 /* create link */ | 0x10000 /* delete */ |
                               0x40000 /* write DAC */ | 0x80000 /* write owner */;
constexpr Dword kGenericAll = 0x10000000u;
constexpr Dword kGenericWrite = 0x40000000u;
constexpr Dword kGenericRead = 0x80000000u;

// Values are found by the name as a C string, case ignored.
std::string ValueKey(const std::string& valueName) {
    return AsciiUpper(UpToNul(valueName));
}

// Widens generic rights into the specific bits the checks test. GENERIC_ALL adds every write right
// and kKeyRead, GENERIC_WRITE adds only the write rights, and GENERIC_READ adds only kKeyRead; all
// other bits pass through unchanged.
Dword Rights(Dword access) {
    if ((access & (kGenericAll | kGenericWrite)) != 0) {
        access |= kWriteRights;
    }
    if ((access & (kGenericAll | kGenericRead)) != 0) {
        access |= platform::kKeyRead;
    }
    return access;
}

} // namespace

// A node of the tree. Children are keyed by the upper-cased name while name keeps the spelling
// first given. Only RegDeleteKeyA sets deleted, as it unlinks the node.
struct ModelRegistry::Key {
    std::string name;
    std::map<std::string, std::shared_ptr<Key>> children;
    std::map<std::string, Value> values;
    bool denyWrite = false;
    bool deleted = false;
};

ModelRegistry::ModelRegistry() {
    // These two are the only entries of roots_, and their handle values are the platform constants
    // rather than ones from NextModelHandle.
    roots_[platform::kHkeyLocalMachine] = std::make_shared<Key>();
    roots_[platform::kHkeyCurrentUser] = std::make_shared<Key>();
}

ModelRegistry::~ModelRegistry() = default;

Long ModelRegistry::Enter(const char* call, RegKey key, std::shared_ptr<Key>* found,
                          Dword* access) {
    Dword failure = 0;
    // An armed failure becomes the call's result before the handle is even looked up.
    if (failures_.ShouldFail(call, &failure)) {
        return static_cast<Long>(failure);
    }
    *found = Base(key, access);
    // An unknown or already closed handle gives kInvalidHandle.
    return *found == nullptr ? kInvalidHandle : kSuccess;
}

std::shared_ptr<ModelRegistry::Key> ModelRegistry::Base(RegKey key, Dword* access) const {
    auto root = roots_.find(key);
    if (root != roots_.end()) {
        *access = kWriteRights | platform::kKeyRead;
        // A root handle always carries full read and write rights; a denyWrite flag on the node is
        // checked by the callers, not here.
        return root->second;
    }
    auto open = opens_.find(key);
    if (open == opens_.end()) {
        return nullptr;
    }
    *access = open->second.access;
    // An open handle carries the rights Rights computed when Remember stored it.
    return open->second.key;
}

std::shared_ptr<ModelRegistry::Key> ModelRegistry::Walk(std::shared_ptr<Key> base,
                                                        const std::string& path, bool create,
                                                        bool* created, Long* error) {
    // Empty components are skipped, so doubled, leading or trailing backslashes reach the same
    // node, and an empty path returns the base itself.
    std::string names = UpToNul(path);
    std::shared_ptr<Key> key = std::move(base);
    *created = false;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find('\\', start);
        if (end == std::string::npos) {
            end = names.size();
        }
        std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        // Children are looked up by the upper-cased component, so any letter case reaches the same
        // child.
        auto child = key->children.find(AsciiUpper(name));
        if (child == key->children.end()) {
            if (!create) {
                *error = kFileNotFound;
                return nullptr;
            }
            // A denyWrite key refuses only a child that must be created; walking through the
            // existing children of such a key is allowed.
            if (key->denyWrite) {
                *error = kAccessDenied;
                return nullptr;
            }
            auto fresh = std::make_shared<Key>();
            fresh->name = name;
            // Once one component is made, every later one is new too, so *created true means the
            // final key did not exist before the call.
            key->children[AsciiUpper(name)] = fresh;
            *created = true;
            key = fresh;
        } else {
            key = child->second;
        }
    }
    return key;
}

RegKey ModelRegistry::Remember(std::shared_ptr<Key> key, Dword access) {
    RegKey handle = NextModelHandle();
    // Rights are widened once at open time, so later checks only test specific bits.
    opens_[handle] = Open{std::move(key), Rights(access)};
    return handle;
}

Long ModelRegistry::OpenLocked(const char* call, RegKey key, const std::string& subKey,
                               Dword samDesired, bool create, RegKey* result, bool* created) {
    *result = 0;
    *created = false;
    // The outputs were cleared first, so any failing path leaves the caller with a zero handle and
    // created false.
    std::shared_ptr<Key> base;
    Dword access = 0;
    Long code = Enter(call, key, &base, &access);
    if (code != kSuccess) {
        return code;
    }
    // A handle to a key deleted since it was opened cannot be used to open or create anything
    // below it.
    if (base->deleted) {
        return kKeyDeleted;
    }
    std::shared_ptr<Key> found = Walk(base, subKey, create, created, &code);
    if (found == nullptr) {
        return code;
    }
    // An existing denyWrite key refuses an open only when the widened rights include a write
    // right. Example: GENERIC_WRITE widens to the write rights and fails with kAccessDenied, while
    // a mask with no write bit and no generic write succeeds.
    if (found->denyWrite && (Rights(samDesired) & kWriteRights) != 0) {
        return kAccessDenied;
    }
    *result = Remember(found, samDesired);
    return kSuccess;
}

Long ModelRegistry::RegOpenKeyExA(RegKey key, const std::string& subKey, Dword /*options*/,
                                  Dword samDesired, RegKey* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    // The created flag is not reported by RegOpenKeyExA, since create is false here.
    return OpenLocked("RegOpenKeyExA", key, subKey, samDesired, false, result, &created);
}

Long ModelRegistry::RegCreateKeyExA(RegKey key, const std::string& subKey, Dword /*options*/,
                                    Dword samDesired, RegKey* result, Dword* disposition) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Long code = OpenLocked("RegCreateKeyExA", key, subKey, samDesired, true, result, &created);
    // Disposition is written only on success and only when the pointer is non-null.
    if (code == kSuccess && disposition != nullptr) {
        *disposition = created ? platform::kRegCreatedNewKey : platform::kRegOpenedExistingKey;
    }
    return code;
}

Long ModelRegistry::RegQueryValueExA(RegKey key, const std::string& valueName, Dword* type,
                                     std::uint8_t* data, Dword* dataSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Key> found;
    Dword access = 0;
    if (Long code = Enter("RegQueryValueExA", key, &found, &access); code != kSuccess) {
        return code;
    }
    if (found->deleted) {
        return kKeyDeleted;
    }
    // The deleted check comes first, so a deleted key reports kKeyDeleted even through a handle
    // without query rights.
    if ((access & platform::kKeyQueryValue) == 0) {
        return kAccessDenied;
    }
    // Data without a size pointer is invalid, but a size pointer without data is the size probe
    // handled below.
    if (data != nullptr && dataSize == nullptr) {
        return kInvalidParameter;
    }
    auto value = found->values.find(ValueKey(valueName));
    if (value == found->values.end()) {
        return kFileNotFound;
    }
    if (type != nullptr) {
        *type = value->second.type;
    }
    const std::string& bytes = value->second.bytes;
    // With neither data nor a size pointer, only the type is reported.
    if (dataSize == nullptr) {
        return kSuccess;
    }
    // The full value length is written back before the room check, so kMoreData also tells the
    // caller how much to allocate. Example: a 6-byte value with *dataSize 4 gives kMoreData and
    // *dataSize 6.
    Dword room = *dataSize;
    *dataSize = static_cast<Dword>(bytes.size());
    if (data == nullptr) {
        return kSuccess;
    }
    if (room < bytes.size()) {
        return kMoreData;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return kSuccess;
}

Long ModelRegistry::RegCloseKey(RegKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    Dword failure = 0;
    if (failures_.ShouldFail("RegCloseKey", &failure)) {
        return static_cast<Long>(failure);
    }
    // Closing a root succeeds and changes nothing; roots never enter opens_, so OpenKeyCount
    // ignores them.
    if (roots_.count(key) != 0) {
        return kSuccess;
    }
    // A second close of the same handle finds nothing to erase and gives kInvalidHandle.
    return opens_.erase(key) != 0 ? kSuccess : kInvalidHandle;
}

Long ModelRegistry::RegSetValueExA(RegKey key, const std::string& valueName, Dword type,
                                   const std::uint8_t* data, Dword dataSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Key> found;
    Dword access = 0;
    if (Long code = Enter("RegSetValueExA", key, &found, &access); code != kSuccess) {
        return code;
    }
    if (found->deleted) {
        return kKeyDeleted;
    }
    // Writing needs both the handle's set-value right and a key not marked denyWrite.
    if ((access & platform::kKeySetValue) == 0 || found->denyWrite) {
        return kAccessDenied;
    }
    // This replaces any value with the same folded name. A null data pointer stores an empty value
    // whatever dataSize says.
    found->values[ValueKey(valueName)] =
        Value{type, data != nullptr ? std::string(reinterpret_cast<const char*>(data), dataSize)
                                    : std::string()};
    return kSuccess;
}

Long ModelRegistry::RegDeleteValueA(RegKey key, const std::string& valueName) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Key> found;
    Dword access = 0;
    if (Long code = Enter("RegDeleteValueA", key, &found, &access); code != kSuccess) {
        return code;
    }
    if ((access & platform::kKeySetValue) == 0 || found->denyWrite) {
        return kAccessDenied;
    }
    // Erasing a missing value gives kFileNotFound.
    return found->values.erase(ValueKey(valueName)) != 0 ? kSuccess : kFileNotFound;
}

Long ModelRegistry::RegDeleteKeyA(RegKey key, const std::string& subKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Key> base;
    Dword access = 0;
    Long code = Enter("RegDeleteKeyA", key, &base, &access);
    if (code != kSuccess) {
        return code;
    }
    // The sub-key is split at its last backslash into a parent path, which is walked without
    // creating, and a final name. Example: A\B\C walks A\B and deletes C, while plain C deletes C
    // directly under the handle's key.
    std::string path = UpToNul(subKey);
    std::size_t cut = path.find_last_of('\\');
    std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    bool created = false;
    std::shared_ptr<Key> parent = Walk(base, parentPath, false, &created, &code);
    if (parent == nullptr) {
        return code;
    }
    auto child = parent->children.find(AsciiUpper(name));
    // An empty final name, as from a trailing backslash, reports kFileNotFound even when the
    // parent exists.
    if (name.empty() || child == parent->children.end()) {
        return kFileNotFound;
    }
    // A key with sub-keys cannot be deleted, and neither can one whose parent or itself is
    // write-denied; all of these give kAccessDenied.
    if (!child->second->children.empty() || parent->denyWrite || child->second->denyWrite) {
        return kAccessDenied;
    }
    // Marking the node before unlinking it lets handles that still hold it see it as deleted; its
    // subtree is already empty by the check above.
    child->second->deleted = true;
    parent->children.erase(child);
    return kSuccess;
}

std::shared_ptr<ModelRegistry::Key> ModelRegistry::AtPath(RegKey root, const std::string& path,
                                                          bool create) {
    bool created = false;
    Long code = 0;
    // roots_.at throws std::out_of_range for any root other than the two made in the constructor.
    return Walk(roots_.at(root), path, create, &created, &code);
}

void ModelRegistry::SetValue(RegKey root, const std::string& path, const std::string& name,
                             Dword type, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Missing keys along the path are created, and denyWrite does not stop the set-up from
    // writing.
    std::shared_ptr<Key> key = AtPath(root, path, true);
    if (key != nullptr) {
        key->values[AsciiUpper(name)] = Value{type, bytes};
    }
}

void ModelRegistry::SetText(RegKey root, const std::string& path, const std::string& name,
                            const std::string& text) {
    // The stored bytes include one trailing NUL, so "ab" is stored as 3 bytes and a query reports
    // size 3.
    SetValue(root, path, name, platform::kRegSz, text + std::string(1, '\0'));
}

void ModelRegistry::SetDword(RegKey root, const std::string& path, const std::string& name,
                             Dword value) {
    // The four bytes are copied in the machine's own byte order.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    SetValue(root, path, name, platform::kRegDword, bytes);
}

void ModelRegistry::DenyWrite(RegKey root, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is created if needed, so a test can deny writes on a key before anything else makes
    // it.
    std::shared_ptr<Key> key = AtPath(root, path, true);
    if (key != nullptr) {
        key->denyWrite = true;
    }
}

bool ModelRegistry::KeyExists(RegKey root, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Walking without creating changes nothing.
    return const_cast<ModelRegistry*>(this)->AtPath(root, path, false) != nullptr;
}

void ModelRegistry::FailCall(const std::string& call, Dword code, int skip, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Failures are keyed by the call name that each method passes to Enter, such as RegOpenKeyExA.
    failures_.Arm(call, code, skip, times);
}

std::size_t ModelRegistry::OpenKeyCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts handles from opens and creates that are not yet closed; roots are not included.
    return opens_.size();
}

} // namespace palvex::model
