/*
 * Implements the process part of the Windows model: a table of processes keyed by identifier, plus
 * maps from handle values to snapshots, opened processes and started threads. CreateProcessA and
 * AddProcess add rows to the table. Snapshots copy the running rows, and Process32First/Next walk
 * that copy. OpenProcess and CreateProcessA hand out process handles whose stored access mask
 * gates later calls, and CloseHandle drops a handle from whichever map holds it. Every method that
 * touches the model's state holds mutex_ for its whole body, except WaitForMultipleObjects, which
 * releases it before advancing the threads' clock.
 */
#include "model/model_processes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "model/model_handles.h"
#include "model/model_threads.h"

namespace palvex::model {

using platform::Dword;
using platform::Handle;
using platform::ModuleHandle;
using platform::ProcAddress;
using platform::ProcessEntry32;

namespace {

// Win32 error codes this file sets itself; the others it uses come from the platform header.
constexpr Dword kErrorNoMoreFiles = 18;
constexpr Dword kErrorBadLength = 24;
constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorModNotFound = 126;
constexpr Dword kErrorProcNotFound = 127;
// Access right a process handle needs before WaitForMultipleObjects will look at its process.
constexpr Dword kSynchronize = 0x00100000;
// Mask given to every handle from CreateProcessA; OpenStartedProcessHandles recognises those
// handles by this exact value.
constexpr Dword kProcessAllAccess = 0x001F0FFF;

// The module handle GetModuleHandleA returns for kernel32.dll and the only one GetProcAddress
// accepts.
constexpr ModuleHandle kKernel32 = 0x7C800000;
// The only names GetProcAddress resolves; a name's index here fixes its address.
constexpr const char* kEntryPointNames[] = {"CreateToolhelp32Snapshot", "Process32First",
                                            "Process32Next"};

// Entry points lie 0x10 apart: index 0 gives kKernel32 + 0x1000, and index 2 gives kKernel32 +
// 0x1020.
ProcAddress EntryPointAddress(std::size_t index) {
    return kKernel32 + 0x1000 + static_cast<ProcAddress>(index) * 0x10;
}

// Lengths are compared first. Then each byte is folded by std::tolower through unsigned char, so
// bytes above 127 never reach tolower as negative values.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

ModelProcesses::ModelProcesses() = default;

// The caller must already hold mutex_, because this does not lock and calls_ is shared.
void ModelProcesses::Count(const char* function) {
    ++calls_[function];
}

// Only module 0, the executable itself, has a file name. With a 30-character path, size 31 copies
// all 30 bytes, terminates them and returns 30. Size 30 copies 29 bytes plus the terminator, sets
// ERROR_INSUFFICIENT_BUFFER and still returns 30.
Dword ModelProcesses::GetModuleFileNameA(ModuleHandle module, char* buffer, Dword size) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetModuleFileNameA");
    if (module != 0) {
        SetLastErrorCode(kErrorModNotFound);
        return 0;
    }
    const std::string& path = executablePath_;
    // The comparison is strict so that the terminator still fits after the path.
    if (path.size() < size) {
        std::memcpy(buffer, path.data(), path.size());
        buffer[path.size()] = '\0';
        return static_cast<Dword>(path.size());
    }
    // As Windows since Vista: cut to the buffer, terminated, and reported as
    // filling it.
    if (size > 0) {
        // size - 1 bytes plus the terminator fill the buffer exactly; the size > 0 test stops size
        // 0 from wrapping to a huge unsigned copy.
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
    }
    // Set even when size is 0, so a call with no buffer returns 0 with this error and writes
    // nothing.
    SetLastErrorCode(platform::kErrorInsufficientBuffer);
    return size;
}

// The whole name is matched without regard to case, so "KERNEL32.DLL" is found but "kernel32" is
// not. After SetKernel32Loaded(false), even the exact name fails with ERROR_MOD_NOT_FOUND.
ModuleHandle ModelProcesses::GetModuleHandleA(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetModuleHandleA");
    if (kernel32Loaded_ && EqualsIgnoringCase(moduleName, "kernel32.dll")) {
        return kKernel32;
    }
    SetLastErrorCode(kErrorModNotFound);
    return 0;
}

ProcAddress ModelProcesses::GetProcAddress(ModuleHandle module, const std::string& procName) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetProcAddress");
    // A module handle fetched before SetKernel32Loaded(false) stops working once the module counts
    // as unloaded.
    if (module != kKernel32 || !kernel32Loaded_) {
        SetLastErrorCode(kErrorModNotFound);
        return 0;
    }
    for (std::size_t i = 0; i < std::size(kEntryPointNames); ++i) {
        // Names match case-sensitively, and RemoveEntryPoint hides a name even though it is in the
        // list.
        if (procName == kEntryPointNames[i] && missingEntryPoints_.count(procName) == 0) {
            return EntryPointAddress(i);
        }
    }
    SetLastErrorCode(kErrorProcNotFound);
    return 0;
}

// Accepts only the address GetProcAddress would give for that name right now, so removing an entry
// point also invalidates an address fetched earlier. An unknown name never matches.
bool ModelProcesses::IsEntryPoint(ProcAddress entryPoint, const char* procName) const {
    for (std::size_t i = 0; i < std::size(kEntryPointNames); ++i) {
        if (std::strcmp(kEntryPointNames[i], procName) == 0) {
            return entryPoint == EntryPointAddress(i) && missingEntryPoints_.count(procName) == 0;
        }
    }
    return false;
}

Handle ModelProcesses::CreateToolhelp32Snapshot(ProcAddress entryPoint, Dword flags,
                                                Dword processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("CreateToolhelp32Snapshot");
    // Only a process-list snapshot of all processes is modelled: other flags or a nonzero process
    // id are a bad parameter, and this is checked before the FailSnapshots knob.
    if (!IsEntryPoint(entryPoint, "CreateToolhelp32Snapshot") ||
        flags != platform::kTh32csSnapProcess || processId != 0) {
        SetLastErrorCode(kErrorInvalidParameter);
        return platform::kInvalidHandleValue;
    }
    if (failSnapshots_) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return platform::kInvalidHandleValue;
    }
    // Copies the running processes at this moment, so processes that start or end later never
    // change what this snapshot lists.
    Snapshot snapshot;
    for (const auto& [id, process] : processes_) {
        if (process.running) {
            snapshot.entries.push_back(process);
        }
    }
    // Drawn from the counter shared by every kind of handle, so this value is never also a process
    // or thread handle.
    Handle handle = NextModelHandle();
    snapshots_.emplace(handle, std::move(snapshot));
    return handle;
}

// Shared by Process32First and Process32Next, whose caller holds mutex_. A null entry or a dwSize
// below the struct's size fails with ERROR_BAD_LENGTH before the end test, so it fails that way
// even past the last process.
bool ModelProcesses::FillEntry(Snapshot& snapshot, ProcessEntry32* entry) {
    if (entry == nullptr || entry->dwSize < sizeof(ProcessEntry32)) {
        SetLastErrorCode(kErrorBadLength);
        return false;
    }
    if (snapshot.next >= snapshot.entries.size()) {
        SetLastErrorCode(kErrorNoMoreFiles);
        return false;
    }
    // next moves on only when an entry is filled, so a call that failed on a bad size skips no
    // process.
    const Process& process = snapshot.entries[snapshot.next++];
    Dword size = entry->dwSize;
    // Zeroes every field the model leaves unset and restores the caller's dwSize; the thread count
    // is always 1.
    std::memset(entry, 0, sizeof(ProcessEntry32));
    entry->dwSize = size;
    entry->th32ProcessID = process.id;
    entry->cntThreads = 1;
    // At most kMaxPath - 1 bytes are copied, so the memset above leaves a terminating zero even
    // after a longer name.
    std::size_t length = std::min(process.imageName.size(), platform::kMaxPath - 1);
    std::memcpy(entry->szExeFile, process.imageName.data(), length);
    return true;
}

bool ModelProcesses::Process32First(ProcAddress entryPoint, Handle snapshot,
                                    ProcessEntry32* entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("Process32First");
    auto it = snapshots_.find(snapshot);
    // A wrong entry-point address and an unknown snapshot handle both report ERROR_INVALID_HANDLE.
    if (!IsEntryPoint(entryPoint, "Process32First") || it == snapshots_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    // Rewinds, so the same snapshot can be walked again from its first process.
    it->second.next = 0;
    return FillEntry(it->second, entry);
}

bool ModelProcesses::Process32Next(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("Process32Next");
    auto it = snapshots_.find(snapshot);
    if (!IsEntryPoint(entryPoint, "Process32Next") || it == snapshots_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    // Continues where the last call stopped. Because next starts at 0, calling this without
    // Process32First begins at the first entry.
    return FillEntry(it->second, entry);
}

// The inherit flag is ignored. A pending reuse is applied first. Then an unknown or ended process
// fails with ERROR_INVALID_PARAMETER, and only after that does a refused process or a zero access
// mask fail with ERROR_ACCESS_DENIED.
Handle ModelProcesses::OpenProcess(Dword desiredAccess, bool inheritHandle, Dword processId) {
    (void)inheritHandle;
    std::lock_guard<std::mutex> lock(mutex_);
    Count("OpenProcess");
    auto reused = reusedBeforeOpen_.find(processId);
    if (reused != reusedBeforeOpen_.end()) {
        // The new process overwrites the old row under the same identifier and gets a later
        // creationTime from NextTime. The pending reuse is erased right after, so it happens once.
        processes_[processId] =
            Process{processId, reused->second, std::string(), true, 0, NextTime()};
        reusedBeforeOpen_.erase(reused);
    }
    auto it = processes_.find(processId);
    if (it == processes_.end() || !it->second.running) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    if (refused_.count(processId) != 0 || desiredAccess == 0) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return 0;
    }
    Handle handle = NextModelHandle();
    // The access mask stored here is what GetProcessTimes, TerminateProcess and
    // WaitForMultipleObjects check later.
    processHandles_.emplace(handle, ProcessHandle{processId, desiredAccess});
    return handle;
}

// Either query right is enough, and access is checked before the pointers. Only the creation time
// is modelled; exit, kernel and user times come back as zero.
bool ModelProcesses::GetProcessTimes(Handle process, platform::FileTime* creationTime,
                                     platform::FileTime* exitTime, platform::FileTime* kernelTime,
                                     platform::FileTime* userTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetProcessTimes");
    auto handle = processHandles_.find(process);
    if (handle == processHandles_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    constexpr Dword kProcessQueryInformation = 0x400;
    if ((handle->second.access &
         (platform::kProcessQueryLimitedInformation | kProcessQueryInformation)) == 0) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return false;
    }
    if (creationTime == nullptr || exitTime == nullptr || kernelTime == nullptr ||
        userTime == nullptr) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    *creationTime = processes_.at(handle->second.processId).creationTime;
    *exitTime = platform::FileTime{};
    *kernelTime = platform::FileTime{};
    *userTime = platform::FileTime{};
    return true;
}

// A second TerminateProcess on the same process fails with ERROR_ACCESS_DENIED. Only successful
// calls go into Terminated, in order; EndProcess and TakeClose do not record there.
bool ModelProcesses::TerminateProcess(Handle process, unsigned exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("TerminateProcess");
    auto handle = processHandles_.find(process);
    if (handle == processHandles_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    if ((handle->second.access & platform::kProcessTerminate) == 0) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return false;
    }
    // at() cannot miss here, because rows are overwritten by reuse but never erased.
    Process& target = processes_.at(handle->second.processId);
    if (!target.running) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return false;
    }
    target.running = false;
    target.exitCode = exitCode;
    terminated_.push_back(target.id);
    return true;
}

// Handles come from one counter, so a value sits in at most one of the three maps, and the
// short-circuit stops at the map that held it.
bool ModelProcesses::CloseHandle(Handle object) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("CloseHandle");
    if (snapshots_.erase(object) > 0 || processHandles_.erase(object) > 0 ||
        threadHandles_.erase(object) > 0) {
        return true;
    }
    SetLastErrorCode(platform::kErrorInvalidHandle);
    return false;
}

bool ModelProcesses::CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                                    const platform::StartupInfo& startupInfo,
                                    platform::ProcessInformation* information) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("CreateProcessA");
    // Only null pointers fail up front; nothing checks that the program in the command line
    // exists.
    if (commandLine == nullptr || information == nullptr) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }
    std::string line(commandLine);
    // Example: dwFlags without STARTF_USESHOWWINDOW records kNoShowCommand even when wShowWindow
    // is set.
    unsigned show = (startupInfo.dwFlags & platform::kStartfUseShowWindow) != 0
                        ? startupInfo.wShowWindow
                        : kNoShowCommand;
    Start start{line, show, inheritHandles, creationFlags, 0};
    // A per-command-line failure takes precedence over FailStarts. FailStartsOf never stores 0, so
    // a found entry always fails.
    auto failing = failStartsOf_.find(line);
    Dword failure = failing != failStartsOf_.end() ? failing->second : failStarts_;
    if (failure != 0) {
        // Failed starts are recorded too, with processId left at 0.
        starts_.push_back(start);
        SetLastErrorCode(failure);
        return false;
    }
    // The image name comes from the command line; for example, "notepad a.txt" is listed as
    // notepad.exe.
    start.processId = AddLocked(ImageNameOf(line), line);
    starts_.push_back(start);
    Handle process = NextModelHandle();
    // Full access lets the caller wait on, query and terminate the child through this handle.
    processHandles_.emplace(process, ProcessHandle{start.processId, kProcessAllAccess});
    // The thread handle does nothing but exist: CloseHandle accepts it and OpenHandles counts it.
    Handle thread = NextModelHandle();
    threadHandles_.insert(thread);
    *information =
        platform::ProcessInformation{process, thread, start.processId, start.processId + 1};
    return true;
}

// The timeout is recorded before any check, so failed calls also show in InputIdleWaits. For a
// running process the call returns at once with whatever SetInputIdleResult set.
Dword ModelProcesses::WaitForInputIdle(Handle process, Dword milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("WaitForInputIdle");
    inputIdleWaits_.push_back(milliseconds);
    auto handle = processHandles_.find(process);
    if (handle == processHandles_.end()) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return platform::kWaitObjectsFailed;
    }
    // An ended process fails with ERROR_ACCESS_DENIED.
    if (!processes_.at(handle->second.processId).running) {
        SetLastErrorCode(platform::kErrorAccessDenied);
        return platform::kWaitObjectsFailed;
    }
    return inputIdleResult_;
}

// Only a pointer is kept, so the threads model must outlive every later wait.
void ModelProcesses::WaitOn(ModelThreads& threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_ = &threads;
}

// Never blocks. With waitAll false, handles to a running and an ended process return 1, the lowest
// signalled index. With waitAll true, all handles must be signalled and the result is 0. A handle
// that is neither an open process handle nor an event of the joined threads model fails the whole
// call.
Dword ModelProcesses::WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                             Dword milliseconds) {
    ModelThreads* threads = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Count("WaitForMultipleObjects");
        // Recorded before validation, so rejected calls appear in WaitCounts too.
        waitCounts_.push_back(count);
        if (count == 0 || count > platform::kMaximumWaitObjects || handles == nullptr) {
            SetLastErrorCode(kErrorInvalidParameter);
            return platform::kWaitObjectsFailed;
        }
        // The FailWaits knob is checked after the arguments, so bad arguments still report
        // ERROR_INVALID_PARAMETER.
        if (failWaits_ != 0) {
            SetLastErrorCode(failWaits_);
            return platform::kWaitObjectsFailed;
        }
        std::size_t ended = 0;
        // Starts past the last index; std::min then keeps the lowest signalled index.
        Dword first = count;
        for (Dword i = 0; i < count; ++i) {
            bool signaled = false;
            auto handle = processHandles_.find(handles[i]);
            if (handle != processHandles_.end()) {
                // A process handle opened without SYNCHRONIZE fails the call even when its process
                // has ended.
                if ((handle->second.access & kSynchronize) == 0) {
                    SetLastErrorCode(platform::kErrorAccessDenied);
                    return platform::kWaitObjectsFailed;
                }
                // A process handle counts as signalled once its process has ended, by any means.
                signaled = !processes_.at(handle->second.processId).running;
            } else if (threads_ != nullptr && threads_->HasEvent(handles[i])) {
                signaled = threads_->IsEventSet(handles[i]);
            } else {
                SetLastErrorCode(platform::kErrorInvalidHandle);
                return platform::kWaitObjectsFailed;
            }
            if (signaled) {
                ++ended;
                first = std::min(first, i);
            }
        }
        if (waitAll ? ended == count : ended > 0) {
            return waitAll ? 0 : first;
        }
        // Copied out so that the clock is advanced only after mutex_ has been released.
        threads = threads_;
    }
    // Nothing in the model changes while the thread waits, so the wait runs out; only a model
    // with a clock lets the time pass.
    if (threads != nullptr && milliseconds != 0 && milliseconds != platform::kInfinite) {
        // A zero timeout and INFINITE leave the clock alone; in every case the call ends with
        // WAIT_TIMEOUT.
        threads->Advance(milliseconds);
    }
    return platform::kWaitObjectsTimeout;
}

bool ModelProcesses::GetExitCodeProcess(Handle process, Dword* exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetExitCodeProcess");
    auto handle = processHandles_.find(process);
    if (handle == processHandles_.end() || exitCode == nullptr) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    // A running process reports STILL_ACTIVE; an ended one reports the code given to
    // TerminateProcess, EndProcess or TakeClose.
    const Process& target = processes_.at(handle->second.processId);
    *exitCode = target.running ? platform::kStillActive : target.exitCode;
    return true;
}

platform::Dword ModelProcesses::GetCurrentProcessId() {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetCurrentProcessId");
    return kOwnProcessId;
}

// Each read moves the clock on, so two reads never return the same time.
void ModelProcesses::GetSystemTimeAsFileTime(platform::FileTime* systemTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    Count("GetSystemTimeAsFileTime");
    *systemTime = NextTime();
}

// Moves the clock by 10000 ticks of 100 ns, one millisecond, then splits the 64-bit count into low
// and high 32-bit halves. Creation times come from the same clock, so they never tie with a read.
platform::FileTime ModelProcesses::NextTime() {
    clock_ += 10000;
    return platform::FileTime{static_cast<Dword>(clock_), static_cast<Dword>(clock_ >> 32)};
}

// Examples: "C:\Program Files\Tool\run.exe" -q gives run.exe, notepad a.txt gives notepad.exe, and
// C:\bin\job.cmd keeps job.cmd. An opening quote with no closing one takes the rest of the line,
// and an empty line gives ".exe".
std::string ModelProcesses::ImageNameOf(const std::string& commandLine) {
    std::string program;
    if (!commandLine.empty() && commandLine[0] == '"') {
        std::size_t close = commandLine.find('"', 1);
        program = commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        program = commandLine.substr(0, commandLine.find(' '));
    }
    std::size_t slash = program.find_last_of('\\');
    // The extension test looks only at the part after the last backslash, so a dot in a folder
    // name does not count.
    std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    if (name.find('.') == std::string::npos) {
        name += ".exe";
    }
    return name;
}

// The caller holds mutex_. Identifiers go 1000, 1004, 1008 and so on, and this counter never
// repeats one.
Dword ModelProcesses::AddLocked(const std::string& imageName, const std::string& commandLine) {
    Dword id = nextId_;
    nextId_ += 4;
    processes_.emplace(id, Process{id, imageName, commandLine, true, 0, NextTime()});
    return id;
}

Dword ModelProcesses::AddProcess(const std::string& imageName) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AddLocked(imageName, std::string());
}

// Unknown or already ended processes are left untouched, so a first exit code is never
// overwritten.
void ModelProcesses::EndProcess(Dword processId, unsigned exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = processes_.find(processId);
    if (it != processes_.end() && it->second.running) {
        it->second.running = false;
        it->second.exitCode = exitCode;
    }
}

// Overrides any program-wide setting for this process, as IgnoreClose does.
void ModelProcesses::EndOnClose(Dword processId, unsigned exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeAnswers_[processId] = exitCode;
}

void ModelProcesses::EndProgramOnClose(const std::string& imageName, unsigned exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    programCloseAnswers_[imageName] = exitCode;
}

void ModelProcesses::IgnoreClose(Dword processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stores an empty answer instead of erasing, so it also masks a program-wide EndProgramOnClose
    // setting.
    closeAnswers_[processId] = std::nullopt;
}

// A per-process answer wins over program answers. Image names match without regard to case, and if
// several differ only in case, the last in map order decides. An unknown or ended process returns
// false.
bool ModelProcesses::TakeClose(Dword processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto process = processes_.find(processId);
    if (process == processes_.end() || !process->second.running) {
        return false;
    }
    std::optional<unsigned> exitCode;
    auto own = closeAnswers_.find(processId);
    if (own != closeAnswers_.end()) {
        exitCode = own->second;
    } else {
        for (const auto& [image, code] : programCloseAnswers_) {
            if (EqualsIgnoringCase(image, process->second.imageName)) {
                exitCode = code;
            }
        }
    }
    if (!exitCode) {
        return false;
    }
    process->second.running = false;
    process->second.exitCode = *exitCode;
    return true;
}

void ModelProcesses::RefuseOpen(Dword processId) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.insert(processId);
}

// Replaces any earlier pending reuse for the same identifier.
void ModelProcesses::ReuseIdBeforeOpen(Dword processId, const std::string& imageName) {
    std::lock_guard<std::mutex> lock(mutex_);
    reusedBeforeOpen_[processId] = imageName;
}

void ModelProcesses::SetExecutablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    executablePath_ = path;
}

void ModelProcesses::SetKernel32Loaded(bool loaded) {
    std::lock_guard<std::mutex> lock(mutex_);
    kernel32Loaded_ = loaded;
}

void ModelProcesses::RemoveEntryPoint(const std::string& procName) {
    std::lock_guard<std::mutex> lock(mutex_);
    missingEntryPoints_.insert(procName);
}

void ModelProcesses::FailSnapshots(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSnapshots_ = fail;
}

void ModelProcesses::FailStarts(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failStarts_ = error;
}

void ModelProcesses::FailStartsOf(const std::string& commandLine, Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 erases the entry, so CreateProcessA falls back to FailStarts for that command line.
    if (error == 0) {
        failStartsOf_.erase(commandLine);
    } else {
        failStartsOf_[commandLine] = error;
    }
}

void ModelProcesses::FailWaits(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWaits_ = error;
}

void ModelProcesses::SetInputIdleResult(Dword result) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputIdleResult_ = result;
}

// Copies every row in identifier order, ended processes included.
std::vector<ModelProcesses::Process> ModelProcesses::Processes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Process> result;
    for (const auto& [id, process] : processes_) {
        result.push_back(process);
    }
    return result;
}

std::vector<ModelProcesses::Process> ModelProcesses::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Process> result;
    for (const auto& [id, process] : processes_) {
        if (process.running) {
            result.push_back(process);
        }
    }
    return result;
}

bool ModelProcesses::IsRunning(Dword processId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = processes_.find(processId);
    return it != processes_.end() && it->second.running;
}

std::vector<Dword> ModelProcesses::Terminated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminated_;
}

std::vector<ModelProcesses::Start> ModelProcesses::Starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

// Snapshots, process handles and thread handles all count alike.
std::size_t ModelProcesses::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_.size() + processHandles_.size() + threadHandles_.size();
}

// Counts any handle whose mask is exactly kProcessAllAccess, which is the mask CreateProcessA
// gives.
std::size_t ModelProcesses::OpenStartedProcessHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& [handle, opened] : processHandles_) {
        count += opened.access == kProcessAllAccess ? 1 : 0;
    }
    return count;
}

std::vector<Dword> ModelProcesses::InputIdleWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputIdleWaits_;
}

std::vector<Dword> ModelProcesses::WaitCounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitCounts_;
}

// Returns 0 for a name never called; names must match exactly.
std::size_t ModelProcesses::Calls(const std::string& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = calls_.find(function);
    return it == calls_.end() ? 0 : it->second;
}

std::size_t ModelProcesses::TotalCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto& [name, count] : calls_) {
        total += count;
    }
    return total;
}

} // namespace palvex::model
