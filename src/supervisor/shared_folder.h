// Where the suite's files are: the service's program folder, the shared
// folder beside the all-users desktop folder, and the small files the
// first-tick set-up leaves for the suite's other programs.
//
// The registry reads raise ERegistryException for a value that is not text;
// a key or value that is missing reads as the empty text. The file writes
// here report nothing: the other programs cope with a missing file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "files/held_folder.h"
#include "files/ini_file.h"
#include "files/string_list.h"
#include "platform/platform.h"

namespace palvex::supervisor {

inline constexpr const char* kSharedFolderName = "PalvexProManager\\";

// Opens the shared folder as the handle the service holds while it runs
// (files::HeldFolder). Raises service::EEventFailure, the event "the shared
// folder cannot be used" with the folder and the reason, when it is a reparse
// point (a junction, symbolic link or mount point: any local user can make one
// before the service first runs, and the service would then create, trim and
// remove files wherever it leads), when it is no folder, or when it cannot be
// opened or checked (the system's text and code).
files::HeldFolder HoldSharedFolder(platform::Platform& platform, const std::string& sharedFolder);

// Loads the lines of the list file `name` of the held folder (a byte order
// mark honoured, LoadMarkedLinesFromStream). Raises EFOpenError ("Cannot open
// file <path>") when it cannot be opened, a missing file included, and what
// reading raises; the list keeps its lines then.
void LoadListFile(platform::Platform& platform, const files::HeldFolder& folder,
                  const std::string& name, const std::string& path, files::TStringList& lines);

// The settings file `name` of the held folder, read whole; a missing file (or
// a folder of that name) reads as an empty one. Raises what LoadListFile
// raises for a file that is there.
std::unique_ptr<files::TMemIniFile> ReadSettingsFile(platform::Platform& platform,
                                                     const files::HeldFolder& folder,
                                                     const std::string& name,
                                                     const std::string& path);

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
// folder's length. An existing file is never touched.
void WriteUserPathRecord(platform::Platform& platform, const std::string& path,
                         const std::string& sharedFolder, const std::string& listSeparator);

// Creates the file `name` of the held folder empty when no entry of that
// name exists. The test and the creation are one call, so a file that another
// program writes at that moment is not emptied either. Reports nothing.
void CreateEmptyFileIfAbsent(const files::HeldFolder& folder, const std::string& name);

} // namespace palvex::supervisor
