// The event log sources of the program: the registry keys that tell Event Viewer where the
// message table of a source's entries is (`EventMessageFile`, the executable's full path) and
// which entry types it writes (`TypesSupported`), under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>.
//
// Neither operation raises: each returns the registry's error code of the first call that failed
// (kErrorSuccess when all went well) and leaves what it could not do undone. A source without
// its key is still written to; Event Viewer then shows its entries with a note that it has no
// description for them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace palvex::service {

constexpr char kEventLogApplicationKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Error, warning and information entries.
constexpr platform::Dword kEventSourceTypesSupported = 7;

// Creates (or updates) the source's key with its two values.
platform::Long AddEventLogSource(platform::RegistryApi& registry, platform::ErrorApi& errors,
                                 const std::string& source, const std::string& messageFile);
// Deletes the source's key; a key that is not there is not an error.
platform::Long RemoveEventLogSource(platform::RegistryApi& registry, const std::string& source);

} // namespace palvex::service
