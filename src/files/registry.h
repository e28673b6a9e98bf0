// TRegistry: reads text values below a root key.
//
// Keys are opened with the object's access mask (KEY_ALL_ACCESS), so a key
// the account may only read does not open. OpenRegistryKey reports failure
// by its result and leaves the object as it was; ReadRegistryText gives the
// empty text for a missing or empty value and raises ERegistryException for
// a value that cannot be read or is not text. The object owns its current
// key and closes it when destroyed.
#pragma once

#include <string>

#include "platform/platform.h"

namespace palvex::files {

class TRegistry {
public:
    explicit TRegistry(platform::Platform& platform);
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    ~TRegistry();

    void SelectRootKey(platform::RegKey rootKey);
    bool OpenRegistryKey(const std::string& path, bool create);
    std::string ReadRegistryText(const std::string& valueName);
    void CloseRegistryKey();

    platform::RegKey CurrentKey() const { return currentKey_; }
    platform::RegKey RootKey() const { return rootKey_; }
    const std::string& CurrentPath() const { return currentPath_; }
    platform::Dword Access() const { return access_; }

private:
    platform::Platform& platform_;
    platform::RegKey currentKey_ = 0;
    platform::RegKey rootKey_ = platform::kHkeyCurrentUser;
    std::string currentPath_;
    platform::Dword access_ = platform::kKeyAllAccess;
};

} // namespace palvex::files
