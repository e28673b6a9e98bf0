// The program itself: its one service object, the manager service, built
// into the service application, and the main sequence run with it. Returns
// the process's exit code (see main_sequence.h).
#pragma once

#include "platform/platform.h"
#include "service/service_application.h"

namespace palvex::app {

// Builds the manager service, whose construction starts its timer, and only
// then lets the service object variable name it; a failed construction
// leaves the variable empty and raises.
void CreateManagerService(service::TServiceApplication& application);

int RunProgram(const platform::Platform& platform);

} // namespace palvex::app
