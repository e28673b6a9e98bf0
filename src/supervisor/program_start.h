// Starting one of the suite's programs from a command line, as a process the
// service holds.
//
// The start keeps what the suite's programs have always seen: the command
// line as given, the show value through the start-up information, no handles
// inherited, and a wait of at most 30 s for the new program to be ready for
// input before the caller goes on (a program that never gets there, a console
// program say, only costs that wait). The new process's thread handle is
// closed at once; its process handle goes to the caller. A failed start
// raises nothing: it is given back with its error code.
#pragma once

#include <string>

#include "platform/owned_handle.h"
#include "platform/platform.h"

namespace palvex::supervisor {

inline constexpr platform::Dword kInputIdleTimeout = 30000;

struct ProgramStart {
    platform::OwnedProcessHandle process; // no handle when the start failed
    platform::Dword processId = 0;
    platform::Dword error = 0; // the start's error code when it failed

    bool Started() const { return process.IsValid(); }
};

ProgramStart StartProgram(platform::Platform& platform, const std::string& commandLine,
                          unsigned showCommand);

} // namespace palvex::supervisor
