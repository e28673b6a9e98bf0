#include "ctl/mailbox_writer.h"

#include <optional>

#include "files/temporary_name.h"
#include "platform/owned_handle.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

constexpr const char* kMailboxName = "Cmdbuffer.Dat";
// Each name is 64 random bits: a second draw that collides means someone
// plants names faster than they can be guessed, and a few tries tell that.
constexpr int kNameAttempts = 8;
constexpr int kMoveRetries = 20;
constexpr Dword kMovePauseMilliseconds = 100;

} // namespace

MailboxWrite LeaveCommand(platform::Platform& platform, platform::RandomApi& random,
                          const std::string& sharedFolder, std::uint8_t command, bool force) {
    std::string folder = sharedFolder;
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    std::string mailbox = folder + kMailboxName;
    MailboxWrite result;

    std::string temporary;
    platform::OwnedFileHandle file;
    for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
        std::optional<std::string> name = files::RandomTemporaryName(random, kMailboxName);
        if (!name) {
            result.path = folder;
            return result;
        }
        temporary = folder + *name;
        file = platform::OwnedFileHandle(
            platform.files, platform.errors,
            platform.files.CreateFileA(temporary, platform::kGenericWrite, 0, platform::kCreateNew,
                                       platform::kFileAttributeNormal |
                                           platform::kFileFlagOpenReparsePoint));
        Dword error = platform.errors.GetLastError();
        if (!file && !files::NameTaken(error)) {
            result.path = temporary;
            result.error = error;
            return result;
        }
    }
    if (!file) {
        result.path = temporary;
        result.error = platform::kErrorFileExists;
        return result;
    }

    char byte = static_cast<char>(command);
    Dword written = 0;
    bool wrote = platform.files.WriteFile(file.Get(), &byte, 1, &written);
    if (wrote && written != 1) {
        wrote = false;
        platform.errors.SetLastError(platform::kErrorDiskFull);
    }
    wrote = wrote && platform.files.FlushFileBuffers(file.Get());
    Dword error = platform.errors.GetLastError();
    file.Reset();
    if (!wrote) {
        platform.files.DeleteFileA(temporary);
        result.path = temporary;
        result.error = error;
        return result;
    }

    Dword flags =
        platform::kMovefileWriteThrough | (force ? platform::kMovefileReplaceExisting : 0);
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
        if (!busy || attempt >= kMoveRetries) {
            break;
        }
        platform.threads.Sleep(kMovePauseMilliseconds);
    }
    platform.files.DeleteFileA(temporary);
    if (!force && files::NameTaken(error)) {
        result.outcome = MailboxWrite::kAlreadyWaiting;
        return result;
    }
    result.path = mailbox;
    result.error = error;
    return result;
}

} // namespace palvex::ctl
