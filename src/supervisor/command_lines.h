// The command lines with which the service starts the suite's kernel and
// notifier from its own program folder.
//
// The program's path is always in double quotes: a program folder with
// blanks (under "C:\Program Files", say) would otherwise let the system try
// "C:\Program.exe" first. The arguments follow as the peers expect them. The
// lines are built whole, whatever the folder's length. Nothing here fails.
#pragma once

#include <cstdint>
#include <string>

namespace palvex::supervisor {

// "<program folder>DEVEVODIREdi.exe" followed by a blank and the port in decimal.
std::string KernelCommandLine(const std::string& programFolder, std::int32_t port);

// "<program folder>PalvexNotify.exe" followed by a blank and the argument.
std::string NotifierCommandLine(const std::string& programFolder, const std::string& argument);

} // namespace palvex::supervisor
