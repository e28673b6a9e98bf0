// FolderWatch: change notifications on the held shared folder, so that a step
// of the tick looks at its files only once something in the folder has changed,
// and a command left in the folder can be taken as soon as it is there.
//
// The watch opens the held folder a second time, relative to its handle and
// with no name (never through its path), for overlapped calls, and asks
// ReadDirectoryChangesW for changes of the names, sizes, write times and
// attributes of the folder's own entries. Each report counts one generation.
// A step remembers the generation its last complete look began at (BeginLook)
// and skips its file calls while none has been counted since (Unchanged).
// The call is asked again as soon as a report is taken, before any look that
// follows it: a change made between a look and the next wait is kept by the
// system and reported then, so none is lost. While nothing changes, the watch
// makes no call at all: a finished report is seen in the overlapped record
// itself, and its event wakes the main thread's wait (Event).
//
// Where notifications cannot be had the watch falls back, for as long as it
// lives, to "changed every time": every step then looks on every tick, as it
// would without a watch. That is so for a folder on another machine (what a
// server reports, and whether at all, is up to it), when the folder cannot be
// opened again, the event cannot be made, or the call fails, and when a
// report overflowed (the system dropped changes) or failed. Nothing here
// raises. The watch is destroyed on the thread that started it: its pending
// call is cancelled and waited for before its buffer goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "files/held_folder.h"
#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::supervisor {

// What a watch reports: changes of names (files and folders), sizes, write
// times and attributes of the folder's own entries.
constexpr platform::Dword kFolderWatchFilter =
    platform::kFileNotifyChangeFileName | platform::kFileNotifyChangeDirName |
    platform::kFileNotifyChangeAttributes | platform::kFileNotifyChangeSize |
    platform::kFileNotifyChangeLastWrite;

// The bytes of reports the system keeps between two takes; more changes than
// fit overflow, and the watch falls back.
constexpr std::size_t kFolderWatchBuffer = 8192;

class FolderWatch {
public:
    explicit FolderWatch(platform::Platform& platform);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching `folder`, held at `path` (for its drive's kind only).
    // Once only; a watch never started counts every look as changed.
    void Start(const files::HeldFolder& folder, const std::string& path);

    // Notifications are in use: false before Start and after a fallback.
    bool Watching() const { return pending_ != nullptr; }
    // Set by the system when a report has finished; 0 before a watch began.
    // It stays open, and is never set again, after a fallback.
    platform::Handle Event() const { return event_.Get(); }

    // Takes a finished report, if there is one, and asks for the next.
    void TakeReport();
    // The generation a look that begins now should remember, after taking a
    // finished report.
    std::uint64_t BeginLook();
    // True when nothing changed since a look that began at `seen` (after
    // taking a finished report); always false when not watching.
    bool Unchanged(std::uint64_t seen);

private:
    struct Pending;

    // Asks for the next report; falls back when the call fails.
    void Arm();
    void FallBack();

    platform::Platform* platform_;
    platform::OwnedFileHandle directory_;
    platform::OwnedKernelHandle event_;
    // The buffer and overlapped record of the pending call, which the system
    // writes until the call has finished; null when not watching.
    std::unique_ptr<Pending> pending_;
    std::uint64_t generation_ = 0;
};

} // namespace palvex::supervisor
