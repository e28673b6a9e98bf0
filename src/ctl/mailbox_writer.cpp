/*
 * Carries out the write-then-rename for LeaveCommand: a random temporary file beside Cmdbuffer.Dat
 * gets the one command byte and is then moved onto the mailbox name. The move is retried while the
 * service holds the mailbox open, and every path after creation deletes the temporary file.
 */
#include "ctl/mailbox_writer.h"

#include <optional>

#include "files/temporary_name.h"
#include "platform/owned_handle.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

constexpr const char* kMailboxName = "Cmdbuffer.Dat";
constexpr int kMoveRetries = 20;
constexpr Dword kMovePauseMilliseconds = 100;

} // namespace

MailboxWrite LeaveCommand(platform::Platform& platform, platform::RandomApi& random,
                          const std::string& sharedFolder, std::uint8_t command, bool force) {
    std::string folder = sharedFolder;
    // Appends the separator, so a folder given with or without its final backslash yields the same
    // mailbox path.
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    std::string mailbox = folder + kMailboxName;
    MailboxWrite result;

    files::TemporaryFile created =
        files::CreateTemporaryFile(platform.files, platform.errors, random, folder, kMailboxName);
    // No file exists to delete; an absent error leaves 0, which stands for a failure of the random
    // generator.
    if (!created.file) {
        result.path = created.path;
        if (created.error) {
            result.error = *created.error;
        }
        return result;
    }
    const std::string& temporary = created.path;
    Dword error = files::WriteAllAndFlush(platform.files, platform.errors, created.file.Get(),
                                          std::string(1, static_cast<char>(command)));
    // The handle is let go before the file is moved by name.
    created.file.Reset();
    if (error != 0) {
        platform.files.DeleteFileA(temporary);
        result.path = temporary;
        result.error = error;
        return result;
    }

    // Replacing is allowed only with force, so without it an existing mailbox makes the move fail.
    Dword flags =
        platform::kMovefileWriteThrough | (force ? platform::kMovefileReplaceExisting : 0);
    // At most 21 moves with 100 ms between them, about two seconds in all.
    for (int attempt = 0;; ++attempt) {
        if (platform.files.MoveFileExA(temporary, mailbox, flags)) {
            result.outcome = MailboxWrite::kLeft;
            return result;
        }
        error = platform.errors.GetLastError();
        // The service opens the mailbox for a moment every second; replacing
        // a file that is open is refused as access denied.
        bool busy = error == platform::kErrorSharingViolation ||
                    (force && error == platform::kErrorAccessDenied);
        // Without force, access denied does not count as busy and ends the loop at once.
        if (!busy || attempt >= kMoveRetries) {
            break;
        }
        platform.threads.Sleep(kMovePauseMilliseconds);
    }
    platform.files.DeleteFileA(temporary);
    // Without force, a name-taken error means a command already waits and was kept; any other
    // error, or any error with force, is a write failure.
    if (!force && files::NameTaken(error)) {
        result.outcome = MailboxWrite::kAlreadyWaiting;
        return result;
    }
    result.path = mailbox;
    result.error = error;
    return result;
}

} // namespace palvex::ctl
