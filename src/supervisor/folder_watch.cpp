#include "supervisor/folder_watch.h"

namespace palvex::supervisor {

using platform::Dword;

namespace {

constexpr std::uintptr_t kStatusPending = 0x103;

// What HasOverlappedIoCompleted tells: the system has written the call's
// status. Read as the system writes it, from outside the program's own flow.
bool Finished(const platform::Overlapped& overlapped) {
    return *static_cast<const volatile std::uintptr_t*>(&overlapped.internal) != kStatusPending;
}

bool OnAnotherMachine(platform::Platform& platform, const std::string& path) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        return true;
    }
    if (path.size() < 3 || path[1] != ':') {
        return true;
    }
    return platform.files.GetDriveTypeA(path.substr(0, 3)) == platform::kDriveRemote;
}

} // namespace

struct FolderWatch::Pending {
    std::array<std::uint32_t, kFolderWatchBuffer / sizeof(std::uint32_t)> buffer{};
    platform::Overlapped overlapped;
    bool armed = false;
};

FolderWatch::FolderWatch(platform::Platform& platform) : platform_(&platform) {}

FolderWatch::~FolderWatch() {
    FallBack();
}

void FolderWatch::Start(const files::HeldFolder& folder, const std::string& path) {
    if (directory_.IsValid() || OnAnotherMachine(*platform_, path)) {
        return;
    }
    platform::Handle opened = platform::kInvalidHandleValue;
    // Without the synchronous option: the watch's calls are overlapped.
    platform::Long status = platform_->files.NtCreateFile(
        &opened, platform::kFileListDirectory | platform::kSynchronize, folder.Get(), u"",
        platform::kObjCaseInsensitive, 0, files::kHeldFolderSharing | platform::kFileShareDelete,
        platform::kFileOpen, platform::kFileDirectoryFile | platform::kFileOpenForBackupIntent);
    if (status < 0) {
        return;
    }
    directory_ = platform::OwnedFileHandle(platform_->files, platform_->errors, opened);
    event_ = platform::OwnedKernelHandle(platform_->threads, platform_->errors,
                                         platform_->threads.CreateEventA(true, false));
    if (!event_.IsValid()) {
        directory_.Reset();
        return;
    }
    pending_ = std::make_unique<Pending>();
    pending_->overlapped.event = event_.Get();
    Arm();
}

void FolderWatch::Arm() {
    Pending& pending = *pending_;
    pending.overlapped = platform::Overlapped{};
    pending.overlapped.event = event_.Get();
    pending.armed = platform_->files.ReadDirectoryChangesW(
        directory_.Get(), pending.buffer.data(), static_cast<Dword>(kFolderWatchBuffer), false,
        kFolderWatchFilter, &pending.overlapped);
    if (!pending.armed) {
        FallBack();
    }
}

void FolderWatch::TakeReport() {
    if (!pending_ || !Finished(pending_->overlapped)) {
        return;
    }
    Dword bytes = 0;
    bool taken = platform_->files.GetOverlappedResult(directory_.Get(), &pending_->overlapped,
                                                      &bytes, false);
    pending_->armed = false;
    // No records is an overflow: the system dropped what changed.
    if (!taken || bytes == 0) {
        FallBack();
        return;
    }
    ++generation_;
    Arm();
}

std::uint64_t FolderWatch::BeginLook() {
    TakeReport();
    return generation_;
}

bool FolderWatch::Unchanged(std::uint64_t seen) {
    TakeReport();
    return pending_ != nullptr && seen == generation_;
}

void FolderWatch::FallBack() {
    if (pending_ && pending_->armed) {
        // The system writes the buffer until the call has finished, so it
        // must not go before: cancelled, the call finishes at once.
        Dword bytes = 0;
        if (platform_->files.CancelIo(directory_.Get())) {
            platform_->files.GetOverlappedResult(directory_.Get(), &pending_->overlapped, &bytes,
                                                 true);
        } else {
            // It cannot be cancelled: the record stays where the system may still write it.
            (void)pending_.release();
        }
    }
    pending_.reset();
    directory_.Reset();
    // The event stays, unset from now on, for whoever waits on it.
    if (event_.IsValid()) {
        platform_->threads.ResetEvent(event_.Get());
    }
}

} // namespace palvex::supervisor
