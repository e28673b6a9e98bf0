// The program from start to end, on the main thread: the window application
// and the service application are created, the service objects are built,
// RunHost decides from the command line between installing, removing and
// running under the service control manager, and the exit clean-up releases
// the service objects before the applications go.
//
// A failure that leaves any of these steps (a service object that cannot be
// built, a service control manager that cannot be opened for installation,
// or a failure of any other kind, out of memory included) is shown by the
// default failure report and ends the program with exit code 1; otherwise
// the exit code is 0, whatever the installation or the dispatcher did.
#pragma once

#include <functional>

#include "platform/platform.h"
#include "service/service_application.h"

namespace palvex::app {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Builds the program's service objects into the service application; raises
// when one cannot be built.
using CreateServiceObjects = std::function<void(service::TServiceApplication& application)>;

int RunMainSequence(const platform::Platform& platform,
                    const CreateServiceObjects& createServiceObjects);

// "INSTALL" locks the program folder and installs every service, else
// "UNINSTALL" removes every service (either with "SILENT" for no success
// message), else "CONFIGURE" locks the program folder and completes the
// registration that an installer package made (quoted path, description,
// recovery actions; no message), else the services run under the service
// control manager until the dispatcher has finished.
void RunHost(service::TServiceApplication& application);

} // namespace palvex::app
