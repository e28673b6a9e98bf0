// The model's processes: a process table that the snapshot functions list,
// OpenProcess / GetProcessTimes / TerminateProcess over it, CreateProcessA
// that records every start and adds the started program to the table, waits on
// process handles that never block (a process has ended or it has not; joined
// to the threads' model, a wait also takes its events and spends its timeout
// on its clock), exit
// codes, the executable's own path, the system module "kernel32.dll" with its
// snapshot entry points, and a system clock that moves on by a millisecond
// whenever it is read or a process is created, so that no two events share a
// time.
//
// A process may be told what it does when WM_CLOSE reaches one of its windows
// (the windowing part asks when it delivers one): by default it ignores it; it
// can end at once with an exit code instead.
//
// Knobs make each part fail the way Windows does: a process that refuses to
// be opened, a snapshot that cannot be taken, a module or entry point that is
// missing, a program that does not start, a wait that fails, a process
// identifier that is reused between the snapshot and the open. Failing calls
// set the thread's last-error code. The model is safe to call from several
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process_api.h"

namespace palvex::model {

class ModelThreads;

class ModelProcesses final : public platform::ProcessApi {
public:
    // The identifier of the process the logic runs in.
    static constexpr platform::Dword kOwnProcessId = 6662; // never one of those it hands out

    struct Process {
        platform::Dword id = 0;
        std::string imageName;
        std::string commandLine; // empty for processes the test placed
        bool running = true;
        unsigned exitCode = 0;
        platform::FileTime creationTime;
    };
    struct Start {
        std::string commandLine;
        unsigned showCommand = 0; // kNoShowCommand without STARTF_USESHOWWINDOW
        bool inheritHandles = false;
        platform::Dword creationFlags = 0;
        platform::Dword processId = 0; // 0 when the start failed
    };
    static constexpr unsigned kNoShowCommand = 0xFFFF'FFFFu;

    ModelProcesses();

    // From then on a wait also takes the events of `threads` among its handles
    // and, when nothing it waits for is signalled, lets its whole timeout pass
    // on that model's clock, as a wait on Windows would hold the thread.
    void WaitOn(ModelThreads& threads);

    // The ProcessApi.
    platform::Dword GetModuleFileNameA(platform::ModuleHandle module, char* buffer,
                                       platform::Dword size) override;
    platform::ModuleHandle GetModuleHandleA(const std::string& moduleName) override;
    platform::ProcAddress GetProcAddress(platform::ModuleHandle module,
                                         const std::string& procName) override;
    platform::Handle CreateToolhelp32Snapshot(platform::ProcAddress entryPoint,
                                              platform::Dword flags,
                                              platform::Dword processId) override;
    bool Process32First(platform::ProcAddress entryPoint, platform::Handle snapshot,
                        platform::ProcessEntry32* entry) override;
    bool Process32Next(platform::ProcAddress entryPoint, platform::Handle snapshot,
                       platform::ProcessEntry32* entry) override;
    platform::Handle OpenProcess(platform::Dword desiredAccess, bool inheritHandle,
                                 platform::Dword processId) override;
    bool GetProcessTimes(platform::Handle process, platform::FileTime* creationTime,
                         platform::FileTime* exitTime, platform::FileTime* kernelTime,
                         platform::FileTime* userTime) override;
    bool TerminateProcess(platform::Handle process, unsigned exitCode) override;
    bool CloseHandle(platform::Handle object) override;
    bool CreateProcessA(char* commandLine, bool inheritHandles, platform::Dword creationFlags,
                        const platform::StartupInfo& startupInfo,
                        platform::ProcessInformation* information) override;
    platform::Dword WaitForInputIdle(platform::Handle process,
                                     platform::Dword milliseconds) override;
    platform::Dword WaitForMultipleObjects(platform::Dword count, const platform::Handle* handles,
                                           bool waitAll, platform::Dword milliseconds) override;
    bool GetExitCodeProcess(platform::Handle process, platform::Dword* exitCode) override;
    // The model's own process: kOwnProcessId.
    platform::Dword GetCurrentProcessId() override;
    void GetSystemTimeAsFileTime(platform::FileTime* systemTime) override;

    // Arranging.
    // Adds a running process; returns its identifier.
    platform::Dword AddProcess(const std::string& imageName);
    // The process ends by itself with `exitCode` (it stays in the table as ended).
    void EndProcess(platform::Dword processId, unsigned exitCode = 0);
    // OpenProcess on it fails with ERROR_ACCESS_DENIED.
    void RefuseOpen(platform::Dword processId);
    // Right before the next OpenProcess of this identifier, the process ends and
    // a new one of `imageName` starts under the same identifier. The ended one
    // leaves the table; the identifier then names the new one.
    void ReuseIdBeforeOpen(platform::Dword processId, const std::string& imageName);
    void SetExecutablePath(const std::string& path);
    // Whether "kernel32.dll" is loaded; it is by default.
    void SetKernel32Loaded(bool loaded);
    // Makes GetProcAddress find no entry point of that name.
    void RemoveEntryPoint(const std::string& procName);
    // CreateToolhelp32Snapshot returns INVALID_HANDLE_VALUE.
    void FailSnapshots(bool fail);
    // CreateProcessA fails with `error` and starts nothing; 0 lets it succeed.
    void FailStarts(platform::Dword error);
    // CreateProcessA fails with `error` for this command line only (a program
    // that is missing, say); 0 lets it succeed again.
    void FailStartsOf(const std::string& commandLine, platform::Dword error);
    // WaitForMultipleObjects fails with `error`; 0 lets it succeed.
    void FailWaits(platform::Dword error);
    // What WaitForInputIdle returns for a running process (0 by default).
    void SetInputIdleResult(platform::Dword result);
    // WM_CLOSE taken by a window of the process ends it with `exitCode`.
    void EndOnClose(platform::Dword processId, unsigned exitCode);
    // The same for every process of this image name, also those started later;
    // a setting for the process itself comes first.
    void EndProgramOnClose(const std::string& imageName, unsigned exitCode);
    // WM_CLOSE is ignored again (the default).
    void IgnoreClose(platform::Dword processId);

    // The process has taken a WM_CLOSE: it ends when it was told to. Returns
    // whether it ended.
    bool TakeClose(platform::Dword processId);

    // Observing.
    std::vector<Process> Processes() const;
    std::vector<Process> Running() const;
    bool IsRunning(platform::Dword processId) const;
    // Identifiers in the order they were terminated.
    std::vector<platform::Dword> Terminated() const;
    std::vector<Start> Starts() const;
    // Snapshot, process and thread handles not yet closed.
    std::size_t OpenHandles() const;
    // Process handles not yet closed that CreateProcessA handed out.
    std::size_t OpenStartedProcessHandles() const;
    // The timeout of every WaitForInputIdle, in order.
    std::vector<platform::Dword> InputIdleWaits() const;
    // The handle count of every WaitForMultipleObjects, in order.
    std::vector<platform::Dword> WaitCounts() const;
    // How often each Win32 function of this part was called, by name.
    std::size_t Calls(const std::string& function) const;
    std::size_t TotalCalls() const;

    // The image name that a start of this command line gets: the program part
    // (in double quotes, or up to the first blank when unquoted, as
    // CreateProcess reads it), after its last backslash, with ".exe" added
    // when it has no extension.
    static std::string ImageNameOf(const std::string& commandLine);

private:
    struct Snapshot {
        std::vector<Process> entries;
        std::size_t next = 0;
    };

    void Count(const char* function);
    platform::Dword AddLocked(const std::string& imageName, const std::string& commandLine);
    platform::FileTime NextTime();
    bool FillEntry(Snapshot& snapshot, platform::ProcessEntry32* entry);
    bool IsEntryPoint(platform::ProcAddress entryPoint, const char* procName) const;

    mutable std::mutex mutex_;
    platform::Dword nextId_ = 1000;
    std::map<platform::Dword, Process> processes_;
    std::set<platform::Dword> refused_;
    std::vector<platform::Dword> terminated_;
    std::vector<Start> starts_;
    std::map<platform::Handle, Snapshot> snapshots_;
    struct ProcessHandle {
        platform::Dword processId = 0;
        platform::Dword access = 0;
    };
    std::map<platform::Handle, ProcessHandle> processHandles_;
    std::map<platform::Dword, std::string> reusedBeforeOpen_;
    // 1 January 2026 00:00 UTC.
    std::uint64_t clock_ = 134116992000000000ull;
    std::set<platform::Handle> threadHandles_;
    std::vector<platform::Dword> inputIdleWaits_;
    std::vector<platform::Dword> waitCounts_;
    platform::Dword failWaits_ = 0;
    ModelThreads* threads_ = nullptr;
    platform::Dword inputIdleResult_ = 0;
    std::string executablePath_ = "C:\\Palvex\\PalvexProManager.exe";
    bool kernel32Loaded_ = true;
    std::set<std::string> missingEntryPoints_;
    bool failSnapshots_ = false;
    platform::Dword failStarts_ = 0;
    std::map<std::string, platform::Dword> failStartsOf_;
    // Exit code on WM_CLOSE, or none for a process that ignores it.
    std::map<platform::Dword, std::optional<unsigned>> closeAnswers_;
    std::map<std::string, unsigned> programCloseAnswers_;
    std::map<std::string, std::size_t> calls_;
};

} // namespace palvex::model
