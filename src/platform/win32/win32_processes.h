// Processes forwarded to Windows: each method translates types and calls the
// Win32 function of the same name, nothing more. The snapshot methods call
// through the entry point they are given, as the program looked it up.
#pragma once

#include "platform/process_api.h"

namespace palvex::platform::win32 {

class Win32Processes final : public ProcessApi {
public:
    Dword GetModuleFileNameA(ModuleHandle module, char* buffer, Dword size) override;
    ModuleHandle GetModuleHandleA(const std::string& moduleName) override;
    ProcAddress GetProcAddress(ModuleHandle module, const std::string& procName) override;
    Handle CreateToolhelp32Snapshot(ProcAddress entryPoint, Dword flags, Dword processId) override;
    bool Process32First(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) override;
    bool Process32Next(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) override;
    Handle OpenProcess(Dword desiredAccess, bool inheritHandle, Dword processId) override;
    bool GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime,
                         FileTime* kernelTime, FileTime* userTime) override;
    bool TerminateProcess(Handle process, unsigned exitCode) override;
    bool CloseHandle(Handle object) override;
    bool CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                        const StartupInfo& startupInfo, ProcessInformation* information) override;
    Dword WaitForInputIdle(Handle process, Dword milliseconds) override;
    Dword WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                 Dword milliseconds) override;
    bool GetExitCodeProcess(Handle process, Dword* exitCode) override;
    Dword GetCurrentProcessId() override;
    void GetSystemTimeAsFileTime(FileTime* systemTime) override;
};

} // namespace palvex::platform::win32
