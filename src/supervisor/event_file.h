// The suite's event file: its newest event is its last line, and the service
// keeps it at no more than three lines by removing the first line per tick.
//
// The file is read and, when it must be shortened, rewritten in place through
// one handle that lets others read but not write meanwhile, so that no line
// another program appends can slip in between the read and the rewrite and be
// lost. When the file can be opened for reading only (it is read-only, or
// another program reads it without sharing writes), it is still read; a file
// that then needs shortening fails with EFCreateError ("Cannot create file
// %s"), as a rewrite would. A file that cannot be opened at all fails with
// EFOpenError ("Cannot open file %s"); a failed rewrite with EWriteError,
// once the file's own bytes have been put back (as far as that can be done),
// so that a rewrite that stopped part-way never leaves lines twice over.
// The file is opened by its name in the held shared folder, never through a
// path; a missing file is no failure.
#pragma once

#include <optional>
#include <string>

#include "files/held_folder.h"

#include "platform/platform.h"

namespace palvex::supervisor {

// The file's last line (empty for a file without lines), after removing its
// first line when it held more than three; none when the folder holds no file
// `name`. `path` names the file in failures.
std::optional<std::string> TakeLastEventLine(platform::Platform& platform,
                                             const files::HeldFolder& folder,
                                             const std::string& name, const std::string& path);

} // namespace palvex::supervisor
