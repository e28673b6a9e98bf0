#include "ctl/command_follow.h"

#include "ctl/status_files.h"

namespace palvex::ctl {
namespace {

bool MailboxThere(platform::Platform& platform, const std::string& path) {
    platform::Dword error = 0;
    std::optional<std::string> bytes = ReadSharedFile(platform, path, 1, &error);
    // A mailbox held by the service this very moment is there as well.
    return bytes.has_value() ||
           (error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound);
}

FollowResult Look(platform::Platform& platform, const FollowPlace& place, std::uint8_t code,
                  const std::string& leftAt) {
    FollowResult result;
    StateRead read = ReadStateFile(platform, place.statePath);
    const supervisor::ServiceState* state = nullptr;
    if (read.state && (!place.isCurrent || place.isCurrent(*read.state))) {
        state = &*read.state;
    }
    // Finished is looked at first: the service may have taken and finished it
    // between two looks, and then left the mailbox empty.
    // ISO 8601 texts of one form compare as their times do (a time not known is the empty
    // text, earlier than any).
    if (state != nullptr && state->lastFinished && state->lastFinished->code == code &&
        supervisor::IsoUtcText(state->lastFinished->takenAt) >= leftAt) {
        result.phase = FollowResult::kFinished;
        result.outcome = state->lastFinished->outcome;
        return result;
    }
    if (state != nullptr && state->running && state->running->code == code &&
        supervisor::IsoUtcText(state->running->takenAt) >= leftAt) {
        result.phase = FollowResult::kRunning;
        return result;
    }
    if (MailboxThere(platform, place.mailboxPath)) {
        result.phase = FollowResult::kWaiting;
        return result;
    }
    result.phase = state != nullptr ? FollowResult::kRunning : FollowResult::kTaken;
    return result;
}

} // namespace

FollowResult FollowCommand(platform::Platform& platform, const FollowPlace& place,
                           std::uint8_t code, const std::string& leftAt,
                           std::uint32_t timeoutSeconds) {
    const std::uint64_t limit = std::uint64_t{timeoutSeconds} * 1000;
    const platform::Dword begun = platform.threads.GetTickCount();
    for (;;) {
        FollowResult result = Look(platform, place, code, leftAt);
        if (result.phase == FollowResult::kFinished || result.phase == FollowResult::kTaken) {
            return result;
        }
        if (platform::Dword{platform.threads.GetTickCount() - begun} >= limit) {
            result.timedOut = true;
            return result;
        }
        platform.threads.Sleep(kFollowPollMilliseconds);
    }
}

} // namespace palvex::ctl
