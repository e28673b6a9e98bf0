// Temporary files written beside a file that others may read, in a folder
// where someone else may have put something at a name he could guess: the
// name carries 16 hex digits from the system's random source, a file under it
// is only ever created new, and a link planted at the name is never followed.
// The caller writes the file whole and moves it over the file it replaces, so
// that a reader finds the old file or the new one, never a part. Nothing here
// raises beyond running out of memory; a random source that fails gives no
// name, never a predictable one.
#pragma once

#include <optional>
#include <string>

#include "platform/error_api.h"
#include "platform/file_api.h"
#include "platform/owned_handle.h"
#include "platform/random_api.h"
#include "platform/types.h"

namespace palvex::files {

// "<base>.<16 random hex digits>.tmp"; none when the random source fails.
std::optional<std::string> RandomTemporaryName(platform::RandomApi& random,
                                               const std::string& base);

// The open failed because something already stands at the name.
bool NameTaken(platform::Dword error);

// A temporary file just created, open for writing only and shared with none.
struct TemporaryFile {
    // Invalid when none could be created.
    platform::OwnedFileHandle file;
    // The name the file has, or, when none was created, the last name tried
    // (the folder itself when the random source gave no name).
    std::string path;
    // Why none was created: the system error code of the last try; none when
    // the random source failed.
    std::optional<platform::Dword> error;
};

// Creates "<folder><base>.<random>.tmp" (`folder` ends in a backslash), drawing
// another name while one is taken, a few times at the most: a second draw that
// collides means someone plants names faster than they can be guessed.
TemporaryFile CreateTemporaryFile(platform::FileApi& files, platform::ErrorApi& errors,
                                  platform::RandomApi& random, const std::string& folder,
                                  const std::string& base);

// Writes all of `text` to `file` and flushes it to the disk: 0, or the
// system error code of the call that failed (a short write is a full disk).
platform::Dword WriteAllAndFlush(platform::FileApi& files, platform::ErrorApi& errors,
                                 platform::Handle file, const std::string& text);

} // namespace palvex::files
