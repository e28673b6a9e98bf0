// The registry forwarded to Windows: each method translates types and calls
// the Win32 function of the same name, nothing more.
#pragma once

#include "platform/registry_api.h"

namespace palvex::platform::win32 {

class Win32Registry final : public RegistryApi {
public:
    Long RegOpenKeyExA(RegKey key, const std::string& subKey, Dword options, Dword samDesired,
                       RegKey* result) override;
    Long RegCreateKeyExA(RegKey key, const std::string& subKey, Dword options, Dword samDesired,
                         RegKey* result, Dword* disposition) override;
    Long RegQueryValueExA(RegKey key, const std::string& valueName, Dword* type, std::uint8_t* data,
                          Dword* dataSize) override;
    Long RegCloseKey(RegKey key) override;
    Long RegSetValueExA(RegKey key, const std::string& valueName, Dword type,
                        const std::uint8_t* data, Dword dataSize) override;
    Long RegDeleteValueA(RegKey key, const std::string& valueName) override;
    Long RegDeleteKeyA(RegKey key, const std::string& subKey) override;
};

} // namespace palvex::platform::win32
