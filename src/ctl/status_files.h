// What palvexctl's status report reads from the shared folder, a folder that
// every local user can write: the lines of "GroupList.txt", whether a command
// waits in "Cmdbuffer.Dat" and which, and the lines of "LastEvent.Txt".
//
// "GroupList.txt" is read by the service's own reader, so that a byte order
// mark means to the report what it means to the service. Every file is
// opened as it is: a name that is a link is read as the link itself, never as
// what it leads to. The mailbox and the event file are read with all sharing
// allowed, so that looking never makes one of the service's own opens fail;
// of the mailbox only its first byte is read.
//
// Never throws: a file that cannot be read leaves its fact missing, with the
// system's reason in the matching error text.
#pragma once

#include <optional>
#include <string>

#include "ctl/ctl_status.h"
#include "platform/platform.h"

namespace palvex::ctl {

// Fills the group list, mailbox and event file facts; `sharedFolder` ends in a
// backslash.
void ReadStatusFiles(platform::Platform& platform, const std::string& sharedFolder,
                     StatusFacts* facts);

// At most `limit` bytes from the start of the file at `path`, opened as it is
// with all sharing allowed. None, with the system's code in `error`, when it
// cannot be opened or read.
std::optional<std::string> ReadSharedFile(platform::Platform& platform, const std::string& path,
                                          std::size_t limit, platform::Dword* error);

// The system's text for `code`, or "error <code>" where it has none.
std::string ErrorText(platform::Platform& platform, platform::Dword code);

} // namespace palvex::ctl
