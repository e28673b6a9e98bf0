// The model's access lists: one security descriptor (its SDDL text) per path, paths compared
// without regard to letter case.
//
// SetNamedSecurityInfoA stores the text it is given as the object's descriptor, as it is; the
// model neither checks nor rewrites it (Windows would give it back in its own canonical form).
// GetNamedSecurityInfoA gives the stored text, and fails with ERROR_FILE_NOT_FOUND for a path
// that has none. Every call is recorded with its arguments; a knob makes a call fail with a
// chosen code (the call then records, changes nothing and returns the code).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/call_failures.h"
#include "platform/security_api.h"

namespace palvex::model {

class ModelSecurity final : public platform::SecurityApi {
public:
    platform::Dword GetNamedSecurityInfoA(const std::string& objectName, platform::Dword objectType,
                                          platform::Dword securityInfo,
                                          std::string* descriptor) override;
    platform::Dword SetNamedSecurityInfoA(const std::string& objectName, platform::Dword objectType,
                                          platform::Dword securityInfo,
                                          const std::string& descriptor) override;

    // --- What a test arranges ---------------------------------------------
    void SetDescriptor(const std::string& path, std::string descriptor);
    // Makes calls fail (CallFailures::Arm, by Win32 name).
    void FailCall(const std::string& call, platform::Dword code, int skip = 0, int times = 1);

    // --- What a test observes ---------------------------------------------
    std::optional<std::string> Descriptor(const std::string& path) const;
    struct Call {
        std::string call;
        std::string objectName;
        platform::Dword objectType;
        platform::Dword securityInfo;
        std::string descriptor; // the text set; empty for a get
        platform::Dword result;
    };
    std::vector<Call> Calls() const;

private:
    static std::string Key(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> descriptors_;
    CallFailures failures_;
    std::vector<Call> calls_;
};

} // namespace palvex::model
