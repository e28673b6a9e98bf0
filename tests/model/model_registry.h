// The model's registry: the roots HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER,
// keys with names compared with ASCII case ignored, and typed values.
//
// Calls return Windows' codes: a missing key or value 2, access denied 5
// (a key that refuses write rights, asked with KEY_ALL_ACCESS or any write
// right; a handle used beyond the rights it was opened with), an invalid
// handle 6, a buffer too small 234 (with the size needed). A test can make
// any call fail with a chosen code, and can see how many keys are open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/call_failures.h"
#include "platform/registry_api.h"

namespace palvex::model {

class ModelRegistry final : public platform::RegistryApi {
public:
    ModelRegistry();
    ~ModelRegistry() override;

    platform::Long RegOpenKeyExA(platform::RegKey key, const std::string& subKey,
                                 platform::Dword options, platform::Dword samDesired,
                                 platform::RegKey* result) override;
    platform::Long RegCreateKeyExA(platform::RegKey key, const std::string& subKey,
                                   platform::Dword options, platform::Dword samDesired,
                                   platform::RegKey* result, platform::Dword* disposition) override;
    platform::Long RegQueryValueExA(platform::RegKey key, const std::string& valueName,
                                    platform::Dword* type, std::uint8_t* data,
                                    platform::Dword* dataSize) override;
    platform::Long RegCloseKey(platform::RegKey key) override;
    platform::Long RegSetValueExA(platform::RegKey key, const std::string& valueName,
                                  platform::Dword type, const std::uint8_t* data,
                                  platform::Dword dataSize) override;
    platform::Long RegDeleteValueA(platform::RegKey key, const std::string& valueName) override;
    platform::Long RegDeleteKeyA(platform::RegKey key, const std::string& subKey) override;

    // Set-up for tests, by root and path, creating keys as needed.
    void SetValue(platform::RegKey root, const std::string& path, const std::string& name,
                  platform::Dword type, const std::string& bytes);
    // A REG_SZ value holding the text and its zero byte.
    void SetText(platform::RegKey root, const std::string& path, const std::string& name,
                 const std::string& text);
    void SetDword(platform::RegKey root, const std::string& path, const std::string& name,
                  platform::Dword value);
    // A key that this account may read but not write: opening it with any
    // write right (KEY_ALL_ACCESS included) fails with 5.
    void DenyWrite(platform::RegKey root, const std::string& path);
    bool KeyExists(platform::RegKey root, const std::string& path) const;

    // Makes calls fail (CallFailures::Arm, by Win32 name).
    void FailCall(const std::string& call, platform::Dword code, int skip = 0, int times = 1);
    // Keys opened and not yet closed.
    std::size_t OpenKeyCount() const;

private:
    struct Key;
    struct Value {
        platform::Dword type = platform::kRegNone;
        std::string bytes;
    };
    struct Open {
        std::shared_ptr<Key> key;
        platform::Dword access = 0;
    };

    // The failure knob of `call`, then the key behind `key` (a root or an
    // open handle) and the rights it was opened with; 0 or the call's code.
    platform::Long Enter(const char* call, platform::RegKey key, std::shared_ptr<Key>* found,
                         platform::Dword* access);
    // RegOpenKeyExA, or RegCreateKeyExA when `create`, under the lock.
    platform::Long OpenLocked(const char* call, platform::RegKey key, const std::string& subKey,
                              platform::Dword samDesired, bool create, platform::RegKey* result,
                              bool* created);
    std::shared_ptr<Key> Base(platform::RegKey key, platform::Dword* access) const;
    std::shared_ptr<Key> Walk(std::shared_ptr<Key> base, const std::string& path, bool create,
                              bool* created, platform::Long* error);
    // The key at `path` below a root (made when `create`), for the set-up.
    std::shared_ptr<Key> AtPath(platform::RegKey root, const std::string& path, bool create);
    platform::RegKey Remember(std::shared_ptr<Key> key, platform::Dword access);

    mutable std::mutex mutex_;
    std::map<platform::RegKey, std::shared_ptr<Key>> roots_;
    std::map<platform::RegKey, Open> opens_;
    CallFailures failures_;
};

} // namespace palvex::model
