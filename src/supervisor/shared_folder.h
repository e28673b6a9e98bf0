// Where the suite's files are: the service's program folder, the shared
// folder beside the all-users desktop folder, and the small files the
// first-tick set-up leaves for the suite's other programs.
//
// The registry reads raise ERegistryException for a value that is not text;
// a key or value that is missing reads as the empty text. The file writes
// here report nothing: the other programs cope with a missing file.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace palvex::supervisor {

inline constexpr const char* kSharedFolderName = "PalvexProManager\\";

// Raises Exception, with a message that names the folder, when the shared
// folder is a reparse point (a junction, symbolic link or mount point): any
// local user can make one before the service first runs, and the service
// would then create, trim and remove files wherever it leads. A folder that is
// not there (yet) passes.
void RefuseLinkedSharedFolder(platform::Platform& platform, const std::string& sharedFolder);

// The executable's full path, however long it is; empty when it cannot be had.
std::string ExecutablePath(platform::ProcessApi& processes);

// The text up to and including its last backslash (nothing when it has none),
// then "PalvexProManager\".
std::string SharedFolderBeside(const std::string& desktopFolder);

// The text value `valueName` of the key `keyPath` under `rootKey`, opened
// with full access and never created: nothing when the key does not open, the
// empty text when the value is missing. The key is closed again on every path.
std::optional<std::string> ReadKeyText(platform::Platform& platform, platform::RegKey rootKey,
                                       const std::string& keyPath, const std::string& valueName);

// Writes the shared folder record, when no file of that name exists: the
// folder, carriage return, line feed, then the first byte of the list
// separator (a zero byte when it is empty). Written whole, whatever the
// folder's length. Like CreateEmptyFileIfAbsent, an existing file is never
// touched.
void WriteUserPathRecord(platform::Platform& platform, const std::string& path,
                         const std::string& sharedFolder, const std::string& listSeparator);

// Creates the file empty when no file of that name exists. The test and the
// creation are one call, so a file that another program writes at that moment
// is not emptied either.
void CreateEmptyFileIfAbsent(platform::Platform& platform, const std::string& path);

} // namespace palvex::supervisor
