/*
 * Runs the process while the service control manager drives its services. DispatchServices stores
 * the application in a process-wide pointer, builds the service table and starts
 * TServiceStartThread. That thread blocks in the dispatcher while the main thread runs the message
 * loop; when it ends, DoTerminate posts the quit message that ends the loop. For each service the
 * dispatcher starts, ServiceMainEntry reads the stored pointer and RouteServiceMain picks the
 * service by name. The pointer is cleared when DispatchServices returns, so a later call to
 * ServiceMainEntry does nothing.
 */
#include "service/dispatcher.h"

#include <atomic>
#include <memory>

#include "service/application.h"
#include "service/service.h"
#include "service/service_application.h"
#include "service/system_error_text.h"

namespace palvex::service {

using platform::Dword;

namespace {

// The service application whose services the dispatcher runs. The dispatcher calls service main
// with nothing but the arguments, so ServiceMainEntry finds the application here; it is set for
// as long as the dispatch branch runs.
std::atomic<TServiceApplication*> dispatchingApplication{nullptr};

} // namespace

TServiceStartThread::TServiceStartThread(const platform::Platform& platform,
                                         const std::vector<platform::ServiceTableEntry>& table,
                                         platform::WindowHandle applicationWindow)
    : TThread(platform), table_(table), applicationWindow_(applicationWindow) {
    // The thread runs from the end of construction, so Execute may already be blocked in the
    // dispatcher when the constructor returns.
    Start();
}

TServiceStartThread::~TServiceStartThread() {
    EndBeforeDestruction();
}

void TServiceStartThread::Execute() {
    // The dispatcher reads entries from the first one up to the all-null entry at the end.
    if (platform_.services.StartServiceCtrlDispatcherA(table_.data())) {
        returnValue_.store(0);
    } else {
        // A nonzero value marks failure, and DispatchServices writes that code to the event log.
        returnValue_.store(platform_.errors.GetLastError());
    }
}

void TServiceStartThread::DoTerminate() {
    platform_.windows.PostMessageA(applicationWindow_, platform::kWmQuit, 0, 0);
}

std::vector<platform::ServiceTableEntry> BuildServiceTable(const TServiceApplication& application) {
    // The one extra entry is left default-initialized and ends the table.
    std::vector<platform::ServiceTableEntry> table(application.Services().size() + 1);
    std::size_t index = 0;
    for (const auto& service : application.Services()) {
        // The table holds pointers into each service's Name string, so it is valid only while the
        // services and their names stay unchanged.
        table[index].serviceName = service->Name().c_str();
        table[index].serviceProc = &ServiceMainEntry;
        ++index;
    }
    return table;
}

void DispatchServices(TServiceApplication& application) {
    TApplication& windowApplication = application.WindowApplication();
    const platform::Platform& platform = application.Platform();

    windowApplication.SetOnException(
        [&application](files::TObject* Sender, const files::Exception& E) {
            application.LogUnhandledException(Sender, E);
        });

    for (const auto& service : application.Services()) {
        service->SetServiceCount(application.Services().size());
    }
    const std::vector<platform::ServiceTableEntry> table = BuildServiceTable(application);

    // Set before the dispatcher thread starts, so every ServiceMainEntry call can find the
    // application.
    dispatchingApplication.store(&application);
    // The guard's destructor clears the pointer on every way out of this function, exceptions
    // included.
    struct Clear {
        ~Clear() { dispatchingApplication.store(nullptr); }
    } clear;

    auto dispatcher =
        std::make_unique<TServiceStartThread>(platform, table, windowApplication.Handle());
    // Blocks until the dispatcher thread posts the quit message as it ends.
    windowApplication.RunMessageLoop();
    if (Dword code = dispatcher->ReturnValue(); code != 0) {
        application.EventLogger().WriteEvent(SystemErrorText(platform.eventLog, code),
                                             platform::kEventLogErrorType, 0, 0);
    }
    // Ends the thread while the table and the stored application pointer still exist.
    dispatcher.reset();
}

void PALVEX_WINAPI ServiceMainEntry(Dword argc, char** argv) {
    if (TServiceApplication* application = dispatchingApplication.load()) {
        RouteServiceMain(*application, argc, argv);
    }
}

void RouteServiceMain(TServiceApplication& application, Dword argc, char** argv) {
    // Argument 0 carries the service name; without it there is nothing to route.
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        return;
    }
    platform::TextApi& text = application.Platform().text;
    for (const auto& service : application.Services()) {
        // A length of -1 means a zero-terminated text, and the case-blind comparison lets "MySvc"
        // match "mysvc".
        if (text.CompareStringA(platform::kLocaleUserDefault, platform::kNormIgnoreCase, argv[0],
                                -1, service->Name().c_str(), -1) == platform::kCstrEqual) {
            service->RunServiceMain(argc, argv);
            return;
        }
    }
}

} // namespace palvex::service
