#include "files/temporary_name.h"

namespace palvex::files {

namespace {
constexpr int kRandomBytes = 8;
} // namespace

std::optional<std::string> RandomTemporaryName(platform::RandomApi& random,
                                               const std::string& base) {
    unsigned char bytes[kRandomBytes] = {};
    if (!random.SystemFunction036(bytes, sizeof bytes)) {
        return std::nullopt;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string name = base + ".";
    for (unsigned char byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0xF];
    }
    return name + ".tmp";
}

bool NameTaken(platform::Dword error) {
    return error == platform::kErrorFileExists || error == platform::kErrorAlreadyExists;
}

} // namespace palvex::files
