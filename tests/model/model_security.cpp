/*
 * Holds one descriptor string per path in a map keyed by the path with ASCII a to z upper-cased,
 * so paths that differ only in letter case share an entry. The two Win32 calls consult the failure
 * knob and touch the map only when no failure is armed. In every case they append a Call record
 * with the result before returning it. SetDescriptor and Descriptor reach the same map directly
 * and record nothing.
 */
#include "model/model_security.h"

namespace palvex::model {

// Only ASCII letters are folded; every other byte, backslashes included, must match exactly.
std::string ModelSecurity::Key(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

platform::Dword ModelSecurity::GetNamedSecurityInfoA(const std::string& objectName,
                                                     platform::Dword objectType,
                                                     platform::Dword securityInfo,
                                                     std::string* descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::Dword result = platform::kErrorSuccess;
    // On an armed failure, result holds what ShouldFail wrote through the pointer and *descriptor
    // is left untouched.
    if (!failures_.ShouldFail("GetNamedSecurityInfoA", &result)) {
        auto it = descriptors_.find(Key(objectName));
        if (it == descriptors_.end()) {
            result = platform::kErrorFileNotFound;
        } else {
            *descriptor = it->second;
        }
    }
    // The recorded descriptor text is always empty for a get, even on success.
    calls_.push_back(
        Call{"GetNamedSecurityInfoA", objectName, objectType, securityInfo, "", result});
    return result;
}

platform::Dword ModelSecurity::SetNamedSecurityInfoA(const std::string& objectName,
                                                     platform::Dword objectType,
                                                     platform::Dword securityInfo,
                                                     const std::string& descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::Dword result = platform::kErrorSuccess;
    if (!failures_.ShouldFail("SetNamedSecurityInfoA", &result)) {
        // The text is stored as given, replacing any earlier descriptor for the same folded path.
        descriptors_[Key(objectName)] = descriptor;
    }
    calls_.push_back(
        Call{"SetNamedSecurityInfoA", objectName, objectType, securityInfo, descriptor, result});
    return result;
}

void ModelSecurity::SetDescriptor(const std::string& path, std::string descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptors_[Key(path)] = std::move(descriptor);
}

void ModelSecurity::FailCall(const std::string& call, platform::Dword code, int skip, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.Arm(call, code, skip, times);
}

std::optional<std::string> ModelSecurity::Descriptor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = descriptors_.find(Key(path));
    if (it == descriptors_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<ModelSecurity::Call> ModelSecurity::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

} // namespace palvex::model
