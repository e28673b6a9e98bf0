// palvexctl's check: reads "GroupList.txt" and "PalvexManager.ini" from the
// shared folder as the service does (through the folder held open, the list
// by the service's own reader, the settings by its settings reader) and tells
// what the service will make of them: the ports it will start kernels on, in
// the order it starts them, the list lines that do not mean what they seem
// (the service's own warning), and the mail and restart settings with the
// entries that do not read as they look ("Enable=on" reads as 0, "Enable=257"
// as 1).
//
// Never throws: a folder, list or settings file that cannot be read is itself
// a warning, with the reason. The result's warning flag decides the exit code.
#pragma once

#include <string>

#include "platform/platform.h"

namespace palvex::ctl {

struct CheckReport {
    std::string text; // lines ending in a line feed
    bool warning = false;
};

// `sharedFolder` ends in a backslash.
CheckReport CheckConfiguration(platform::Platform& platform, const std::string& sharedFolder);

} // namespace palvex::ctl
