/*
 * Runs the process as a service host: RunMainSequence builds the application and the service
 * application, lets the caller create the service objects, then RunHost picks the action from the
 * command line. Any exception, from building onward, is shown through the default failure report
 * and turns the exit code into kExitFailure.
 */
#include "app/main_sequence.h"

#include <exception>
#include <optional>

#include "service/application.h"
#include "service/default_failure_report.h"
#include "service/dispatcher.h"
#include "service/installation.h"
#include "service/program_folder_lock.h"

namespace palvex::app {
namespace {

// What runs at process end once RunHost has begun: the service objects (and
// with them their timers and event-log writers) go before the applications.
void ExitCleanUp(service::TApplication& application,
                 service::TServiceApplication& serviceApplication) {
    application.CleanUpAtExit();
    serviceApplication.DestroyComponents();
}

} // namespace

void RunHost(service::TServiceApplication& application) {
    const platform::Platform& platform = application.Platform();
    // The switches are tested in this order, so a command line with both INSTALL and UNINSTALL
    // installs; with none of the three, the services are dispatched.
    if (service::HasSwitch(platform, "INSTALL")) {
        // Locked before the services are installed, since installing starts them.
        service::LockProgramFolder(platform, application.EventLogger());
        service::InstallOrRemoveAll(application, true, service::HasSwitch(platform, "SILENT"));
        return;
    }
    if (service::HasSwitch(platform, "UNINSTALL")) {
        service::InstallOrRemoveAll(application, false, service::HasSwitch(platform, "SILENT"));
        return;
    }
    if (service::HasSwitch(platform, "CONFIGURE")) {
        service::LockProgramFolder(platform, application.EventLogger());
        service::ConfigureAll(application);
        return;
    }
    service::DispatchServices(application);
}

int RunMainSequence(const platform::Platform& platform,
                    const CreateServiceObjects& createServiceObjects) {
    int exitCode = kExitSuccess;
    std::optional<service::TApplication> application;
    std::optional<service::TServiceApplication> serviceApplication;
    bool cleanUpRegistered = false;
    try {
        application.emplace(platform);
        serviceApplication.emplace(platform, *application);
        application->SetShowMainForm(false);
        application->Initialize();
        createServiceObjects(*serviceApplication);
        // Set only once createServiceObjects returns: a throw while building or initializing skips
        // ExitCleanUp, while a throw from RunHost still gets it.
        cleanUpRegistered = true;
        RunHost(*serviceApplication);
    } catch (...) {
        service::ShowDefaultFailureReport(platform, std::current_exception());
        exitCode = kExitFailure;
    }
    if (cleanUpRegistered) {
        ExitCleanUp(*application, *serviceApplication);
    }
    // Reset in reverse order of construction, since serviceApplication was built from
    // *application.
    serviceApplication.reset();
    application.reset();
    return exitCode;
}

} // namespace palvex::app
