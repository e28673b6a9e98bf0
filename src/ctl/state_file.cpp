#include "ctl/state_file.h"

#include "ctl/status_files.h"

namespace palvex::ctl {

StateRead ParseStateFile(const std::string& bytes) {
    StateRead read;
    read.state = supervisor::ParseStateJson(bytes, &read.error);
    read.outcome = read.state ? StateRead::kRead : StateRead::kMalformed;
    return read;
}

StateRead ReadStateFile(platform::Platform& platform, const std::string& path) {
    platform::Dword code = 0;
    std::optional<std::string> bytes = ReadSharedFile(platform, path, kLongestStateFile + 1, &code);
    StateRead read;
    if (!bytes) {
        read.outcome = code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound
                           ? StateRead::kMissing
                           : StateRead::kUnreadable;
        read.error = ErrorText(platform, code);
        return read;
    }
    if (bytes->size() > kLongestStateFile) {
        read.outcome = StateRead::kMalformed;
        read.error = "it is longer than " + std::to_string(kLongestStateFile) + " bytes";
        return read;
    }
    return ParseStateFile(*bytes);
}

} // namespace palvex::ctl
