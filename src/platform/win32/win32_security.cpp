/*
 * Reads and writes object security descriptors in SDDL text form. The get method fetches the
 * binary descriptor and converts it to text, and the set method parses text back to binary and
 * applies its owner, group and DACL. Buffers that Windows allocates are held in LocalMemory and
 * freed on every return path.
 */
#include "platform/win32/win32_security.h"

#include <vector>

#include "platform/win32/windows_include.h"

#include <aclapi.h>
#include <sddl.h>

namespace palvex::platform::win32 {
namespace {

// Memory the security calls hand out, freed with LocalFree; the last-error code survives.
class LocalMemory {
public:
    LocalMemory() = default;
    // The last-error code is saved around LocalFree, so a caller reading GetLastError after a
    // failure sees the failing call's code.
    ~LocalMemory() {
        if (memory_ != nullptr) {
            const DWORD error = ::GetLastError();
            ::LocalFree(memory_);
            ::SetLastError(error);
        }
    }
    // Copying is deleted so that each buffer is freed exactly once.
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    HLOCAL* Receive() { return &memory_; }
    void* Get() const { return memory_; }

private:
    HLOCAL memory_ = nullptr;
};

// Copies the name, with a terminating NUL, into a mutable buffer, since SetNamedSecurityInfoA
// takes a non-const string.
std::vector<char> Writable(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

} // namespace

Dword Win32Security::GetNamedSecurityInfoA(const std::string& objectName, Dword objectType,
                                           Dword securityInfo, std::string* descriptor) {
    LocalMemory binary;
    const DWORD status = ::GetNamedSecurityInfoA(
        objectName.c_str(), static_cast<SE_OBJECT_TYPE>(objectType), securityInfo, nullptr, nullptr,
        nullptr, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(binary.Receive()));
    // GetNamedSecurityInfoA returns its error code directly rather than through the last error.
    if (status != ERROR_SUCCESS) {
        return status;
    }
    LocalMemory text;
    // securityInfo selects the same parts for the text as for the fetch, so only the owner, group
    // or DACL asked for appear.
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            static_cast<PSECURITY_DESCRIPTOR>(binary.Get()), SDDL_REVISION_1, securityInfo,
            reinterpret_cast<LPSTR*>(text.Receive()), nullptr)) {
        return ::GetLastError();
    }
    *descriptor = static_cast<const char*>(text.Get());
    return ERROR_SUCCESS;
}

Dword Win32Security::SetNamedSecurityInfoA(const std::string& objectName, Dword objectType,
                                           Dword securityInfo, const std::string& descriptor) {
    LocalMemory binary;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
            descriptor.c_str(), SDDL_REVISION_1,
            reinterpret_cast<PSECURITY_DESCRIPTOR*>(binary.Receive()), nullptr)) {
        return ::GetLastError();
    }
    const auto sd = static_cast<PSECURITY_DESCRIPTOR>(binary.Get());
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Owner and group come back null when the text names none; the DACL is passed only when the
    // text has one, and the SACL is always null.
    if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
        !::GetSecurityDescriptorGroup(sd, &group, &defaulted) ||
        !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
        return ::GetLastError();
    }
    std::vector<char> name = Writable(objectName);
    return ::SetNamedSecurityInfoA(name.data(), static_cast<SE_OBJECT_TYPE>(objectType),
                                   securityInfo, owner, group, present ? dacl : nullptr, nullptr);
}

} // namespace palvex::platform::win32
