// Follows a command left in the mailbox through what the service shows of it:
// waiting while "Cmdbuffer.Dat" is there, running while the state file names
// it as the command being run, done when the state file's last finished
// command is of that code and was taken at or after the moment it was left
// (whole seconds, so a command of the same code finished within that same
// second counts too).
//
// The mailbox and the state file are looked at every quarter second until
// then or until `timeoutSeconds` have passed. When there is no state file
// that names the running service (an older service, or none written yet), a
// command taken from the mailbox is as far as it can be followed. Nothing
// here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ctl/state_file.h"
#include "platform/platform.h"

namespace palvex::ctl {

inline constexpr platform::Dword kFollowPollMilliseconds = 250;

struct FollowResult {
    enum Phase {
        kWaiting,  // still in the mailbox
        kRunning,  // the service runs it
        kTaken,    // gone from the mailbox; no current state file tells more
        kFinished, // the service has finished it; `outcome` says how
    } phase = kWaiting;
    bool timedOut = false;
    std::string outcome; // "done" or "failed: <text>", when finished
};

struct FollowPlace {
    std::string mailboxPath;
    std::string statePath;
    // Whether a state file names the service that runs now.
    std::function<bool(const supervisor::ServiceState&)> isCurrent;
};

// `leftAt` is the ISO 8601 UTC text of the moment just before the command was
// left (supervisor::IsoUtcText).
FollowResult FollowCommand(platform::Platform& platform, const FollowPlace& place,
                           std::uint8_t code, const std::string& leftAt,
                           std::uint32_t timeoutSeconds);

} // namespace palvex::ctl
