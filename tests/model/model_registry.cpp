#include "model/model_registry.h"

#include <cstring>

#include "model/model_handles.h"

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

std::string Upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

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

struct ModelRegistry::Key {
    std::string name;
    std::map<std::string, std::shared_ptr<Key>> children;
    std::map<std::string, Value> values;
    bool denyWrite = false;
    bool deleted = false;
};

ModelRegistry::ModelRegistry() {
    roots_[platform::kHkeyLocalMachine] = std::make_shared<Key>();
    roots_[platform::kHkeyCurrentUser] = std::make_shared<Key>();
}

ModelRegistry::~ModelRegistry() = default;

bool ModelRegistry::Fail(const char* call, Long* code) {
    Dword failure = 0;
    if (failures_.ShouldFail(call, &failure)) {
        *code = static_cast<Long>(failure);
        return true;
    }
    return false;
}

std::shared_ptr<ModelRegistry::Key> ModelRegistry::Base(RegKey key, Dword* access) const {
    auto root = roots_.find(key);
    if (root != roots_.end()) {
        *access = kWriteRights | platform::kKeyRead;
        return root->second;
    }
    auto open = opens_.find(key);
    if (open == opens_.end()) {
        return nullptr;
    }
    *access = open->second.access;
    return open->second.key;
}

std::shared_ptr<ModelRegistry::Key> ModelRegistry::Walk(std::shared_ptr<Key> base,
                                                        const std::string& path, bool create,
                                                        bool* created, Long* error) {
    std::string names = path.substr(0, std::strlen(path.c_str()));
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
        auto child = key->children.find(Upper(name));
        if (child == key->children.end()) {
            if (!create) {
                *error = kFileNotFound;
                return nullptr;
            }
            if (key->denyWrite) {
                *error = kAccessDenied;
                return nullptr;
            }
            auto fresh = std::make_shared<Key>();
            fresh->name = name;
            key->children[Upper(name)] = fresh;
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
    opens_[handle] = Open{std::move(key), Rights(access)};
    return handle;
}

Long ModelRegistry::RegOpenKeyExA(RegKey key, const std::string& subKey, Dword /*options*/,
                                  Dword samDesired, RegKey* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    *result = 0;
    Long code = 0;
    if (Fail("RegOpenKeyExA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> base = Base(key, &access);
    if (base == nullptr) {
        return kInvalidHandle;
    }
    if (base->deleted) {
        return kKeyDeleted;
    }
    bool created = false;
    std::shared_ptr<Key> found = Walk(base, subKey, false, &created, &code);
    if (found == nullptr) {
        return code;
    }
    if (found->denyWrite && (Rights(samDesired) & kWriteRights) != 0) {
        return kAccessDenied;
    }
    *result = Remember(found, samDesired);
    return kSuccess;
}

Long ModelRegistry::RegCreateKeyExA(RegKey key, const std::string& subKey, Dword /*options*/,
                                    Dword samDesired, RegKey* result, Dword* disposition) {
    std::lock_guard<std::mutex> lock(mutex_);
    *result = 0;
    Long code = 0;
    if (Fail("RegCreateKeyExA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> base = Base(key, &access);
    if (base == nullptr) {
        return kInvalidHandle;
    }
    if (base->deleted) {
        return kKeyDeleted;
    }
    bool created = false;
    std::shared_ptr<Key> found = Walk(base, subKey, true, &created, &code);
    if (found == nullptr) {
        return code;
    }
    if (found->denyWrite && (Rights(samDesired) & kWriteRights) != 0) {
        return kAccessDenied;
    }
    *result = Remember(found, samDesired);
    if (disposition != nullptr) {
        *disposition = created ? platform::kRegCreatedNewKey : platform::kRegOpenedExistingKey;
    }
    return kSuccess;
}

Long ModelRegistry::RegQueryValueExA(RegKey key, const std::string& valueName, Dword* type,
                                     std::uint8_t* data, Dword* dataSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    Long code = 0;
    if (Fail("RegQueryValueExA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> found = Base(key, &access);
    if (found == nullptr) {
        return kInvalidHandle;
    }
    if (found->deleted) {
        return kKeyDeleted;
    }
    if ((access & platform::kKeyQueryValue) == 0) {
        return kAccessDenied;
    }
    if (data != nullptr && dataSize == nullptr) {
        return kInvalidParameter;
    }
    auto value = found->values.find(Upper(valueName.substr(0, std::strlen(valueName.c_str()))));
    if (value == found->values.end()) {
        return kFileNotFound;
    }
    if (type != nullptr) {
        *type = value->second.type;
    }
    const std::string& bytes = value->second.bytes;
    if (dataSize == nullptr) {
        return kSuccess;
    }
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
    Long code = 0;
    if (Fail("RegCloseKey", &code)) {
        return code;
    }
    if (roots_.count(key) != 0) {
        return kSuccess;
    }
    return opens_.erase(key) != 0 ? kSuccess : kInvalidHandle;
}

Long ModelRegistry::RegSetValueExA(RegKey key, const std::string& valueName, Dword type,
                                   const std::uint8_t* data, Dword dataSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    Long code = 0;
    if (Fail("RegSetValueExA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> found = Base(key, &access);
    if (found == nullptr) {
        return kInvalidHandle;
    }
    if (found->deleted) {
        return kKeyDeleted;
    }
    if ((access & platform::kKeySetValue) == 0 || found->denyWrite) {
        return kAccessDenied;
    }
    std::string name = valueName.substr(0, std::strlen(valueName.c_str()));
    found->values[Upper(name)] =
        Value{type, data != nullptr ? std::string(reinterpret_cast<const char*>(data), dataSize)
                                    : std::string()};
    return kSuccess;
}

Long ModelRegistry::RegDeleteValueA(RegKey key, const std::string& valueName) {
    std::lock_guard<std::mutex> lock(mutex_);
    Long code = 0;
    if (Fail("RegDeleteValueA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> found = Base(key, &access);
    if (found == nullptr) {
        return kInvalidHandle;
    }
    if ((access & platform::kKeySetValue) == 0 || found->denyWrite) {
        return kAccessDenied;
    }
    return found->values.erase(Upper(valueName.substr(0, std::strlen(valueName.c_str())))) != 0
               ? kSuccess
               : kFileNotFound;
}

Long ModelRegistry::RegDeleteKeyA(RegKey key, const std::string& subKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    Long code = 0;
    if (Fail("RegDeleteKeyA", &code)) {
        return code;
    }
    Dword access = 0;
    std::shared_ptr<Key> base = Base(key, &access);
    if (base == nullptr) {
        return kInvalidHandle;
    }
    std::string path = subKey.substr(0, std::strlen(subKey.c_str()));
    std::size_t cut = path.find_last_of('\\');
    std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    bool created = false;
    std::shared_ptr<Key> parent = Walk(base, parentPath, false, &created, &code);
    if (parent == nullptr) {
        return code;
    }
    auto child = parent->children.find(Upper(name));
    if (name.empty() || child == parent->children.end()) {
        return kFileNotFound;
    }
    if (!child->second->children.empty() || parent->denyWrite || child->second->denyWrite) {
        return kAccessDenied;
    }
    child->second->deleted = true;
    parent->children.erase(child);
    return kSuccess;
}

void ModelRegistry::SetValue(RegKey root, const std::string& path, const std::string& name,
                             Dword type, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Long code = 0;
    std::shared_ptr<Key> key = Walk(roots_.at(root), path, true, &created, &code);
    if (key != nullptr) {
        key->values[Upper(name)] = Value{type, bytes};
    }
}

void ModelRegistry::SetText(RegKey root, const std::string& path, const std::string& name,
                            const std::string& text) {
    SetValue(root, path, name, platform::kRegSz, text + std::string(1, '\0'));
}

void ModelRegistry::SetDword(RegKey root, const std::string& path, const std::string& name,
                             Dword value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    SetValue(root, path, name, platform::kRegDword, bytes);
}

void ModelRegistry::DenyWrite(RegKey root, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Long code = 0;
    std::shared_ptr<Key> key = Walk(roots_.at(root), path, true, &created, &code);
    if (key != nullptr) {
        key->denyWrite = true;
    }
}

bool ModelRegistry::KeyExists(RegKey root, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    bool created = false;
    Long code = 0;
    return const_cast<ModelRegistry*>(this)->Walk(roots_.at(root), path, false, &created, &code) !=
           nullptr;
}

void ModelRegistry::FailCall(const std::string& call, Dword code, int skip, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.Arm(call, code, skip, times);
}

std::size_t ModelRegistry::OpenKeyCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_.size();
}

} // namespace palvex::model
