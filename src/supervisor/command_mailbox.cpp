/*
 * Reads and removes the command mailbox file in the held shared folder, and pins each file to a
 * MailboxStamp: its identity, size, last write time and leading bytes. ReadMailbox hands a new
 * command to the caller. Where it may change attributes, it also moves the file's last write time
 * back one tick, so that a later rewrite with the same bytes still changes the stamp.
 * RemoveMailbox deletes the file only while its stamp still matches the one taken, so a command
 * written in the meantime survives. Both functions turn away files that have more than one name.
 */
#include "supervisor/command_mailbox.h"

#include <algorithm>

#include "files/file_ops.h"
#include "files/handle_files.h"
#include "files/held_folder.h"
#include "platform/owned_handle.h"

namespace palvex::supervisor {

using platform::Dword;

namespace {

// Joins the two 32-bit halves into one 64-bit count of 100 ns ticks, with the high half shifted up
// 32 bits.
std::uint64_t Ticks(const platform::FileTime& time) {
    return (static_cast<std::uint64_t>(time.highDateTime) << 32) | time.lowDateTime;
}

platform::OwnedFileHandle OpenMailbox(const files::HeldFolder& folder, const std::string& name,
                                      Dword access) {
    files::OpenedByName opened = folder.OpenFile(name, access, 0);
    return std::move(opened.handle);
}

// The file as its handle shows it, with its first bytes; false when it cannot be read.
bool Inspect(platform::Platform& platform, platform::Handle file, MailboxStamp* stamp,
             platform::ByHandleFileInformation* information) {
    // Rewinds first, because the handle may already have been read. At most the size of
    // CommandCode is read, so a longer file is told apart by its size and time rather than by its
    // remaining bytes.
    files::SetFilePosition(platform, file, 0, files::kFromBeginning);
    CommandCode bytes{};
    std::int32_t count = files::ReadFileBytes(platform, file, bytes.data(),
                                              static_cast<std::uint32_t>(bytes.size()));
    // A negative count means the read failed.
    if (count < 0 || !platform.files.GetFileInformationByHandle(file, information)) {
        return false;
    }
    stamp->volume = information->volumeSerialNumber;
    stamp->indexHigh = information->fileIndexHigh;
    stamp->indexLow = information->fileIndexLow;
    stamp->sizeHigh = information->fileSizeHigh;
    stamp->sizeLow = information->fileSizeLow;
    stamp->lastWrite = Ticks(information->lastWriteTime);
    stamp->count = count;
    stamp->bytes = bytes;
    return true;
}

} // namespace

// Only the first count bytes are compared. The counts are checked as equal before this, so both
// buffers are read over the same length.
bool MailboxStamp::operator==(const MailboxStamp& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow &&
           sizeHigh == other.sizeHigh && sizeLow == other.sizeLow && lastWrite == other.lastWrite &&
           count == other.count &&
           std::equal(bytes.begin(), bytes.begin() + count, other.bytes.begin());
}

files::FileIdentity MailboxStamp::File() const {
    return files::FileIdentity{volume, indexHigh, indexLow, sizeHigh, sizeLow, lastWrite};
}

MailboxRead ReadMailbox(platform::Platform& platform, const files::HeldFolder& folder,
                        const std::string& name, CommandCode& code,
                        const std::optional<MailboxStamp>& alreadyRun, MailboxStamp* stamp) {
    platform::OwnedFileHandle file =
        OpenMailbox(folder, name, platform::kGenericRead | platform::kFileWriteAttributes);
    // canMark holds only when the handle can set attributes, which ReadMailbox needs in order to
    // move the last write time.
    bool canMark = file.IsValid();
    if (!canMark && platform.errors.GetLastError() == platform::kErrorAccessDenied) {
        // A file whose attributes this account may not change is still read;
        // its command runs, though a rewrite of the same bytes in the same
        // tick of the clock cannot be told apart then.
        file = OpenMailbox(folder, name, platform::kGenericRead);
    }
    platform::ByHandleFileInformation information;
    if (!file.IsValid() || !Inspect(platform, file.Get(), stamp, &information)) {
        return MailboxRead::kUnreadable;
    }
    // A file replaced while it was read, or one with extra or unknown names, is neither run nor
    // stamped as run.
    switch (files::CountNames(platform, file.Get())) {
    case files::NameCount::kOne:
        break;
    case files::NameCount::kNone:
        // Replaced while it was read: what stands at the name now is looked at next.
        return MailboxRead::kUnreadable;
    case files::NameCount::kMore:
    case files::NameCount::kUnknown:
        return MailboxRead::kMoreNames;
    }
    // The same file, unchanged since its command ran, leaves code untouched.
    if (alreadyRun && *alreadyRun == *stamp) {
        return MailboxRead::kAlreadyRun;
    }
    // Only count bytes are copied; the rest of code keeps whatever it held before.
    std::copy(stamp->bytes.begin(), stamp->bytes.begin() + stamp->count, code.begin());

    platform::FileTime now;
    platform.processes.GetSystemTimeAsFileTime(&now);
    // Uses the earlier of the last write time and the present, minus one tick. For example, with a
    // write at 1000 and now 1500, the mark is 999. A write time in the future is clamped to now,
    // and the mark > 0 check keeps the subtraction from wrapping.
    std::uint64_t mark = std::min(stamp->lastWrite, Ticks(now));
    if (canMark && mark > 0) {
        mark -= 1;
        // Only the write time is set; the zero fields are the system's way of leaving the other
        // times and the attributes as they are.
        platform::FileBasicInfo basic{0, 0, static_cast<std::int64_t>(mark), 0, 0};
        if (platform.files.SetFileInformationByHandle(file.Get(), platform::kFileBasicInfo, &basic,
                                                      sizeof basic)) {
            // The file system may keep the mark rounded (FAT, exFAT): what
            // counts is what it kept, as the same handle reads it back.
            platform::ByHandleFileInformation marked;
            // If the read-back fails, the stamp takes the mark as it was set.
            stamp->lastWrite = platform.files.GetFileInformationByHandle(file.Get(), &marked)
                                   ? Ticks(marked.lastWriteTime)
                                   : mark;
        }
    }
    return MailboxRead::kNew;
}

MailboxRemoval RemoveMailbox(platform::Platform& platform, const files::HeldFolder& folder,
                             const std::string& name, const MailboxStamp& stamp) {
    platform::OwnedFileHandle file = OpenMailbox(
        folder, name, platform::kGenericRead | platform::kDelete | platform::kFileWriteAttributes);
    if (!file.IsValid()) {
        Dword error = platform.errors.GetLastError();
        // A file that is gone has changed. A sharing violation means another process has it open.
        // Any other failure leaves the file in place.
        if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
            return MailboxRemoval::kChanged;
        }
        return error == platform::kErrorSharingViolation ? MailboxRemoval::kInUse
                                                         : MailboxRemoval::kStays;
    }
    MailboxStamp now;
    platform::ByHandleFileInformation information;
    if (!Inspect(platform, file.Get(), &now, &information)) {
        return MailboxRemoval::kStays;
    }
    // A different stamp means a new command was written after the read, so that file is kept for
    // the next read.
    if (now != stamp) {
        return MailboxRemoval::kChanged;
    }
    switch (files::CountNames(platform, file.Get())) {
    case files::NameCount::kOne:
        break;
    case files::NameCount::kNone:
        return MailboxRemoval::kChanged;
    case files::NameCount::kMore:
    case files::NameCount::kUnknown:
        return MailboxRemoval::kMoreNames;
    }
    // The read-only bit is cleared first so that delete-on-close can go through. It is put back
    // when the delete still fails, so the file is left as it was.
    Dword attributes = information.fileAttributes;
    bool cleared = (attributes & platform::kFileAttributeReadOnly) != 0 &&
                   files::SetAttributesOn(platform, file.Get(),
                                          attributes & ~platform::kFileAttributeReadOnly);
    if (files::DeleteOnClose(platform, file.Get())) {
        return MailboxRemoval::kRemoved;
    }
    if (cleared) {
        files::SetAttributesOn(platform, file.Get(), attributes);
    }
    return MailboxRemoval::kStays;
}

} // namespace palvex::supervisor
