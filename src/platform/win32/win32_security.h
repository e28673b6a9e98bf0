// Access lists forwarded to Windows: each method converts the descriptor between its text form
// and its binary form and calls the Win32 function of the same name, nothing more.
#pragma once

#include "platform/security_api.h"

namespace palvex::platform::win32 {

class Win32Security final : public SecurityApi {
public:
    Dword GetNamedSecurityInfoA(const std::string& objectName, Dword objectType, Dword securityInfo,
                                std::string* descriptor) override;
    Dword SetNamedSecurityInfoA(const std::string& objectName, Dword objectType, Dword securityInfo,
                                const std::string& descriptor) override;
};

} // namespace palvex::platform::win32
