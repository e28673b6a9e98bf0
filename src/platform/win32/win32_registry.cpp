/*
 * Forwards registry calls to Windows, casting the program's RegKey to HKEY and handing back LONG
 * status codes unchanged; outputs go through local Win32-typed variables and are then copied to
 * the caller's pointers.
 */
#include "platform/win32/win32_registry.h"

#include "platform/win32/windows_include.h"

namespace palvex::platform::win32 {
namespace {

HKEY ToKey(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}

} // namespace

Long Win32Registry::RegOpenKeyExA(RegKey key, const std::string& subKey, Dword options,
                                  Dword samDesired, RegKey* result) {
    HKEY opened = nullptr;
    // opened starts null, and result is written whatever the status.
    LONG status = ::RegOpenKeyExA(ToKey(key), subKey.c_str(), options, samDesired, &opened);
    *result = reinterpret_cast<RegKey>(opened);
    return status;
}

Long Win32Registry::RegCreateKeyExA(RegKey key, const std::string& subKey, Dword options,
                                    Dword samDesired, RegKey* result, Dword* disposition) {
    HKEY created = nullptr;
    DWORD how = 0;
    // The reserved, class and security arguments are fixed at zero or null; disposition is
    // optional and receives whether the key was created or opened.
    LONG status = ::RegCreateKeyExA(ToKey(key), subKey.c_str(), 0, nullptr, options, samDesired,
                                    nullptr, &created, &how);
    *result = reinterpret_cast<RegKey>(created);
    if (disposition != nullptr) {
        *disposition = how;
    }
    return status;
}

Long Win32Registry::RegQueryValueExA(RegKey key, const std::string& valueName, Dword* type,
                                     std::uint8_t* data, Dword* dataSize) {
    DWORD kind = 0;
    // dataSize works both ways: going in, it holds the buffer's capacity, and coming back, the
    // value's size. For example, a 40-byte value read with dataSize 16 returns ERROR_MORE_DATA and
    // sets it to 40. Null type or size pointers reach Windows as null.
    DWORD size = dataSize != nullptr ? *dataSize : 0;
    LONG status = ::RegQueryValueExA(ToKey(key), valueName.c_str(), nullptr,
                                     type != nullptr ? &kind : nullptr, data,
                                     dataSize != nullptr ? &size : nullptr);
    if (type != nullptr) {
        *type = kind;
    }
    if (dataSize != nullptr) {
        *dataSize = size;
    }
    return status;
}

Long Win32Registry::RegCloseKey(RegKey key) {
    return ::RegCloseKey(ToKey(key));
}

Long Win32Registry::RegSetValueExA(RegKey key, const std::string& valueName, Dword type,
                                   const std::uint8_t* data, Dword dataSize) {
    return ::RegSetValueExA(ToKey(key), valueName.c_str(), 0, type, data, dataSize);
}

Long Win32Registry::RegDeleteValueA(RegKey key, const std::string& valueName) {
    return ::RegDeleteValueA(ToKey(key), valueName.c_str());
}

Long Win32Registry::RegDeleteKeyA(RegKey key, const std::string& subKey) {
    return ::RegDeleteKeyA(ToKey(key), subKey.c_str());
}

} // namespace palvex::platform::win32
