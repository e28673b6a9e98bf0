// Processes: the executable's own path, the system module and its entry
// points, the process snapshot, ending processes and starting programs
// (GetModuleFileNameA, GetModuleHandleA, GetProcAddress, CreateToolhelp32Snapshot,
// Process32First, Process32Next, OpenProcess, GetProcessTimes, TerminateProcess,
// CloseHandle, WinExec) and the system clock (GetSystemTimeAsFileTime).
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

    // Starts the program of the command line and returns at once: above 31 on
    // success, an error value (0 to 31) otherwise.
    virtual unsigned WinExec(const std::string& commandLine, unsigned showCommand) = 0;

    // The current time (UTC), as the system stamps process creation times.
    virtual void GetSystemTimeAsFileTime(FileTime* systemTime) = 0;
};

} // namespace palvex::platform
