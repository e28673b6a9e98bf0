// The model of Windows seen through decorators that count every call the
// supervisor makes across the boundary, and that let a test act as another
// program right after any file call (to append to a file in the middle of a
// tick, say). Process calls are counted by the model itself.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "model/model_windows.h"
#include "platform/platform.h"

namespace palvex::supervisor::testing {

// Tallies calls by name for every decorator that shares it, so one instance can report the whole
// mix of file, registry, text and thread calls a run made.
class CallCounter {
public:
    // The name is copied into a std::string key, so calls passing equal text share one tally
    // whatever pointer they come from. The first call for a name creates its entry at zero before
    // the increment.
    void Count(const char* call) { ++calls_[call]; }
    // Sums every per-name tally, and an empty counter, as after Reset, gives 0. Calls counted only
    // by the model, such as process calls, are not in here.
    std::size_t Total() const {
        std::size_t total = 0;
        for (const auto& [name, count] : calls_) {
            total += count;
        }
        return total;
    }
    // The map is ordered by name, so a test comparing or printing it sees the same order on every
    // run.
    const std::map<std::string, std::size_t>& ByName() const { return calls_; }
    // Clears only the tallies held here. The per-decorator count and the move map in CountingFiles
    // keep their values.
    void Reset() { calls_.clear(); }

private:
    // Holds one entry per distinct call name, and each entry is at least 1 once Count has created
    // it.
    std::map<std::string, std::size_t> calls_;
};

// Forwards each file call unchanged to the wrapped implementation and routes the result through
// After. After counts the call and then gives the test a chance to change the files before the
// caller sees the result.
class CountingFiles final : public platform::FileApi {
public:
    // Holds both arguments by reference, so the wrapped file API and the counter must outlive this
    // decorator.
    CountingFiles(platform::FileApi& real, CallCounter& counter) : real_(real), counter_(counter) {}

    // Runs after every file call, with the call's name.
    std::function<void(const char* call)> afterCall;

    // File calls made through this decorator since it was made.
    std::size_t Calls() const { return calls_; }
    // The moves that put a file in place at `path`: each is one whole write of
    // a file written under a temporary name and moved over the old one.
    std::size_t MovesOnto(const std::string& path) const {
        // A path never moved onto gives 0, and so does one whose moves all failed. The lookup is
        // by exact string, so two spellings of the same file are counted apart.
        auto found = movesOnto_.find(path);
        return found == movesOnto_.end() ? 0 : found->second;
    }

    // The real call completes before After runs, so a hook that changes the model acts between
    // this call and the next one the caller makes.
    platform::Handle CreateFileA(const std::string& path, platform::Dword access,
                                 platform::Dword share, platform::Dword disposition,
                                 platform::Dword flags) override {
        return After("CreateFileA", real_.CreateFileA(path, access, share, disposition, flags));
    }
    bool ReadFile(platform::Handle file, void* buffer, platform::Dword count,
                  platform::Dword* read) override {
        return After("ReadFile", real_.ReadFile(file, buffer, count, read));
    }
    bool WriteFile(platform::Handle file, const void* buffer, platform::Dword count,
                   platform::Dword* written) override {
        return After("WriteFile", real_.WriteFile(file, buffer, count, written));
    }
    platform::Dword SetFilePointer(platform::Handle file, platform::Long distance,
                                   platform::Long* high, platform::Dword method) override {
        return After("SetFilePointer", real_.SetFilePointer(file, distance, high, method));
    }
    bool SetEndOfFile(platform::Handle file) override {
        return After("SetEndOfFile", real_.SetEndOfFile(file));
    }
    platform::Dword GetFileSize(platform::Handle file, platform::Dword* high) override {
        return After("GetFileSize", real_.GetFileSize(file, high));
    }
    bool FlushFileBuffers(platform::Handle file) override {
        return After("FlushFileBuffers", real_.FlushFileBuffers(file));
    }
    bool CloseHandle(platform::Handle file) override {
        return After("CloseHandle", real_.CloseHandle(file));
    }
    bool DeleteFileA(const std::string& path) override {
        return After("DeleteFileA", real_.DeleteFileA(path));
    }
    // Unlike the other calls, this one also feeds MovesOnto.
    bool MoveFileExA(const std::string& existingPath, const std::string& newPath,
                     platform::Dword flags) override {
        bool moved = real_.MoveFileExA(existingPath, newPath, flags);
        // A failed move adds 0 but still creates the map entry for newPath, and MovesOnto reads
        // either case as 0. Only the destination is keyed, so a path that is only ever moved away
        // from is not counted.
        movesOnto_[newPath] += moved ? 1 : 0;
        // The move tally is updated before After runs the hook, so a hook that reads MovesOnto
        // already sees this move.
        return After("MoveFileExA", moved);
    }
    platform::Handle FindFirstFileA(const std::string& pattern, platform::FindData* data) override {
        return After("FindFirstFileA", real_.FindFirstFileA(pattern, data));
    }
    bool FindNextFileA(platform::Handle find, platform::FindData* data) override {
        return After("FindNextFileA", real_.FindNextFileA(find, data));
    }
    bool FindClose(platform::Handle find) override {
        return After("FindClose", real_.FindClose(find));
    }
    platform::Dword GetFileAttributesA(const std::string& path) override {
        return After("GetFileAttributesA", real_.GetFileAttributesA(path));
    }
    bool SetFileAttributesA(const std::string& path, platform::Dword attributes) override {
        return After("SetFileAttributesA", real_.SetFileAttributesA(path, attributes));
    }
    bool CreateDirectoryA(const std::string& path) override {
        return After("CreateDirectoryA", real_.CreateDirectoryA(path));
    }
    bool RemoveDirectoryA(const std::string& path) override {
        return After("RemoveDirectoryA", real_.RemoveDirectoryA(path));
    }
    bool FileTimeToLocalFileTime(const platform::FileTime& time,
                                 platform::FileTime* local) override {
        return After("FileTimeToLocalFileTime", real_.FileTimeToLocalFileTime(time, local));
    }
    bool FileTimeToDosDateTime(const platform::FileTime& time, platform::Word* date,
                               platform::Word* clock) override {
        return After("FileTimeToDosDateTime", real_.FileTimeToDosDateTime(time, date, clock));
    }
    bool GetFileInformationByHandle(platform::Handle file,
                                    platform::ByHandleFileInformation* information) override {
        return After("GetFileInformationByHandle",
                     real_.GetFileInformationByHandle(file, information));
    }
    bool GetFileInformationByHandleEx(platform::Handle file, platform::Dword infoClass,
                                      void* information, platform::Dword size) override {
        return After("GetFileInformationByHandleEx",
                     real_.GetFileInformationByHandleEx(file, infoClass, information, size));
    }
    bool SetFileInformationByHandle(platform::Handle file, platform::Dword infoClass,
                                    const void* information, platform::Dword size) override {
        return After("SetFileInformationByHandle",
                     real_.SetFileInformationByHandle(file, infoClass, information, size));
    }
    // Counted under its own name, so ByName tells native creates apart from CreateFileA.
    platform::Long NtCreateFile(platform::Handle* file, platform::Dword access,
                                platform::Handle root, const std::u16string& name,
                                platform::Dword objectAttributes, platform::Dword attributes,
                                platform::Dword share, platform::Dword disposition,
                                platform::Dword options) override {
        return After("NtCreateFile", real_.NtCreateFile(file, access, root, name, objectAttributes,
                                                        attributes, share, disposition, options));
    }

    // Counted when the call returns, not when the overlapped operation finishes. Completion shows
    // up separately as GetOverlappedResult.
    bool ReadDirectoryChangesW(platform::Handle directory, void* buffer, platform::Dword length,
                               bool watchSubtree, platform::Dword filter,
                               platform::Overlapped* overlapped) override {
        return After("ReadDirectoryChangesW",
                     real_.ReadDirectoryChangesW(directory, buffer, length, watchSubtree, filter,
                                                 overlapped));
    }
    bool GetOverlappedResult(platform::Handle file, platform::Overlapped* overlapped,
                             platform::Dword* bytes, bool wait) override {
        return After("GetOverlappedResult",
                     real_.GetOverlappedResult(file, overlapped, bytes, wait));
    }
    bool CancelIo(platform::Handle file) override {
        return After("CancelIo", real_.CancelIo(file));
    }
    platform::Dword GetDriveTypeA(const std::string& rootPath) override {
        return After("GetDriveTypeA", real_.GetDriveTypeA(rootPath));
    }

private:
    // Shared tail of every file call: it bumps this decorator's own count, then the shared
    // per-name tally, then runs afterCall, and finally returns the wrapped result unchanged.
    // Result is deduced, so the same code serves the bool, handle and number returns alike. A hook
    // that calls back through this decorator re-enters here and is counted too. A hook that acts
    // on the model directly keeps its own changes out of both counts.
    template <typename Result> Result After(const char* call, Result result) {
        ++calls_;
        counter_.Count(call);
        if (afterCall) {
            afterCall(call);
        }
        return result;
    }

    platform::FileApi& real_;
    CallCounter& counter_;
    // Counts calls through this instance only and is never reset.
    std::size_t calls_ = 0;
    // Maps each destination path to the number of successful MoveFileExA calls onto it.
    std::map<std::string, std::size_t> movesOnto_;
};

// Counts each registry call by name before forwarding it. Unlike the file decorator, it has no
// hook and no per-instance count.
class CountingRegistry final : public platform::RegistryApi {
public:
    CountingRegistry(platform::RegistryApi& real, CallCounter& counter)
        : real_(real), counter_(counter) {}

    platform::Long RegOpenKeyExA(platform::RegKey key, const std::string& subKey,
                                 platform::Dword options, platform::Dword access,
                                 platform::RegKey* result) override {
        counter_.Count("RegOpenKeyExA");
        return real_.RegOpenKeyExA(key, subKey, options, access, result);
    }
    platform::Long RegCreateKeyExA(platform::RegKey key, const std::string& subKey,
                                   platform::Dword options, platform::Dword access,
                                   platform::RegKey* result, platform::Dword* how) override {
        counter_.Count("RegCreateKeyExA");
        return real_.RegCreateKeyExA(key, subKey, options, access, result, how);
    }
    platform::Long RegQueryValueExA(platform::RegKey key, const std::string& name,
                                    platform::Dword* type, std::uint8_t* data,
                                    platform::Dword* size) override {
        counter_.Count("RegQueryValueExA");
        return real_.RegQueryValueExA(key, name, type, data, size);
    }
    platform::Long RegCloseKey(platform::RegKey key) override {
        counter_.Count("RegCloseKey");
        return real_.RegCloseKey(key);
    }
    platform::Long RegSetValueExA(platform::RegKey key, const std::string& name,
                                  platform::Dword type, const std::uint8_t* data,
                                  platform::Dword size) override {
        counter_.Count("RegSetValueExA");
        return real_.RegSetValueExA(key, name, type, data, size);
    }
    platform::Long RegDeleteValueA(platform::RegKey key, const std::string& name) override {
        counter_.Count("RegDeleteValueA");
        return real_.RegDeleteValueA(key, name);
    }
    platform::Long RegDeleteKeyA(platform::RegKey key, const std::string& subKey) override {
        counter_.Count("RegDeleteKeyA");
        return real_.RegDeleteKeyA(key, subKey);
    }

private:
    platform::RegistryApi& real_;
    CallCounter& counter_;
};

// Counts each text call by name before forwarding it unchanged.
class CountingText final : public platform::TextApi {
public:
    CountingText(platform::TextApi& real, CallCounter& counter) : real_(real), counter_(counter) {}

    int CompareStringA(platform::Dword locale, platform::Dword flags, const char* text1,
                       int length1, const char* text2, int length2) override {
        counter_.Count("CompareStringA");
        return real_.CompareStringA(locale, flags, text1, length1, text2, length2);
    }
    bool IsDBCSLeadByte(std::uint8_t byte) override {
        counter_.Count("IsDBCSLeadByte");
        return real_.IsDBCSLeadByte(byte);
    }
    int MultiByteToWideChar(platform::Dword codePage, platform::Dword flags, const char* text,
                            int length, std::uint16_t* buffer, int size) override {
        counter_.Count("MultiByteToWideChar");
        return real_.MultiByteToWideChar(codePage, flags, text, length, buffer, size);
    }
    int WideCharToMultiByte(platform::Dword codePage, platform::Dword flags,
                            const std::uint16_t* wide, int wideLength, char* buffer,
                            int size) override {
        counter_.Count("WideCharToMultiByte");
        return real_.WideCharToMultiByte(codePage, flags, wide, wideLength, buffer, size);
    }

private:
    platform::TextApi& real_;
    CallCounter& counter_;
};

// Counts thread, event and wait calls by name before forwarding them. Only waits run a hook.
class CountingThreads final : public platform::ThreadApi {
public:
    CountingThreads(platform::ThreadApi& real, CallCounter& counter)
        : real_(real), counter_(counter) {}

    // Runs after every wait, with its result.
    std::function<void(platform::Dword result)> afterWait;

    void Sleep(platform::Dword milliseconds) override {
        counter_.Count("Sleep");
        real_.Sleep(milliseconds);
    }
    platform::Dword GetTickCount() override {
        counter_.Count("GetTickCount");
        return real_.GetTickCount();
    }
    platform::Handle CreateThread(std::function<platform::Dword()> body,
                                  platform::Dword* id) override {
        counter_.Count("CreateThread");
        return real_.CreateThread(std::move(body), id);
    }
    platform::Dword SuspendThread(platform::Handle thread) override {
        counter_.Count("SuspendThread");
        return real_.SuspendThread(thread);
    }
    platform::Dword ResumeThread(platform::Handle thread) override {
        counter_.Count("ResumeThread");
        return real_.ResumeThread(thread);
    }
    bool GetExitCodeThread(platform::Handle thread, platform::Dword* code) override {
        counter_.Count("GetExitCodeThread");
        return real_.GetExitCodeThread(thread, code);
    }
    platform::Dword GetCurrentThreadId() override {
        counter_.Count("GetCurrentThreadId");
        return real_.GetCurrentThreadId();
    }
    platform::Handle CreateEventA(bool manualReset, bool initialState) override {
        counter_.Count("CreateEventA");
        return real_.CreateEventA(manualReset, initialState);
    }
    bool SetEvent(platform::Handle event) override {
        counter_.Count("SetEvent");
        return real_.SetEvent(event);
    }
    bool ResetEvent(platform::Handle event) override {
        counter_.Count("ResetEvent");
        return real_.ResetEvent(event);
    }
    // The wait is counted before it blocks. afterWait sees the result only once the real wait has
    // returned, so a test can react to each wake-up or timeout before the caller acts on it.
    platform::Dword WaitForSingleObject(platform::Handle object,
                                        platform::Dword milliseconds) override {
        counter_.Count("WaitForSingleObject");
        platform::Dword result = real_.WaitForSingleObject(object, milliseconds);
        if (afterWait) {
            afterWait(result);
        }
        return result;
    }
    bool CloseHandle(platform::Handle object) override {
        // Named apart from the file decorator's "CloseHandle", so ByName keeps thread-handle
        // closes and file-handle closes in separate tallies even though both share one counter.
        counter_.Count("CloseHandle(thread)");
        return real_.CloseHandle(object);
    }

private:
    platform::ThreadApi& real_;
    CallCounter& counter_;
};

// The model with the counting decorators in front of it.
class CountingWindows {
public:
    // The decorators take references to the model's parts and to counter. This works only because
    // model and counter are declared before them and so are built first, so keep that member
    // order.
    CountingWindows()
        : files(model.files, counter), registry(model.registry, counter), text(model.text, counter),
          threads(model.threads, counter) {}

    // Builds a platform from the model's own, swapping in the four counting decorators. Errors,
    // processes, windows, services, event log, security and random go straight to the model, so
    // their calls reach no decorator and no hook.
    platform::Platform platform() {
        platform::Platform inner = model.platform();
        return platform::Platform{inner.errors,    files,          registry,      text,
                                  inner.processes, threads,        inner.windows, inner.services,
                                  inner.eventLog,  inner.security, inner.random};
    }

    // Calls across the boundary since the last reset, process calls included.
    std::size_t TotalCalls() const { return counter.Total() + model.processes.TotalCalls(); }

    // Declared first so it exists before the decorators that wrap its parts.
    model::ModelWindows model;
    // Shared by all four decorators, and declared before them for the same reason.
    CallCounter counter;
    CountingFiles files;
    CountingRegistry registry;
    CountingText text;
    CountingThreads threads;
};

} // namespace palvex::supervisor::testing
