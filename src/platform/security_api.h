// Access lists of files and folders (GetNamedSecurityInfoA, SetNamedSecurityInfoA), with the
// security descriptor crossing the boundary as its text form (SDDL), so that nothing above the
// boundary handles SIDs, ACLs or the memory they live in.
//
// Each method returns what the Win32 call of the same name returns: the error code of the
// failure, kErrorSuccess when it worked. The conversions to and from the text form
// (ConvertSecurityDescriptorToStringSecurityDescriptorA,
// ConvertStringSecurityDescriptorToSecurityDescriptorA) happen inside the call; when one of
// them fails, its last-error code is returned in the same way.
#pragma once

#include <string>

#include "platform/types.h"

namespace palvex::platform {

// SE_OBJECT_TYPE.
constexpr Dword kSeFileObject = 1;

// SECURITY_INFORMATION.
constexpr Dword kOwnerSecurityInformation = 0x00000001;
constexpr Dword kGroupSecurityInformation = 0x00000002;
constexpr Dword kDaclSecurityInformation = 0x00000004;
// The access list stops taking entries from the parent's.
constexpr Dword kProtectedDaclSecurityInformation = 0x80000000;

class SecurityApi {
public:
    virtual ~SecurityApi() = default;

    // The parts of the object's descriptor named by `securityInfo`, as SDDL text (revision 1)
    // in `descriptor`. The text is left as it was on failure.
    virtual Dword GetNamedSecurityInfoA(const std::string& objectName, Dword objectType,
                                        Dword securityInfo, std::string* descriptor) = 0;
    // Sets the parts of `descriptor` (SDDL text) named by `securityInfo` on the object; a part
    // the text does not hold goes as null.
    virtual Dword SetNamedSecurityInfoA(const std::string& objectName, Dword objectType,
                                        Dword securityInfo, const std::string& descriptor) = 0;
};

} // namespace palvex::platform
