// Whether a file of a folder that others can write may be changed: only when
// it has exactly one name.
//
// A second name (a hard link) can be made by anyone who may read a file, to
// a file he may not change himself; whatever is written, trimmed, stamped or
// cleared through the name in the shared folder would land in that file. So
// the service changes a file only after the handle it changes it through has
// counted one name. A count that cannot be read counts as more than one:
// the file is then left as it is. A file with no name left (replaced or
// deleted while it was open) is not changed either, but it is no one's
// second name: nothing stands behind it to report. Nothing here raises.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace palvex::files {

// Which file a handle showed, and as what: its identity (volume and file
// index), its size and its last-write time. Two equal identities are the same
// file, unchanged in between as far as its size and time tell.
struct FileIdentity {
    platform::Dword volume = 0;
    platform::Dword indexHigh = 0;
    platform::Dword indexLow = 0;
    platform::Dword sizeHigh = 0;
    platform::Dword sizeLow = 0;
    std::uint64_t lastWrite = 0;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class NameCount {
    kOne,
    kMore,
    // None left: the file was replaced or deleted while it was open.
    kNone,
    // The handle could not be asked.
    kUnknown,
};

// How many names the file open as `file` has. `identity`, when given,
// receives what the handle showed of the file; it is left as it was when the
// handle cannot be asked.
NameCount CountNames(platform::Platform& platform, platform::Handle file,
                     FileIdentity* identity = nullptr);

// True only when the file open as `file` is known to have exactly one name.
inline bool HasOneName(platform::Platform& platform, platform::Handle file,
                       FileIdentity* identity = nullptr) {
    return CountNames(platform, file, identity) == NameCount::kOne;
}

} // namespace palvex::files
