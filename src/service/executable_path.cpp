#include "service/executable_path.h"

#include <algorithm>

namespace palvex::service {

std::string ExecutablePath(platform::ProcessApi& processes) {
    char buffer[261] = {};
    platform::Dword length = processes.GetModuleFileNameA(0, buffer, sizeof buffer);
    std::string path(buffer, std::min<platform::Dword>(length, sizeof buffer));
    // A path cut off at the buffer's end carries no closing zero; a shorter
    // one ends at its first.
    return path.substr(0, path.find('\0'));
}

std::string ExtractFileName(const std::string& path) {
    std::size_t delimiter = path.find_last_of("\\:");
    return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

} // namespace palvex::service
