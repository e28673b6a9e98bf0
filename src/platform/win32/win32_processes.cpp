/*
 * Forwards process calls to Windows, converting the program's handles, times and records to Win32
 * types at each call. Handles cross by reinterpret_cast, times are copied into caller pointers
 * that may be null, and the layout asserts let a ProcessEntry32 go straight to Windows. The
 * snapshot and walk methods call through an entry point the caller supplies, such as one returned
 * by GetProcAddress here, so none of those functions is imported directly.
 */
#include "platform/win32/win32_processes.h"

#include <cstddef>

#include "platform/win32/windows_include.h"

#include <tlhelp32.h>

namespace palvex::platform::win32 {
namespace {

// Process32First and Process32Next reinterpret_cast a ProcessEntry32 to a PROCESSENTRY32, which is
// sound only with the same size and the same offsets for the fields the program reads; any
// mismatch stops the build.
static_assert(sizeof(PROCESSENTRY32) == sizeof(ProcessEntry32), "process entry layout");
static_assert(offsetof(PROCESSENTRY32, th32ProcessID) == offsetof(ProcessEntry32, th32ProcessID),
              "process entry layout");
static_assert(offsetof(PROCESSENTRY32, szExeFile) == offsetof(ProcessEntry32, szExeFile),
              "process entry layout");
// Results such as WAIT_TIMEOUT and STILL_ACTIVE are returned unchanged, so the program's constants
// must equal the Windows ones for callers' comparisons to hold.
static_assert(STARTF_USESHOWWINDOW == kStartfUseShowWindow && STILL_ACTIVE == kStillActive &&
                  MAXIMUM_WAIT_OBJECTS == kMaximumWaitObjects &&
                  WAIT_TIMEOUT == kWaitObjectsTimeout && WAIT_FAILED == kWaitObjectsFailed,
              "process constants");

using SnapshotFunction = HANDLE(WINAPI*)(DWORD, DWORD);
using WalkFunction = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

HANDLE ToHandle(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

// A null target is skipped, so callers may ask for only some of the times.
void Store(const FILETIME& from, FileTime* to) {
    if (to != nullptr) {
        *to = FileTime{from.dwLowDateTime, from.dwHighDateTime};
    }
}

template <typename Function> Function ToFunction(ProcAddress address) {
    return reinterpret_cast<Function>(address);
}

} // namespace

Dword Win32Processes::GetModuleFileNameA(ModuleHandle module, char* buffer, Dword size) {
    return ::GetModuleFileNameA(reinterpret_cast<HMODULE>(module), buffer, size);
}

ModuleHandle Win32Processes::GetModuleHandleA(const std::string& moduleName) {
    return reinterpret_cast<ModuleHandle>(::GetModuleHandleA(moduleName.c_str()));
}

ProcAddress Win32Processes::GetProcAddress(ModuleHandle module, const std::string& procName) {
    return reinterpret_cast<ProcAddress>(
        ::GetProcAddress(reinterpret_cast<HMODULE>(module), procName.c_str()));
}

Handle Win32Processes::CreateToolhelp32Snapshot(ProcAddress entryPoint, Dword flags,
                                                Dword processId) {
    return reinterpret_cast<Handle>(ToFunction<SnapshotFunction>(entryPoint)(flags, processId));
}

bool Win32Processes::Process32First(ProcAddress entryPoint, Handle snapshot,
                                    ProcessEntry32* entry) {
    return ToFunction<WalkFunction>(entryPoint)(ToHandle(snapshot),
                                                reinterpret_cast<PROCESSENTRY32*>(entry)) != FALSE;
}

bool Win32Processes::Process32Next(ProcAddress entryPoint, Handle snapshot, ProcessEntry32* entry) {
    return ToFunction<WalkFunction>(entryPoint)(ToHandle(snapshot),
                                                reinterpret_cast<PROCESSENTRY32*>(entry)) != FALSE;
}

Handle Win32Processes::OpenProcess(Dword desiredAccess, bool inheritHandle, Dword processId) {
    return reinterpret_cast<Handle>(::OpenProcess(desiredAccess, inheritHandle, processId));
}

bool Win32Processes::GetProcessTimes(Handle process, FileTime* creationTime, FileTime* exitTime,
                                     FileTime* kernelTime, FileTime* userTime) {
    FILETIME times[4] = {};
    // Windows fills all four times into locals first; on failure no output is touched, and on
    // success only the non-null outputs are written.
    if (!::GetProcessTimes(ToHandle(process), &times[0], &times[1], &times[2], &times[3])) {
        return false;
    }
    Store(times[0], creationTime);
    Store(times[1], exitTime);
    Store(times[2], kernelTime);
    Store(times[3], userTime);
    return true;
}

bool Win32Processes::TerminateProcess(Handle process, unsigned exitCode) {
    return ::TerminateProcess(ToHandle(process), exitCode) != FALSE;
}

bool Win32Processes::CloseHandle(Handle object) {
    return ::CloseHandle(ToHandle(object)) != FALSE;
}

bool Win32Processes::CreateProcessA(char* commandLine, bool inheritHandles, Dword creationFlags,
                                    const StartupInfo& startupInfo,
                                    ProcessInformation* information) {
    // Only dwFlags and wShowWindow come from StartupInfo; every other field stays zero, and cb
    // carries the structure size Windows requires.
    STARTUPINFOA info{};
    info.cb = sizeof info;
    info.dwFlags = startupInfo.dwFlags;
    info.wShowWindow = startupInfo.wShowWindow;
    PROCESS_INFORMATION started{};
    // With no application name, Windows takes the program from the start of commandLine; no
    // environment or directory is passed, so the child gets the caller's.
    BOOL ok = ::CreateProcessA(nullptr, commandLine, nullptr, nullptr, inheritHandles,
                               creationFlags, nullptr, nullptr, &info, &started);
    // information is written only on success; the two handles it then holds belong to the caller
    // to close.
    if (ok && information != nullptr) {
        information->hProcess = reinterpret_cast<Handle>(started.hProcess);
        information->hThread = reinterpret_cast<Handle>(started.hThread);
        information->dwProcessId = started.dwProcessId;
        information->dwThreadId = started.dwThreadId;
    }
    return ok != FALSE;
}

Dword Win32Processes::WaitForInputIdle(Handle process, Dword milliseconds) {
    return ::WaitForInputIdle(ToHandle(process), milliseconds);
}

Dword Win32Processes::WaitForMultipleObjects(Dword count, const Handle* handles, bool waitAll,
                                             Dword milliseconds) {
    HANDLE objects[MAXIMUM_WAIT_OBJECTS];
    // Handles go into a fixed array of MAXIMUM_WAIT_OBJECTS entries, so a larger count fails
    // before any handle is read, returning WAIT_FAILED with ERROR_INVALID_PARAMETER; for count 3,
    // objects[0] to objects[2] are filled.
    if (count > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (Dword i = 0; i < count; ++i) {
        objects[i] = ToHandle(handles[i]);
    }
    return ::WaitForMultipleObjects(count, objects, waitAll, milliseconds);
}

bool Win32Processes::GetExitCodeProcess(Handle process, Dword* exitCode) {
    DWORD code = 0;
    BOOL ok = ::GetExitCodeProcess(ToHandle(process), &code);
    // The code is written only on success and only to a non-null pointer; a running process
    // reports STILL_ACTIVE.
    if (ok && exitCode != nullptr) {
        *exitCode = code;
    }
    return ok != FALSE;
}

Dword Win32Processes::GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

void Win32Processes::GetSystemTimeAsFileTime(FileTime* systemTime) {
    FILETIME now = {};
    ::GetSystemTimeAsFileTime(&now);
    Store(now, systemTime);
}

} // namespace palvex::platform::win32
