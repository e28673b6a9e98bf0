// The model's files and folders: an in-memory file system with Windows path
// rules, attributes, last-write times, sharing modes and reparse points.
//
// Paths: backslashes (or slashes), drive roots such as C:\, names compared
// with ASCII case ignored, "." and "..", relative paths against a settable
// current directory, trailing dots and blanks of a name dropped. Failures
// set the calling thread's last-error code as Windows does: a missing file
// 2, a missing folder 3, access denied 5 (read-only file opened for writing
// or deleted, a folder opened as a file, a protected folder), a sharing
// conflict 32, a folder that is not empty 145, a name that exists 183.
// A folder entry may be a reparse point (junction or symbolic link) to
// another folder: paths through it lead to the target, while removing it
// removes only the link. A move renames the entry itself, a link as the link,
// and replaces an existing name only when asked to, never a folder, a
// read-only file or a file open without delete sharing.
//
// Handles hold on to the entry they opened, wherever its name goes: a folder
// opened with backup semantics, or an entry opened by NtCreateFile relative
// to a folder's handle, stays that folder or entry even when its name is
// swapped for a link. NtCreateFile opens (FILE_OPEN) and creates only when
// the name is free (FILE_CREATE), with NTFS's status codes. A folder that a
// handle holds without delete sharing cannot be removed (32). Deleting
// through a handle (its disposition) removes the entry once the last handle
// to it is closed; until then it cannot be opened again.
//
// A file may have more than one name (hard links, as on NTFS): every name
// leads to the one file, whose bytes, attributes and times all its names
// share, and GetFileInformationByHandle counts its names. Deleting a name, by
// path or through a handle opened by that name, removes only that name; the
// file lives on under its others.
//
// Knobs let a test make any call fail with a chosen code, cut writes short
// (a full disk), present a file larger than its stored bytes (up to any
// 64-bit size; the bytes beyond those stored read as zeros), hold a file
// open as another program would, set any last-write time, and keep a drive's times in coarse steps
// as FAT (2 s) and exFAT (10 ms) do.
//
// Change notifications (ReadDirectoryChangesW, overlapped) watch a folder's
// own entries, whatever the filter asks: an entry added, removed or renamed,
// its bytes written (even with size and time unchanged), its size, time,
// attributes or names changed. As on Windows, once a handle has asked, a
// change made while no call is pending is kept and finishes the next call at
// once, and the call resets its event when it starts and sets it when it
// finishes (through the event signal the model is given). A finished call
// reports one record; a knob makes the next one overflow (no records). Every
// call of the model, by the program or by a test, is followed by the look
// that finishes a pending call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/call_failures.h"
#include "platform/file_api.h"

namespace palvex::model {

// FILETIME of a civil date and time (UTC), for setting up tests.
platform::FileTime MakeFileTime(int year, int month, int day, int hour = 0, int minute = 0,
                                int second = 0);

class ModelFiles final : public platform::FileApi {
public:
    ModelFiles();
    ~ModelFiles() override;

    platform::Handle CreateFileA(const std::string& path, platform::Dword desiredAccess,
                                 platform::Dword shareMode, platform::Dword creationDisposition,
                                 platform::Dword flagsAndAttributes) override;
    bool ReadFile(platform::Handle file, void* buffer, platform::Dword count,
                  platform::Dword* bytesRead) override;
    bool WriteFile(platform::Handle file, const void* buffer, platform::Dword count,
                   platform::Dword* bytesWritten) override;
    platform::Dword SetFilePointer(platform::Handle file, platform::Long distance,
                                   platform::Long* distanceHigh,
                                   platform::Dword moveMethod) override;
    bool SetEndOfFile(platform::Handle file) override;
    platform::Dword GetFileSize(platform::Handle file, platform::Dword* sizeHigh) override;
    bool CloseHandle(platform::Handle file) override;
    bool FlushFileBuffers(platform::Handle file) override;
    bool DeleteFileA(const std::string& path) override;
    bool MoveFileExA(const std::string& existingPath, const std::string& newPath,
                     platform::Dword flags) override;
    platform::Handle FindFirstFileA(const std::string& pattern, platform::FindData* data) override;
    bool FindNextFileA(platform::Handle find, platform::FindData* data) override;
    bool FindClose(platform::Handle find) override;
    platform::Dword GetFileAttributesA(const std::string& path) override;
    bool SetFileAttributesA(const std::string& path, platform::Dword attributes) override;
    bool CreateDirectoryA(const std::string& path) override;
    bool RemoveDirectoryA(const std::string& path) override;
    bool FileTimeToLocalFileTime(const platform::FileTime& fileTime,
                                 platform::FileTime* localFileTime) override;
    bool FileTimeToDosDateTime(const platform::FileTime& fileTime, platform::Word* dosDate,
                               platform::Word* dosTime) override;
    bool GetFileInformationByHandle(platform::Handle file,
                                    platform::ByHandleFileInformation* information) override;
    bool GetFileInformationByHandleEx(platform::Handle file, platform::Dword infoClass,
                                      void* information, platform::Dword size) override;
    bool SetFileInformationByHandle(platform::Handle file, platform::Dword infoClass,
                                    const void* information, platform::Dword size) override;
    platform::Long NtCreateFile(platform::Handle* file, platform::Dword desiredAccess,
                                platform::Handle rootDirectory, const std::u16string& objectName,
                                platform::Dword objectAttributes, platform::Dword fileAttributes,
                                platform::Dword shareAccess, platform::Dword createDisposition,
                                platform::Dword createOptions) override;
    bool ReadDirectoryChangesW(platform::Handle directory, void* buffer, platform::Dword length,
                               bool watchSubtree, platform::Dword notifyFilter,
                               platform::Overlapped* overlapped) override;
    bool GetOverlappedResult(platform::Handle file, platform::Overlapped* overlapped,
                             platform::Dword* numberOfBytesTransferred, bool wait) override;
    bool CancelIo(platform::Handle file) override;
    // DRIVE_FIXED (3) unless a test says otherwise; a "\\\\server\\" root is remote.
    platform::Dword GetDriveTypeA(const std::string& rootPath) override;

    // Set-up and inspection for tests. Paths follow the same rules as the
    // calls; these never touch the calling thread's last-error code.

    // Creates the folder and every missing parent; false when a file is in
    // the way. Drives other than C: are created by naming them.
    bool MakeFolders(const std::string& path);
    // Creates or replaces a file with these bytes; its folder must exist.
    bool WriteWholeFile(const std::string& path, const std::string& bytes);
    // The stored bytes of a file; none when it does not exist.
    std::optional<std::string> ReadWholeFile(const std::string& path) const;
    bool Exists(const std::string& path) const;
    // Names in a folder, in name order (without "." and "..").
    std::vector<std::string> ListFolder(const std::string& path) const;
    // Makes `linkPath` (which must not exist; its folder must) a reparse
    // point that leads to `targetPath`: a folder entry, or a file entry for a
    // symbolic link to an existing file.
    bool MakeReparsePoint(const std::string& linkPath, const std::string& targetPath,
                          platform::Dword tag = platform::kIoReparseTagMountPoint);
    // What a local user does between two calls of the service: moves the
    // entry at `path` (a file or folder, links not followed) out of sight and
    // puts a junction to `targetPath` in its place. Handles already open on
    // the entry keep it. Sharing is not looked at, as for a rename done
    // outside Windows (from Linux under Wine): it shows what the service does
    // when its own handle's sharing is no protection.
    bool SwapForJunction(const std::string& path, const std::string& targetPath);
    // Gives the file at `existingPath` (links not followed) the further name
    // `newPath`, which must not exist and whose folder must, on the same
    // drive. False for a folder or when a name is wrong.
    bool MakeHardLink(const std::string& existingPath, const std::string& newPath);
    // From now on the file at `path` counts no name at all (0 links), as a file
    // does whose names were taken away while handles stayed open on it: one
    // replaced by a rename from Linux under Wine while the service read it.
    bool TakeNamesAway(const std::string& path);
    // Keeps the last-write times of files on `drive`, set or stamped by a
    // write, in steps of `step` 100-ns units, rounded up or down to a step.
    void SetTimeResolution(char drive, std::uint64_t step, bool roundUp);
    bool SetLastWriteTime(const std::string& path, platform::FileTime time);
    std::optional<platform::FileTime> LastWriteTime(const std::string& path) const;
    // Presents the file with this size although only its stored bytes exist.
    bool PresentSize(const std::string& path, std::uint64_t size);
    // A folder whose access list lets this account create, delete or write
    // nothing in it (its files included): such calls fail with 5.
    bool SetProtected(const std::string& path, bool isProtected = true);

    void SetCurrentDirectory(const std::string& path);
    std::string CurrentDirectory() const;
    // The time new and written files get; the local-time bias (local = UTC +
    // bias) that FileTimeToLocalFileTime applies.
    void SetNow(platform::FileTime now);
    void SetLocalBias(std::int64_t hundredNanoseconds);

    // Another program's open of a file: a handle like any other, made
    // without touching the calling thread's last-error code.
    platform::Handle OpenAsOtherProgram(const std::string& path, platform::Dword access,
                                        platform::Dword share,
                                        platform::Dword disposition = platform::kOpenExisting);
    bool AppendAsOtherProgram(platform::Handle file, const std::string& bytes);
    void CloseAsOtherProgram(platform::Handle file);

    // Makes calls fail (CallFailures::Arm, by Win32 name; for NtCreateFile the
    // code is the NTSTATUS it returns).
    void FailCall(const std::string& call, platform::Dword code, int skip = 0, int times = 1);
    // Lets writes store at most this many more bytes in total; a write that
    // does not fit stores what fits and reports that count (a full disk).
    void LimitWrites(std::uint64_t bytes);
    // File and search handles open now.
    std::size_t OpenHandleCount() const;

    // How the model sets (true) and resets (false) an overlapped call's event:
    // the events live in the model's threads.
    void SetEventSignal(std::function<void(platform::Handle event, bool set)> signal);
    // The next change notification to finish reports an overflow: no records.
    void OverflowNextNotification();
    // What GetDriveTypeA says of the drive.
    void SetDriveType(char drive, platform::Dword type);
    // Change notifications pending now.
    std::size_t PendingNotifications() const;

private:
    struct Node;
    struct Open;
    struct Search;
    struct Resolved;
    struct Watch;
    // The model's lock, held for a whole call; when the outermost call of a
    // changing kind ends, the watched folders are looked at.
    class Locked {
    public:
        explicit Locked(ModelFiles& files) : files_(&files), lock_(files.mutex_) {
            ++files.lockDepth_;
        }
        explicit Locked(const ModelFiles& files) : lock_(files.mutex_) {}
        ~Locked() {
            if (files_ != nullptr && --files_->lockDepth_ == 0) {
                files_->LookAtWatchedFolders();
            }
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        ModelFiles* files_ = nullptr;
        std::lock_guard<std::recursive_mutex> lock_;
    };

    static std::uint64_t Digest(const Node& folder);
    void LookAtWatchedFolders();
    void FinishNotification(Watch& watch, platform::Long status);

    Resolved Resolve(const std::string& path, bool followLast) const;
    std::string Absolute(const std::string& path) const;
    // The entry at `path`; null when it does not exist or cannot be reached.
    std::shared_ptr<Node> Existing(const std::string& path, bool followLast) const;
    // A new entry named as `where` says, in its folder, written now.
    std::shared_ptr<Node> AddEntry(const Resolved& where, bool folder);
    void AddDrive(char drive);
    // A new handle open on `node` with the given access and sharing.
    platform::Handle AddOpen(const std::shared_ptr<Node>& node, platform::Dword access,
                             platform::Dword share);
    // `time` as the file system of the node's drive keeps it.
    platform::FileTime Stamp(const Node& node, platform::FileTime time) const;
    bool Fail(const char* call);
    // After the failure knob of `call`, `path` resolved without following its
    // last name; false, with the last error set, when the call is to fail,
    // the path leads nowhere or (when `mustExist`) nothing is there.
    bool Locate(const char* call, const std::string& path, bool mustExist, Resolved* where);
    // The open file or search behind `handle`, after the failure knob of
    // `call`; null, with the last error set, when the call is to fail or the
    // handle is not one of `handles`.
    template <typename T>
    T* Lookup(const char* call, const std::map<platform::Handle, std::shared_ptr<T>>& handles,
              platform::Handle handle);
    // The open file behind `file` when it was opened with the access `wants`
    // looks for; null, with the last error set, otherwise.
    Open* OpenFor(const char* call, platform::Handle file, bool (*wants)(platform::Dword));
    // Closes `handle`, one of `handles`, after the failure knob of `call`.
    template <typename T>
    bool Release(const char* call, std::map<platform::Handle, std::shared_ptr<T>>& handles,
                 platform::Handle handle);
    platform::Handle CreateLocked(const std::string& path, platform::Dword access,
                                  platform::Dword share, platform::Dword disposition,
                                  platform::Dword attributes, platform::Dword* error);
    bool WriteLocked(Open& open, const void* buffer, platform::Dword count,
                     platform::Dword* written);
    bool SharingConflict(const Node& node, platform::Dword access, platform::Dword share) const;
    bool InProtectedFolder(const Resolved& where) const;
    // Once no handle is open on a node whose deletion is pending, it goes.
    void RemoveIfDeletePending(const std::shared_ptr<Node>& node);
    // The next records of a listing through `open`; false with the error set
    // when none fits or none is left.
    bool ListInto(Open& open, bool restart, void* buffer, platform::Dword size);

    mutable std::recursive_mutex mutex_;
    int lockDepth_ = 0;
    std::function<void(platform::Handle, bool)> eventSignal_;
    bool overflowNext_ = false;
    std::map<char, platform::Dword> driveTypes_;
    std::map<char, std::shared_ptr<Node>> drives_;
    std::string currentDirectory_ = "C:\\";
    platform::FileTime now_;
    std::int64_t localBias_ = 0;
    std::map<platform::Handle, std::shared_ptr<Open>> opens_;
    std::map<platform::Handle, std::shared_ptr<Search>> searches_;
    CallFailures failures_;
    std::optional<std::uint64_t> writeLimit_;
    platform::Dword nextFileIndex_ = 1;
    struct TimeResolution {
        std::uint64_t step = 1;
        bool roundUp = false;
    };
    std::map<char, TimeResolution> timeResolutions_;
};

} // namespace palvex::model
