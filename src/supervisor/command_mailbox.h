// The mailbox through which the suite's other programs give the service one
// command at a time: a small file whose first byte names the command.
//
// Reading reports nothing and raises nothing. A file that cannot be opened
// (its writer still holds it) or read is left alone, so that its own command
// runs on a later tick once it can be read; the previous command is never
// taken for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace palvex::supervisor {

// The command code: the first bytes of the last mailbox file read. Only the
// first byte means anything; a read never clears the rest.
using CommandCode = std::array<std::uint8_t, 8>;

enum MailboxCommand : std::uint8_t {
    kStopKernels = 1,
    kRestartKernels = 2,
    kCleanData = 3,
    kRestartNotifier = 4,
    kReloadSettings = 5,
};

// Reads up to the first eight bytes of the mailbox file over `code`, the file
// opened for reading and shared with nobody. False when the file could not be
// opened or read: `code` is then as it was. A file of 0 bytes reads as true
// and leaves `code` as it was, so the previous command runs again.
bool ReadMailbox(platform::Platform& platform, const std::string& path, CommandCode& code);

} // namespace palvex::supervisor
