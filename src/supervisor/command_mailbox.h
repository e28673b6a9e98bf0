// The mailbox through which the suite's other programs give the service one
// command at a time: a small file whose first byte names the command.
//
// Reading reports nothing and raises nothing. A file that cannot be opened
// (its writer still holds it) or read is left alone, so that its own command
// runs on a later tick once it can be read; the previous command is never
// taken for it.
//
// The file is deleted after its command ran only if it still holds what was
// read: another program may write the next command while one runs (a restart
// of twenty kernels takes ten seconds), and that command must not go unread.
// To know, the read leaves its mark on the file: on the handle that read it,
// its last-write time is set a little below both its own value and the
// present. Whatever writes to the file afterwards, by whatever means, stamps
// the present, which lies above the mark; so a file found later, through a
// new handle that shares it with nobody, with the same identity (volume and
// file index), size, first bytes and the mark as its last-write time has not
// been written since it was read. The only way past this is a system clock set
// back between the read and the write, by more than the time in between.
// On a file system that keeps times in coarse steps (FAT: 2 s, exFAT: 10 ms)
// the mark is kept rounded, so the mark remembered is the one read back from
// the file after it was set; a rewrite of the same bytes within one such step
// cannot be told apart there.
// The file is opened by its name in the held shared folder, never through a
// path, and as it is: a link is never followed. A file with more than one name
// (a hard link, whose other name may be a file outside the shared folder) is
// neither marked nor deleted, and its command is not run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "files/held_folder.h"
#include "files/name_count.h"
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

// What one mailbox file was when the service read it.
struct MailboxStamp {
    platform::Dword volume = 0;
    platform::Dword indexHigh = 0;
    platform::Dword indexLow = 0;
    platform::Dword sizeHigh = 0;
    platform::Dword sizeLow = 0;
    std::uint64_t lastWrite = 0;
    std::int32_t count = 0;
    CommandCode bytes{};

    bool operator==(const MailboxStamp& other) const;
    bool operator!=(const MailboxStamp& other) const { return !(*this == other); }
    // Which file it was, and as what.
    files::FileIdentity File() const;
};

enum class MailboxRead {
    // Not opened or not read: left for a later tick.
    kUnreadable,
    // A command to run: its bytes are read over the command code.
    kNew,
    // The very file whose command already ran and that could not be deleted.
    kAlreadyRun,
    // A file with more than one name: left as it is, its command not taken.
    kMoreNames,
};

// Reads up to the first eight bytes of the mailbox file, the file opened for
// reading and shared with nobody, and fills `stamp`. Unless the file is
// `alreadyRun`, the bytes are read over `code` (a file of 0 bytes leaves it
// as it was, so the previous command runs again) and the file is marked.
// A missing file is unreadable.
MailboxRead ReadMailbox(platform::Platform& platform, const files::HeldFolder& folder,
                        const std::string& name, CommandCode& code,
                        const std::optional<MailboxStamp>& alreadyRun, MailboxStamp* stamp);

enum class MailboxRemoval {
    kRemoved,
    // Written since it was read (or gone): the new command runs on a later tick.
    kChanged,
    // Still what was read, but held open by another program just now.
    kInUse,
    // Still what was read, but it cannot be deleted.
    kStays,
    // Still what was read, but it has more than one name now: left as it is.
    kMoreNames,
};

// Deletes the mailbox file through a handle that shares it with nobody, if it
// is still what `stamp` says and has one name; a read-only attribute is
// cleared first, and put back when the file stays anyway.
MailboxRemoval RemoveMailbox(platform::Platform& platform, const files::HeldFolder& folder,
                             const std::string& name, const MailboxStamp& stamp);

} // namespace palvex::supervisor
