// The registry: RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegCloseKey,
// and for setting up tests RegSetValueExA, RegDeleteValueA and RegDeleteKeyA.
//
// Each method is the Win32 call of the same name; the reserved arguments,
// the class name and the security attributes (always zero or null here) are
// left out. Like the Win32 calls, each returns its error code (kErrorSuccess
// on success) and does not touch the thread's last-error code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace palvex::platform {

// The predefined root keys, sign-extended as HKEY values are.
constexpr RegKey kHkeyCurrentUser = static_cast<RegKey>(static_cast<Long>(0x80000001u));
constexpr RegKey kHkeyLocalMachine = static_cast<RegKey>(static_cast<Long>(0x80000002u));

// Access rights.
constexpr Dword kKeyQueryValue = 0x0001;
constexpr Dword kKeySetValue = 0x0002;
constexpr Dword kKeyRead = 0x20019;
constexpr Dword kKeyWrite = 0x20006;
constexpr Dword kKeyAllAccess = 0xF003F;

constexpr Dword kRegOptionNonVolatile = 0;
constexpr Dword kRegCreatedNewKey = 1;
constexpr Dword kRegOpenedExistingKey = 2;

// Value types.
constexpr Dword kRegNone = 0;
constexpr Dword kRegSz = 1;
constexpr Dword kRegExpandSz = 2;
constexpr Dword kRegBinary = 3;
constexpr Dword kRegDword = 4;
constexpr Dword kRegMultiSz = 7;

class RegistryApi {
public:
    virtual ~RegistryApi() = default;

    virtual Long RegOpenKeyExA(RegKey key, const std::string& subKey, Dword options,
                               Dword samDesired, RegKey* result) = 0;
    // `disposition` may be null.
    virtual Long RegCreateKeyExA(RegKey key, const std::string& subKey, Dword options,
                                 Dword samDesired, RegKey* result, Dword* disposition) = 0;
    // `type` and `data` may be null; with a null `data` only the size is asked
    // for. A buffer too small gives kErrorMoreData and the size needed.
    virtual Long RegQueryValueExA(RegKey key, const std::string& valueName, Dword* type,
                                  std::uint8_t* data, Dword* dataSize) = 0;
    virtual Long RegCloseKey(RegKey key) = 0;

    virtual Long RegSetValueExA(RegKey key, const std::string& valueName, Dword type,
                                const std::uint8_t* data, Dword dataSize) = 0;
    virtual Long RegDeleteValueA(RegKey key, const std::string& valueName) = 0;
    // Deletes a key that has no subkeys.
    virtual Long RegDeleteKeyA(RegKey key, const std::string& subKey) = 0;
};

} // namespace palvex::platform
