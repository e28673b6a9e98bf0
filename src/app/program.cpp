/*
 * Builds the manager service into the service application and runs the main sequence with that
 * builder, setting the global service pointer only after construction succeeds and clearing it
 * once the sequence returns.
 */
#include "app/program.h"

#include "app/main_sequence.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::app {

void CreateManagerService(service::TServiceApplication& application) {
    supervisor::PalvexProManagerService = nullptr;
    auto& created = application.CreateService<supervisor::TPalvexProManagerService>(application);
    supervisor::PalvexProManagerService = &created;
}

int RunProgram(const platform::Platform& platform) {
    int exitCode = RunMainSequence(platform, &CreateManagerService);
    // The service object went with the exit clean-up.
    supervisor::PalvexProManagerService = nullptr;
    return exitCode;
}

} // namespace palvex::app
