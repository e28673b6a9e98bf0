// Running the executable's services under the service control manager: the dispatch branch of
// the program's start, the dispatcher thread that hands the process to the service control
// dispatcher, and the service-main entry through which the dispatcher starts each service.
//
// The dispatch branch runs the main thread's message loop until the dispatcher thread, having
// returned from the dispatcher, posts the quit message. It does not fail: a dispatcher that
// cannot connect (the program was started by hand) ends the loop at once, and its error code is
// written to the event log under the executable's name.
#pragma once

#include <atomic>
#include <vector>

#include "platform/platform.h"
#include "service/thread.h"

namespace palvex::service {

class TServiceApplication;

// The dispatcher thread: calls StartServiceCtrlDispatcherA with the service table and keeps its
// result (0, or the error code of its failure); when it ends it posts the quit message to the
// window application's window. The control handler runs on this thread.
class TServiceStartThread final : public TThread {
public:
    // `table` must outlive the thread; the thread starts at once.
    TServiceStartThread(const platform::Platform& platform,
                        const std::vector<platform::ServiceTableEntry>& table,
                        platform::WindowHandle applicationWindow);
    ~TServiceStartThread() override;

    platform::Dword ReturnValue() const { return returnValue_.load(); }

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    const std::vector<platform::ServiceTableEntry>& table_;
    platform::WindowHandle applicationWindow_;
    std::atomic<platform::Dword> returnValue_{0};
};

// The service table: one entry (`Name`, ServiceMainEntry) per service of `application`, in
// ownership order, then an entry of two nulls.
std::vector<platform::ServiceTableEntry> BuildServiceTable(const TServiceApplication& application);

// The dispatch branch: sets the exception sink, starts the dispatcher thread, runs the main loop
// until it ends, then writes the dispatcher's error, if any.
void DispatchServices(TServiceApplication& application);

// The service-main function of the service table.
void PALVEX_WINAPI ServiceMainEntry(platform::Dword argc, char** argv);

// Runs service main for the first service whose `Name` equals the name the dispatcher passes
// (argument 0), compared without regard to letter case; nothing when none does.
void RouteServiceMain(TServiceApplication& application, platform::Dword argc, char** argv);

} // namespace palvex::service
