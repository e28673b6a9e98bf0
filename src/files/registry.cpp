/*
 * Keeps at most one open registry key under a chosen root key. OpenRegistryKey resolves a path
 * against the current key, or against the root when the path starts with a backslash or no key is
 * open, and swaps in the new key only after it has opened. ReadRegistryText asks for a value's
 * size, reads the value into a buffer that large and cuts it at its first zero byte.
 */
#include "files/registry.h"

#include <cstring>

#include "files/failures.h"

namespace palvex::files {

TRegistry::TRegistry(platform::Platform& platform) : platform_(platform) {}

TRegistry::~TRegistry() {
    CloseRegistryKey();
}

void TRegistry::SelectRootKey(platform::RegKey rootKey) {
    // The current key and its path belong to the old root, so they are closed.
    if (rootKey != rootKey_) {
        CloseRegistryKey();
        rootKey_ = rootKey;
    }
}

bool TRegistry::OpenRegistryKey(const std::string& path, bool create) {
    std::string relative = path;
    bool absolute = !relative.empty() && relative[0] == '\\';
    if (absolute) {
        relative.erase(0, 1);
    }
    bool underCurrent = !absolute && currentKey_ != 0;
    platform::RegKey base = underCurrent ? currentKey_ : rootKey_;

    platform::RegKey key = 0;
    platform::Long result;
    // An empty path opens the base key itself, even when creating.
    if (!create || relative.empty()) {
        result = platform_.registry.RegOpenKeyExA(base, relative, 0, access_, &key);
    } else {
        platform::Dword disposition = 0;
        result = platform_.registry.RegCreateKeyExA(base, relative, platform::kRegOptionNonVolatile,
                                                    access_, &key, &disposition);
    }
    if (result != static_cast<platform::Long>(platform::kErrorSuccess)) {
        return false;
    }
    std::string newPath = underCurrent ? currentPath_ + "\\" + relative : relative;
    // The old key is closed only after the new key has opened, so a failed open keeps the old one.
    CloseRegistryKey();
    currentKey_ = key;
    currentPath_ = std::move(newPath);
    return true;
}

std::string TRegistry::ReadRegistryText(const std::string& valueName) {
    platform::Dword type = platform::kRegNone;
    platform::Dword size = 0;
    if (platform_.registry.RegQueryValueExA(currentKey_, valueName, &type, nullptr, &size) !=
            static_cast<platform::Long>(platform::kErrorSuccess) ||
        size == 0) {
        return std::string();
    }
    std::string text(size, '\0');
    if (platform_.registry.RegQueryValueExA(currentKey_, valueName, &type,
                                            reinterpret_cast<std::uint8_t*>(text.data()), &size) !=
        static_cast<platform::Long>(platform::kErrorSuccess)) {
        throw ERegistryException("Failed to get data for '" + valueName + "'");
    }
    if (type != platform::kRegSz && type != platform::kRegExpandSz) {
        throw ERegistryException("Invalid data type for '" + valueName + "'");
    }
    if (size < text.size()) {
        text.resize(size);
    }
    // Drops the stored terminating zero and anything after the first zero byte; an expandable
    // value is returned unexpanded.
    text.resize(std::strlen(text.c_str()));
    return text;
}

void TRegistry::CloseRegistryKey() {
    if (currentKey_ != 0) {
        platform_.registry.RegCloseKey(currentKey_);
        currentKey_ = 0;
        currentPath_.clear();
    }
}

} // namespace palvex::files
