#include "model/model_registry.h"

#include "model/model_handles.h"

namespace palvex::model {
using namespace platform;

Long ModelRegistry::RegOpenKeyExA(RegKey, const std::string&, Dword, Dword, RegKey*) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegCreateKeyExA(RegKey, const std::string&, Dword, Dword, RegKey*, Dword*) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegQueryValueExA(RegKey, const std::string&, Dword*, std::uint8_t*, Dword*) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegCloseKey(RegKey) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegSetValueExA(RegKey, const std::string&, Dword, const std::uint8_t*, Dword) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegDeleteValueA(RegKey, const std::string&) {
    SetLastErrorCode(120);
    return 120;
}

Long ModelRegistry::RegDeleteKeyA(RegKey, const std::string&) {
    SetLastErrorCode(120);
    return 120;
}

} // namespace palvex::model
