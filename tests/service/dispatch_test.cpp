// The dispatch branch on the model: the service table, the routing of service main by name, the
// main loop that the dispatcher thread ends, and the program started by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/model_windows.h"
#include "service/application.h"
#include "service/dispatcher.h"
#include "service/service.h"
#include "service/service_application.h"

namespace palvex::service {
namespace {

using platform::Dword;

class TestService;
// The control entry is a plain function pointer with no context, so it finds the service through
// this global. Each Host clears it on destruction, so a control in a later test reaches no
// destroyed service.
std::atomic<TestService*> current{nullptr};

void PALVEX_WINAPI TestControlEntry(Dword code);

class TestService : public TService {
public:
    TestService(const platform::Platform& platform, std::string name) : TService(platform) {
        SetName(std::move(name));
    }
    // Hands the dispatcher this class's entry, which forwards controls to the service held in
    // current.
    platform::HandlerFunction GetControlEntry() override { return &TestControlEntry; }
};

void PALVEX_WINAPI TestControlEntry(Dword code) {
    if (TestService* service = current.load()) {
        service->ForwardControl(code);
    }
}

// The executable path set first is what gives the event source name PalvexProManager.exe. Members
// are built in declaration order, so the platform exists before the two applications that take it.
struct Host {
    Host() { windows.processes.SetExecutablePath("C:\\Palvex\\PalvexProManager.exe"); }
    ~Host() { current.store(nullptr); }

    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
    TApplication application{platform};
    TServiceApplication serviceApplication{platform, application};
};

TEST(Dispatch, StartedByHandTheLoopEndsAndTheFailureIsLoggedUnderTheExecutablesName) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform, "PalvexProManagerService");
    // No launch is arranged in the model, so the dispatcher cannot connect and the run ends at
    // once. The connect failure's system text is logged under the executable's name.
    DispatchServices(host.serviceApplication);

    EXPECT_TRUE(host.application.Terminated());
    const auto events = host.windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "PalvexProManager.exe");
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].eventId, 0u);
    EXPECT_EQ(events[0].strings, std::vector<std::string>{"Service controller connect failed"});
    // From now on a failure that escapes a tick goes to the event log.
    EXPECT_TRUE(static_cast<bool>(host.application.OnException()));
    EXPECT_TRUE(host.windows.services.HandlerRegistrations().empty());
}

TEST(Dispatch, RunsTheServiceWhoseNameTheDispatcherPassesInAnyLetterCase) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform, "Other");
    auto& service = host.serviceApplication.CreateService<TestService>(host.platform,
                                                                       "PalvexProManagerService");
    current.store(&service);
    // The name differs from the service's only in letter case, and it still selects that service.
    host.windows.services.LaunchService("palvexPROMANAGERservice");
    // DispatchServices blocks until the dispatcher ends. This thread stops the service once it
    // reports running, which lets the call return.
    std::thread manager([&host] {
        if (host.windows.services.WaitForState(platform::kServiceRunning)) {
            host.windows.services.SendControl(platform::kServiceControlStop);
        }
    });
    DispatchServices(host.serviceApplication);
    manager.join();

    // The table lists every created service in creation order and ends in an empty entry. Only the
    // service that was chosen registers a control handler.
    EXPECT_EQ(host.windows.services.DispatchTableNames(),
              (std::vector<std::optional<std::string>>{"Other", "PalvexProManagerService",
                                                       std::nullopt}));
    const auto registrations = host.windows.services.HandlerRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].serviceName, "PalvexProManagerService");
    const auto reports = host.windows.services.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status.currentState, platform::kServiceStopped);
    // Two services in one executable share the process.
    EXPECT_EQ(reports.back().status.serviceType, 0x20u);
    EXPECT_TRUE(host.application.Terminated());
    EXPECT_TRUE(host.windows.eventLog.Events().empty());
}

TEST(Dispatch, ANameThatMatchesNoServiceStartsNothing) {
    Host host;
    host.serviceApplication.CreateService<TestService>(host.platform, "PalvexProManagerService");
    // The name lacks only the final letter. Matching takes whole names, so no service registers or
    // reports, and nothing is logged.
    host.windows.services.LaunchService("PalvexProManagerServic");
    DispatchServices(host.serviceApplication);

    EXPECT_TRUE(host.windows.services.HandlerRegistrations().empty());
    EXPECT_TRUE(host.windows.services.Reports().empty());
    EXPECT_TRUE(host.windows.eventLog.Events().empty());
}

} // namespace
} // namespace palvex::service
