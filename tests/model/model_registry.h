// The model's registry (not written yet: every call fails).
#pragma once

#include "platform/registry_api.h"

namespace palvex::model {

class ModelRegistry final : public platform::RegistryApi {
public:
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
};

} // namespace palvex::model
