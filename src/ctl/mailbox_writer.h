// Leaves a command for the service in its mailbox, "Cmdbuffer.Dat" in the
// shared folder, a folder that every local user can write.
//
// The command byte is written whole into a new temporary file beside the
// mailbox, which is then renamed into place: the service never finds a
// half-written mailbox. The temporary file's name is drawn from the system's
// random generator, and the file is created only when nothing stands at that
// name (created new, as it is): a file, hard link, link or folder that someone
// planted at a name they guessed is never opened, and another random name is
// tried instead. The rename replaces only the name "Cmdbuffer.Dat", and only
// when `force` says so; without it a command that arrived meanwhile is kept.
// A mailbox that the service holds open this very moment is tried again a
// little later (for about two seconds).
//
// Never throws; what went wrong is in the result. The temporary file is gone
// again whatever the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/random_api.h"

namespace palvex::ctl {

struct MailboxWrite {
    enum Outcome {
        kLeft,           // the command is in the mailbox
        kAlreadyWaiting, // without force: another command is waiting and was kept
        kCannotWrite,    // the system refused; `path` and `error` say where and why
    } outcome = kCannotWrite;
    std::string path;
    // The system's error code; 0 when the random generator failed.
    platform::Dword error = 0;
};

// `sharedFolder` with or without its final backslash.
MailboxWrite LeaveCommand(platform::Platform& platform, platform::RandomApi& random,
                          const std::string& sharedFolder, std::uint8_t command, bool force);

} // namespace palvex::ctl
