// A process layer that hands every call to another one unchanged. Tests derive
// from it and override only the calls they watch or change, so that a new call
// at the boundary needs no edit in each of them.
#pragma once

#include <string>

#include "platform/process_api.h"

namespace palvex::test {

// Holds no state of its own, so a test that overrides one call still has every other call reach
// the wrapped layer with the same arguments, and gets back the same results and output buffers.
class ForwardingProcessApi : public platform::ProcessApi {
public:
    // Keeps only a reference. The wrapped layer must outlive this object, and a copy of the
    // forwarder forwards to that same layer.
    explicit ForwardingProcessApi(platform::ProcessApi& real) : real_(real) {}

    // Return value and buffer contents come straight from the wrapped layer; no size or module
    // check is added, so the result is exactly what the wrapped layer reports for these arguments.
    platform::Dword GetModuleFileNameA(platform::ModuleHandle module, char* buffer,
                                       platform::Dword size) override {
        return real_.GetModuleFileNameA(module, buffer, size);
    }
    platform::ModuleHandle GetModuleHandleA(const std::string& moduleName) override {
        return real_.GetModuleHandleA(moduleName);
    }
    platform::ProcAddress GetProcAddress(platform::ModuleHandle module,
                                         const std::string& procName) override {
        return real_.GetProcAddress(module, procName);
    }
    // The entry point is passed along as given, so the wrapped layer alone decides how it is used;
    // the same holds for Process32First and Process32Next.
    platform::Handle CreateToolhelp32Snapshot(platform::ProcAddress entryPoint,
                                              platform::Dword flags,
                                              platform::Dword processId) override {
        return real_.CreateToolhelp32Snapshot(entryPoint, flags, processId);
    }
    bool Process32First(platform::ProcAddress entryPoint, platform::Handle snapshot,
                        platform::ProcessEntry32* entry) override {
        return real_.Process32First(entryPoint, snapshot, entry);
    }
    bool Process32Next(platform::ProcAddress entryPoint, platform::Handle snapshot,
                       platform::ProcessEntry32* entry) override {
        return real_.Process32Next(entryPoint, snapshot, entry);
    }
    // Access, inheritance and process identifier reach the wrapped layer unchanged, and its handle
    // comes back as is, so closing it stays the caller's job through CloseHandle.
    platform::Handle OpenProcess(platform::Dword desiredAccess, bool inheritHandle,
                                 platform::Dword processId) override {
        return real_.OpenProcess(desiredAccess, inheritHandle, processId);
    }
    bool GetProcessTimes(platform::Handle process, platform::FileTime* creation,
                         platform::FileTime* exit, platform::FileTime* kernel,
                         platform::FileTime* user) override {
        return real_.GetProcessTimes(process, creation, exit, kernel, user);
    }
    bool TerminateProcess(platform::Handle process, unsigned exitCode) override {
        return real_.TerminateProcess(process, exitCode);
    }
    bool CloseHandle(platform::Handle object) override { return real_.CloseHandle(object); }
    // commandLine is handed over as the same pointer, so anything the wrapped layer writes into
    // that buffer is what the caller then sees.
    bool CreateProcessA(char* commandLine, bool inheritHandles, platform::Dword creationFlags,
                        const platform::StartupInfo& startupInfo,
                        platform::ProcessInformation* information) override {
        return real_.CreateProcessA(commandLine, inheritHandles, creationFlags, startupInfo,
                                    information);
    }
    platform::Dword WaitForInputIdle(platform::Handle process,
                                     platform::Dword milliseconds) override {
        return real_.WaitForInputIdle(process, milliseconds);
    }
    // count and handles go through unchecked; the wrapped layer receives exactly the caller's
    // array and its result is returned as is.
    platform::Dword WaitForMultipleObjects(platform::Dword count, const platform::Handle* handles,
                                           bool waitAll, platform::Dword milliseconds) override {
        return real_.WaitForMultipleObjects(count, handles, waitAll, milliseconds);
    }
    bool GetExitCodeProcess(platform::Handle process, platform::Dword* exitCode) override {
        return real_.GetExitCodeProcess(process, exitCode);
    }
    platform::Dword GetCurrentProcessId() override { return real_.GetCurrentProcessId(); }
    // Fills the caller's FileTime through the wrapped layer; the forwarder adds nothing to the
    // value.
    void GetSystemTimeAsFileTime(platform::FileTime* now) override {
        real_.GetSystemTimeAsFileTime(now);
    }

private:
    // A reference member: the class cannot be copy-assigned, and using another layer means
    // building a new forwarder.
    platform::ProcessApi& real_;
};

} // namespace palvex::test
