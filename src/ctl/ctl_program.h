// The program palvexctl, whole, on a platform: reads its command line
// (ctl/ctl_request.h), finds the shared folder and the state file, does what
// was asked and gives the exit code. The entry point builds the real platform
// and hands it in; tests hand in the model.
//
// The shared folder is read from "UserPath.dat" beside the program (the
// service records it there on its first tick) or, when that is missing,
// worked out from the all-users desktop folder as the service does. The state
// file "PalvexProManager.state.json" is read beside the program, which is
// installed beside the service. The service is asked about through the
// service control manager only; no other process is opened, so any user can
// run status. What is printed goes to `out`, failures to `err`; nothing here
// throws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/random_api.h"

namespace palvex::ctl {

// `arguments` without the program's own name.
int RunPalvexctl(platform::Platform& platform, platform::RandomApi& random,
                 const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace palvex::ctl
