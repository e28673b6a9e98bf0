#include "supervisor/linked_file_reports.h"

#include <cstddef>

namespace palvex::supervisor {

namespace {

// Far more than the shared folder's own files; a folder of a port may hold
// any number, and a tick must not grow the memory without end.
constexpr std::size_t kMostRemembered = 512;

} // namespace

bool LinkedFileReports::FirstReport(const std::string& path, const files::FileIdentity& identity) {
    auto found = reported_.find(path);
    if (found != reported_.end()) {
        if (found->second == identity) {
            return false;
        }
        found->second = identity;
        return true;
    }
    if (reported_.size() >= kMostRemembered) {
        reported_.clear();
    }
    reported_.emplace(path, identity);
    return true;
}

void LinkedFileReports::Forget(const std::string& path) {
    reported_.erase(path);
}

} // namespace palvex::supervisor
