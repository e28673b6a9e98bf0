/*
 * Makes a new temporary file under an unguessable name and fills it. CreateTemporaryFile draws
 * names from RandomTemporaryName, opens each one as new, unshared and without following a reparse
 * point, and asks NameTaken whether another draw is worth it. WriteAllAndFlush then writes the
 * whole text to the handle and flushes it, giving 0 or an error code.
 */
#include "files/temporary_name.h"

namespace palvex::files {

namespace {
constexpr int kRandomBytes = 8;
constexpr int kNameAttempts = 8;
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
        // High nibble first: byte 0x3c gives "3c", so eight bytes make 16 digits.
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0xF];
    }
    return name + ".tmp";
}

bool NameTaken(platform::Dword error) {
    return error == platform::kErrorFileExists || error == platform::kErrorAlreadyExists;
}

TemporaryFile CreateTemporaryFile(platform::FileApi& files, platform::ErrorApi& errors,
                                  platform::RandomApi& random, const std::string& folder,
                                  const std::string& base) {
    TemporaryFile result;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::optional<std::string> name = RandomTemporaryName(random, base);
        if (!name) {
            result.path = folder;
            // No name means no open, and the cleared error lets callers tell this case from a
            // system failure.
            result.error.reset();
            return result;
        }
        result.path = folder + *name;
        result.file = platform::OwnedFileHandle(
            files, errors,
            files.CreateFileA(result.path, platform::kGenericWrite, 0, platform::kCreateNew,
                              platform::kFileAttributeNormal |
                                  platform::kFileFlagOpenReparsePoint));
        if (result.file) {
            result.error.reset();
            return result;
        }
        // Read on each attempt, so a result returned after the loop holds the last try's error.
        result.error = errors.GetLastError();
        // Any other error ends the loop at once, since a new name would not change it.
        if (!NameTaken(*result.error)) {
            return result;
        }
    }
    return result;
}

platform::Dword WriteAllAndFlush(platform::FileApi& files, platform::ErrorApi& errors,
                                 platform::Handle file, const std::string& text) {
    // A failed call must never read as success, even without an error code.
    auto failure = [&errors] {
        platform::Dword error = errors.GetLastError();
        return error != 0 ? error : platform::kErrorDiskFull;
    };
    platform::Dword written = 0;
    if (!files.WriteFile(file, text.data(), static_cast<platform::Dword>(text.size()), &written)) {
        return failure();
    }
    // A write that reports success but wrote fewer bytes yields kErrorDiskFull without reading the
    // last error.
    if (written != text.size()) {
        return platform::kErrorDiskFull;
    }
    if (!files.FlushFileBuffers(file)) {
        return failure();
    }
    return 0;
}

} // namespace palvex::files
