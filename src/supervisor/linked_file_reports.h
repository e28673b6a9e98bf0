// What the service has said about files of the shared folder that it leaves
// as they are because they have more than one name, so that each such file
// is reported once, and again only once it has changed (another file at its
// name, another size or last-write time): a file left alone stays so from
// tick to tick, and one event a tick would bury the log.
//
// The memory is bounded: past a few hundred files it starts afresh, so that
// at worst a file is reported once more. Nothing here fails.
#pragma once

#include <map>
#include <string>

#include "files/name_count.h"

namespace palvex::supervisor {

class LinkedFileReports {
public:
    // True when the file at `path`, as `identity` shows it, is to be reported
    // now; from then on it is remembered as reported.
    bool FirstReport(const std::string& path, const files::FileIdentity& identity);
    // The file at `path` was found with one name, or is gone.
    void Forget(const std::string& path);

private:
    std::map<std::string, files::FileIdentity> reported_;
};

} // namespace palvex::supervisor
