/*
 * Starts a program from a command line and returns its process handle and identifier, or the error
 * code when the start fails.
 */
#include "supervisor/program_start.h"

#include <vector>

namespace palvex::supervisor {

ProgramStart StartProgram(platform::Platform& platform, const std::string& commandLine,
                          unsigned showCommand) {
    platform::ProcessApi& processes = platform.processes;
    // CreateProcessA takes a writable, NUL-terminated command line, so a copy is made.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    platform::StartupInfo startup;
    startup.dwFlags = platform::kStartfUseShowWindow;
    startup.wShowWindow = static_cast<platform::Word>(showCommand);
    platform::ProcessInformation information;
    if (!processes.CreateProcessA(line.data(), false, 0, startup, &information)) {
        // The error is read at once, before any other call can overwrite it.
        return ProgramStart{platform::OwnedProcessHandle(), 0, platform.errors.GetLastError()};
    }
    // The thread handle is wrapped only to be closed at once; the process handle is the one kept.
    platform::OwnedProcessHandle(processes, platform.errors, information.hThread).Reset();
    ProgramStart started{
        platform::OwnedProcessHandle(processes, platform.errors, information.hProcess),
        information.dwProcessId, 0};
    // The wait's result is ignored; a program that never becomes idle only delays the return by up
    // to the timeout.
    processes.WaitForInputIdle(started.process.Get(), kInputIdleTimeout);
    return started;
}

} // namespace palvex::supervisor
