// Processes: the executable's own path, the system module and its entry
// points, the process snapshot, ending processes, starting programs and
// watching the processes started (GetModuleFileNameA, GetModuleHandleA,
// GetProcAddress, CreateToolhelp32Snapshot, Process32First, Process32Next,
// OpenProcess, GetProcessTimes, TerminateProcess, CloseHandle, CreateProcessA,
// WaitForInputIdle, WaitForMultipleObjects, GetExitCodeProcess), the own
// process identifier (GetCurrentProcessId) and the system clock
// (GetSystemTimeAsFileTime).
//
// Results and failures are those of the Win32 calls of the same names; a
// failed call sets the thread's last-error code (ErrorApi). The snapshot
// functions are not called directly: the logic looks them up in "kernel32.dll"
// and calls them through the entry points it found, so each snapshot method
// takes the entry point first: the real layer calls through it as a function
// pointer, the model refuses an address that it did not hand out.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace palvex::platform {

constexpr Dword kTh32csSnapProcess = 2;
constexpr Dword kProcessTerminate = 1;
constexpr Dword kProcessQueryLimitedInformation = 0x1000;
constexpr unsigned kSwHide = 0;
constexpr unsigned kSwRestore = 9;
constexpr std::size_t kMaxPath = 260;
constexpr Dword kStartfUseShowWindow = 0x00000001;
constexpr Dword kStillActive = 259;
constexpr Dword kMaximumWaitObjects = 64;
constexpr Dword kWaitObjectsTimeout = 0x102;
constexpr Dword kWaitObjectsFailed = 0xFFFFFFFFu;

// The 8-bit process entry of a 32-bit process (PROCESSENTRY32), byte for byte.
struct ProcessEntry32 {
    Dword dwSize;
    Dword cntUsage;
    Dword th32ProcessID;
    Dword th32DefaultHeapID; // ULONG_PTR: 32 bits in the 32-bit product
    Dword th32ModuleID;
    Dword cntThreads;
    Dword th32ParentProcessID;
    Long pcPriClassBase;
    Dword dwFlags;
    char szExeFile[kMaxPath];
};
static_assert(sizeof(ProcessEntry32) == 296, "PROCESSENTRY32 of a 32-bit process is 296 bytes");

// The fields of STARTUPINFOA that the program sets; the real layer fills in the
// size and leaves every other field zero.
struct StartupInfo {
    Dword dwFlags = 0;
    Word wShowWindow = 0;
};

// PROCESS_INFORMATION: both handles belong to the caller, who closes them.
struct ProcessInformation {
    Handle hProcess = 0;
    Handle hThread = 0;
    Dword dwProcessId = 0;
    Dword dwThreadId = 0;
};

class ProcessApi {
public:
    virtual ~ProcessApi() = default;

    // `module` 0 is the executable itself. Copies at most `size` bytes; when the
    // path does not fit, the result is `size` and the last error
    // ERROR_INSUFFICIENT_BUFFER. 0 on failure.
    virtual Dword GetModuleFileNameA(ModuleHandle module, char* buffer, Dword size) = 0;
    // An already loaded module, or 0; loads nothing.
    virtual ModuleHandle GetModuleHandleA(const std::string& moduleName) = 0;
    // The exported function of that name, or 0.
    virtual ProcAddress GetProcAddress(ModuleHandle module, const std::string& procName) = 0;

    // Calls through the entry points returned by GetProcAddress.
    virtual Handle CreateToolhelp32Snapshot(ProcAddress entryPoint, Dword flags,
                                            Dword processId) = 0;
    virtual bool Process32First(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) = 0;
    virtual bool Process32Next(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) = 0;

    // 0 when the process cannot be opened with that access.
    virtual Handle OpenProcess(Dword desiredAccess, bool inheritHandle, Dword processId) = 0;
    // Needs a handle with PROCESS_QUERY_LIMITED_INFORMATION access.
    virtual bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime,
                                 FileTime* kernelTime, FileTime* userTime) = 0;
    virtual bool TerminateProcess(Handle process, unsigned exitCode) = 0;
    // Closes a snapshot or process handle.
    virtual bool CloseHandle(Handle object) = 0;

    // Starts the program of `commandLine` (no application name, no security
    // attributes, the caller's environment and current folder). The command
    // line is a writable, zero-terminated buffer, as Windows may change it
    // while it reads it. False on failure.
    virtual bool CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                                const StartupInfo& startupInfo,
                                ProcessInformation* information) = 0;
    // Waits until the process waits for input with nothing pending, at most
    // `milliseconds`: 0 then, kWaitObjectsTimeout, or kWaitObjectsFailed (a
    // console program, or a process that has ended).
    virtual Dword WaitForInputIdle(Handle process, Dword milliseconds) = 0;
    // Waits for one (waitAll false) of `count` process handles, at most
    // kMaximumWaitObjects: the index of the first one that has ended added to
    // 0 (WAIT_OBJECT_0), kWaitObjectsTimeout, or kWaitObjectsFailed.
    virtual Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                         Dword milliseconds) = 0;
    // kStillActive while the process runs, its exit code once it has ended.
    virtual bool GetExitCodeProcess(Handle process, Dword* exitCode) = 0;

    // The current time (UTC), as the system stamps process creation times.
    virtual Dword GetCurrentProcessId() = 0;
    virtual void GetSystemTimeAsFileTime(FileTime* systemTime) = 0;
};

} // namespace palvex::platform
