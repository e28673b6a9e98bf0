// The life of one service under the model's service control manager: its status reports, the
// control requests in the states that matter, failures in every step and the events they write,
// and the stop signal.
#include <gtest/gtest.h>

#include "event_text.h"
#include "service/event_messages.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "files/failures.h"
#include "files/file_ops.h"
#include "model/model_windows.h"
#include "service/executable_path.h"
#include "service/program_folder_lock.h"
#include "service/service.h"
#include "service/service_thread.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::service {
namespace {

using platform::Dword;
using Report = model::ModelServices::StatusReport;
// State, accepted controls, check point.
using Row = std::tuple<Dword, Dword, Dword>;

// Control codes sent through the model, and below them the states read back from its reports. They
// are kept as raw Dwords so that rows compare directly with the reported status fields.
constexpr Dword kStop = 1;
constexpr Dword kPause = 2;
constexpr Dword kContinue = 3;
constexpr Dword kInterrogate = 4;
constexpr Dword kShutdown = 5;

constexpr Dword kStopped = 1;
constexpr Dword kStartPending = 2;
constexpr Dword kStopPending = 3;
constexpr Dword kRunning = 4;
constexpr Dword kContinuePending = 5;
constexpr Dword kPausePending = 6;
constexpr Dword kPaused = 7;

// Every start reports start pending twice, at check points 1 and 2 with no controls accepted, then
// running with controls 7 at check point 0. Life puts these three rows first.
const std::vector<Row> kStartRows{{kStartPending, 0, 1}, {kStartPending, 0, 2}, {kRunning, 7, 0}};

// The one service the plain entry functions below forward to. The harness sets it before the
// dispatcher runs and clears it before the object is replaced or destroyed. A call arriving while
// it is null is dropped instead of reaching a dead object.
std::atomic<TService*> current{nullptr};

// The manager calls this plain function with no object, so current supplies the service; with
// none, the request is ignored.
void PALVEX_WINAPI TestControlEntry(Dword code) {
    if (TService* service = current.load()) {
        service->ForwardControl(code);
    }
}

// The dispatcher's service main, forwarding argc and argv to the current service.
void PALVEX_WINAPI TestServiceMain(Dword argc, char** argv) {
    if (TService* service = current.load()) {
        service->RunServiceMain(argc, argv);
    }
}

// A service with this system's definition whose request operations a test can make fail, built
// on either kind of service: the framework's own, which waits for requests in its message loop,
// and the manager service, whose execute handler waits for them.
template <class Base> class TestService : public Base {
public:
    // Name, display name and severity are set as the real service has them. The reports, handler
    // registration and events then carry the name the harness checks for.
    explicit TestService(const platform::Platform& platform) : Base(platform) {
        this->SetName("PalvexProManagerService");
        this->SetDisplayName("PalvexProManagerService");
        this->SetErrorSeverity(TErrorSeverity::esIgnore);
    }

    // Points the manager at TestControlEntry, which reaches this object through current.
    platform::HandlerFunction GetControlEntry() override { return &TestControlEntry; }

    // Both are empty by default. A case sets one to throw inside the handling of a request, so
    // that the service's failure path can be checked.
    std::function<void()> interrogateFailure;
    std::function<void(Dword)> customFailure;

protected:
    // The injected failure runs first, so when it throws, Base::HandleInterrogate never runs for
    // that request.
    void HandleInterrogate() override {
        if (interrogateFailure) {
            interrogateFailure();
        }
        Base::HandleInterrogate();
    }
    // Same for custom codes: the failure sees the code and may throw before the base decides
    // whether it took it.
    bool HandleCustomControl(Dword code) override {
        if (customFailure) {
            customFailure(code);
        }
        return Base::HandleCustomControl(code);
    }
};

// Runs the model's dispatcher for one TestService on a thread of its own, as the dispatcher
// thread of the program does.
template <class Base> class Harness {
public:
    // current must point at the service before any dispatcher starts. The program folder gets the
    // descriptor installation leaves, so the start's folder check writes no event into the texts
    // the cases compare.
    Harness() {
        current.store(service.get());
        // The program folder as installation leaves it: the start's check has nothing to say.
        windows.security.SetDescriptor(service::ProgramFolderObjectName(files::DirectoryPartOf(
                                           platform, service::ExecutablePath(windows.processes))),
                                       service::kProgramFolderDescriptor);
    }
    // A case that failed half-way may leave the dispatcher blocked in a running service. The stop
    // lets the join return, and current is cleared only after the thread has ended.
    ~Harness() {
        if (dispatcher.joinable()) {
            // A case that failed half-way may have left the service running.
            windows.services.SendControl(kStop);
            dispatcher.join();
        }
        current.store(nullptr);
    }

    // Makes the service afresh, after a test has arranged the model for its construction.
    void RemakeService() {
        // current is cleared before the old object is destroyed by the assignment, and set again
        // once the new one exists, so the entry functions never see a destroyed object.
        current.store(nullptr);
        service = std::make_unique<TestService<Base>>(platform);
        current.store(service.get());
    }

    void Start() {
        // Marks the service as launched by the model's manager. The dispatcher then runs on its
        // own thread, where it blocks until service main returns.
        windows.services.LaunchService("PalvexProManagerService");
        dispatcher = std::thread([this] {
            platform::ServiceTableEntry table[] = {{"PalvexProManagerService", &TestServiceMain},
                                                   {nullptr, nullptr}};
            // Written on the dispatcher thread and read by cases only after Finish has joined it.
            dispatcherResult = windows.services.StartServiceCtrlDispatcherA(table);
        });
    }

    bool StartRunning() {
        Start();
        // A case goes on only if the model sees the running state reported.
        return windows.services.WaitForState(kRunning);
    }

    // The model's manager must accept each code; a refusal fails the case and names the code.
    void Send(const std::vector<Dword>& codes) {
        for (Dword code : codes) {
            EXPECT_TRUE(windows.services.SendControl(code)) << code;
        }
    }

    // Waits until service main has returned and the dispatcher with it.
    void Finish() {
        // Checking joinable lets Finish run before the destructor without a second join.
        if (dispatcher.joinable()) {
            dispatcher.join();
        }
    }

    // Each status report, reduced to state, accepted controls and check point, in the order sent.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        for (const Report& report : windows.services.Reports()) {
            rows.emplace_back(report.status.currentState, report.status.controlsAccepted,
                              report.status.checkPoint);
        }
        return rows;
    }

    // The texts of the events written, each checked to be an error event of the service.
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : windows.eventLog.Events()) {
            // The manager service's note that it stopped is not a failure; its own test is
            // TheManagerServiceSaysOnceThatItStopped below.
            if (event.eventId == service::kEventServiceStopped) {
                continue;
            }
            // Every other event must be a single-string error event with id 0 under the service's
            // name. ShownEventText gives its text as a reader would see it.
            EXPECT_EQ(event.source, "PalvexProManagerService");
            EXPECT_EQ(event.type, 1);
            EXPECT_EQ(event.category, 0);
            EXPECT_EQ(event.eventId, 0u);
            EXPECT_EQ(event.strings.size(), 1u);
            texts.push_back(ShownEventText(event));
        }
        return texts;
    }

    // Asks the model's threads whether the service's stop event is set.
    bool StopSignalSet() const { return windows.threads.IsEventSet(service->StopSignal()); }

    // The service thread: the one that sent the second report.
    Dword ServiceThreadId() const {
        const auto reports = windows.services.Reports();
        // reports[0] comes from service main and reports[1] from the service thread. With fewer
        // than two reports there is no service thread, and 0 is returned.
        return reports.size() >= 2 ? reports[1].threadId : 0;
    }
    // What the service thread has cost so far: its looks into its queue and its waits.
    std::size_t ServiceThreadWakeUps() const {
        const Dword thread = ServiceThreadId();
        // Queue looks plus waits on that thread count how often it woke.
        return windows.windows.QueueLooks(thread) + windows.threads.Waits(thread);
    }

    // platform comes from windows and service from platform, so these three members must stay
    // declared in this order.
    model::ModelWindows windows;
    platform::Platform platform = windows.platform();
    std::unique_ptr<TestService<Base>> service = std::make_unique<TestService<Base>>(platform);
    std::thread dispatcher;
    bool dispatcherResult = false;
};

// Holds no state; each case builds its own Harness.
template <class Base> class ServiceLife : public ::testing::Test {};

struct KindName {
    template <class Base> static std::string GetName(int) {
        // Names the two instantiations in test output by the kind of request loop each uses.
        return std::is_same_v<Base, TService> ? "FrameworkLoop" : "ManagerServiceExecute";
    }
};

using ServiceKinds = ::testing::Types<TService, supervisor::TPalvexProManagerService>;
// Every TYPED_TEST below runs once for TService and once for TPalvexProManagerService.
TYPED_TEST_SUITE(ServiceLife, ServiceKinds, KindName);

// Joins the start rows, the case's middle rows and its end rows; for example, Life({}, kStopRows)
// gives five rows: two start pending, running, stop pending, stopped.
std::vector<Row> Life(std::vector<Row> middle, std::vector<Row> end) {
    std::vector<Row> rows = kStartRows;
    rows.insert(rows.end(), middle.begin(), middle.end());
    rows.insert(rows.end(), end.begin(), end.end());
    return rows;
}

// A stop reports stop pending and then stopped, both still with controls 7 at check point 0.
const std::vector<Row> kStopRows{{kStopPending, 7, 0}, {kStopped, 7, 0}};

TYPED_TEST(ServiceLife, ANormalLifeReportsStartPendingTwiceThenRunningStopPendingAndStopped) {
    Harness<TypeParam> h;
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop});
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({}, kStopRows));
    const auto reports = h.windows.services.Reports();
    // Apart from state, controls and check point, every report carries the same type, zero exit
    // codes and a wait hint of 5000.
    for (const Report& report : reports) {
        EXPECT_EQ(report.status.serviceType, 0x10u);
        EXPECT_EQ(report.status.win32ExitCode, 0u);
        EXPECT_EQ(report.status.serviceSpecificExitCode, 0u);
        EXPECT_EQ(report.status.waitHint, 5000u);
    }
    // The first and the last report come from service main, the others from the service thread.
    const Dword serviceMain = h.windows.services.ServiceMainThreadId();
    EXPECT_EQ(reports.front().threadId, serviceMain);
    EXPECT_EQ(reports.back().threadId, serviceMain);
    // The middle reports all come from one thread that is neither service main nor the dispatcher.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_NE(reports[i].threadId, serviceMain);
        EXPECT_NE(reports[i].threadId, h.windows.services.DispatcherThreadId());
        EXPECT_EQ(reports[i].threadId, reports[1].threadId);
    }
    // The control handler is registered exactly once, from service main's thread.
    const auto registrations = h.windows.services.HandlerRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].serviceName, "PalvexProManagerService");
    EXPECT_EQ(registrations[0].threadId, serviceMain);
    EXPECT_TRUE(h.dispatcherResult);
    EXPECT_TRUE(h.EventTexts().empty());
    // The object's own state ends stopped as well.
    EXPECT_EQ(h.service->State(), TServiceState::ssStopped);
}

// The manager service ends its work with one information event naming its version; the
// service object of the framework writes none.
TYPED_TEST(ServiceLife, TheManagerServiceSaysOnceThatItStopped) {
    Harness<TypeParam> h;
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop});
    h.Finish();

    std::vector<std::string> notes;
    for (const auto& event : h.windows.eventLog.Events()) {
        if (event.eventId == kEventServiceStopped) {
            EXPECT_EQ(event.type, platform::kEventLogInformationType);
            EXPECT_EQ(event.source, "PalvexProManagerService");
            EXPECT_EQ(event.strings, std::vector<std::string>{PALVEX_TEST_VERSION});
            notes.push_back(ShownEventText(event));
        }
    }
    // Only the manager service writes this note; the framework's service writes no event with that
    // id.
    if (std::is_same_v<TypeParam, supervisor::TPalvexProManagerService>) {
        EXPECT_EQ(notes, (std::vector<std::string>{"The service (version " PALVEX_TEST_VERSION
                                                   ") stopped; the kernels it started run on"}));
    } else {
        EXPECT_TRUE(notes.empty());
    }
}

TYPED_TEST(ServiceLife, ControlRequestsMoveTheServiceAsTheManagerExpects) {
    struct Case {
        const char* name;
        std::vector<Dword> codes;
        std::vector<Row> middle;
        std::vector<Row> end;
    };
    // An interrogate adds one report of the current state. Shutdown alone stops the service with
    // the same rows as a stop. Custom codes, including 0 and those at or above 0x80000000, add no
    // row at all.
    const std::vector<Case> cases{
        {"pause, then continue",
         {kPause, kContinue, kStop},
         {{kPausePending, 7, 0}, {kPaused, 7, 0}, {kContinuePending, 7, 0}, {kRunning, 7, 0}},
         kStopRows},
        {"stop while paused", {kPause, kStop}, {{kPausePending, 7, 0}, {kPaused, 7, 0}}, kStopRows},
        {"interrogate while paused reports paused",
         {kPause, kInterrogate, kStop},
         {{kPausePending, 7, 0}, {kPaused, 7, 0}, {kPaused, 7, 0}},
         kStopRows},
        {"interrogate while running", {kInterrogate, kStop}, {{kRunning, 7, 0}}, kStopRows},
        {"custom codes change nothing and report nothing",
         {0, 6, 128, 200, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, kStop},
         {},
         kStopRows},
        {"continue while running",
         {kContinue, kStop},
         {{kContinuePending, 7, 0}, {kRunning, 7, 0}},
         kStopRows},
        {"shutdown while running", {kShutdown}, {}, kStopRows},
        {"shutdown while paused",
         {kPause, kShutdown},
         {{kPausePending, 7, 0}, {kPaused, 7, 0}},
         kStopRows},
    };
    // Each case gets a fresh Harness, so the model and the service start over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness<TypeParam> h;
        ASSERT_TRUE(h.StartRunning());
        h.Send(c.codes);
        h.Finish();
        EXPECT_EQ(h.Rows(), Life(c.middle, c.end));
        EXPECT_TRUE(h.EventTexts().empty());
        // However the case ended, the stop signal must be raised.
        EXPECT_TRUE(h.StopSignalSet());
    }
}

TYPED_TEST(ServiceLife, AnInterrogateQueuedBehindAStopReportsStopPendingWithTheNextCheckPoint) {
    Harness<TypeParam> h;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The execute handler holds on the gate, so the stop and the interrogate are both queued
    // before it takes any request. ProcessControlRequests(true) then handles them in the order
    // sent.
    h.service->SetOnExecute([opened](TService* Sender) {
        opened.wait();
        Sender->ServiceThread()->ProcessControlRequests(true);
    });
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop, kInterrogate});
    gate.set_value();
    h.Finish();

    // The interrogate behind the stop reports stop pending again, with check point 1, one past the
    // first stop-pending report, before stopped.
    EXPECT_EQ(h.Rows(), Life({}, {{kStopPending, 7, 0}, {kStopPending, 7, 1}, {kStopped, 7, 0}}));
}

// A request that arrives between the paused report and the wait must still wake the service.
TYPED_TEST(ServiceLife, ARequestArrivingWhileAPauseIsBeingCompletedIsTaken) {
    Harness<TypeParam> h;
    // Sending continue from inside the paused report puts the request between that report and the
    // service thread's next wait.
    h.windows.services.SetReportListener([&h](const Report& report) {
        if (report.status.currentState == kPaused) {
            h.windows.services.SendControl(kContinue);
        }
    });
    ASSERT_TRUE(h.StartRunning());
    h.Send({kPause});
    // Seven reports with running last: the three start rows, pause pending, paused, continue
    // pending, running.
    ASSERT_TRUE(h.windows.services.WaitForReports([](const std::vector<Report>& reports) {
        return reports.size() >= 7 && reports.back().status.currentState == kRunning;
    }));
    h.windows.services.SetReportListener(nullptr);
    h.Send({kStop});
    h.Finish();

    EXPECT_EQ(
        h.Rows(),
        Life({{kPausePending, 7, 0}, {kPaused, 7, 0}, {kContinuePending, 7, 0}, {kRunning, 7, 0}},
             kStopRows));
}

TYPED_TEST(ServiceLife, RequestsWithoutALiveServiceThreadAreIgnored) {
    Harness<TypeParam> h;
    // While service main reports start pending the service thread does not exist yet; once it
    // reports stopped the thread has ended and released itself.
    h.windows.services.SetReportListener([&h](const Report& report) {
        if (report.status.currentState == kStopped ||
            (report.status.currentState == kStartPending && report.status.checkPoint == 1)) {
            h.windows.services.SendControl(kInterrogate);
            h.windows.services.SendControl(kStop);
        }
    });
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop});
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({}, kStopRows));
    EXPECT_TRUE(h.EventTexts().empty());
}

TYPED_TEST(ServiceLife, AFailedRequestRestoresTheStateWritesItsEventAndTheServiceGoesOn) {
    // Wraps a raise so it throws on the first call only. The stop each case sends last then goes
    // through, and every life ends with kStopRows.
    auto once = [](std::function<void()> raise) {
        return [raise, done = false]() mutable {
            if (!done) {
                done = true;
                raise();
            }
        };
    };
    // Builds a raise that throws files::Exception carrying the message.
    auto exception = [](const char* message) {
        return [message] { throw files::Exception(message); };
    };
    struct Case {
        const char* name;
        std::function<void(TestService<TypeParam>&)> arrange;
        std::vector<Dword> codes;
        std::vector<Row> middle;
        std::string event;
    };
    const std::vector<Case> cases{
        {"stop",
         [&](TestService<TypeParam>& s) {
             // A failed stop puts the service back to running; the next stop gets no failure.
             s.SetOnStop([fail = once(exception("no stop"))](TService*, bool&) mutable { fail(); });
         },
         {kStop},
         {{kStopPending, 7, 0}, {kRunning, 7, 0}},
         "Service failed on stop: no stop"},
        {"pause",
         [&](TestService<TypeParam>& s) {
             s.SetOnPause(
                 [fail = once(exception("no pause"))](TService*, bool&) mutable { fail(); });
         },
         {kPause},
         {{kPausePending, 7, 0}, {kRunning, 7, 0}},
         "Service failed on pause: no pause"},
        {"continue goes back to paused",
         [&](TestService<TypeParam>& s) {
             // A failed continue goes back to paused, the state before the request, not to
             // running.
             s.SetOnContinue(
                 [fail = once(exception("no continue"))](TService*, bool&) mutable { fail(); });
         },
         {kPause, kContinue},
         {{kPausePending, 7, 0}, {kPaused, 7, 0}, {kContinuePending, 7, 0}, {kPaused, 7, 0}},
         "Service failed on continue: no continue"},
        {"interrogate",
         [&](TestService<TypeParam>& s) {
             // The interrogate report still shows running; only the event tells of the failure.
             s.interrogateFailure = once(exception("no interrogate"));
         },
         {kInterrogate},
         {{kRunning, 7, 0}},
         "Service failed on interrogate: no interrogate"},
        {"custom code",
         [&](TestService<TypeParam>& s) {
             s.customFailure = [fail = once(exception("no custom"))](Dword) mutable { fail(); };
         },
         {200},
         {{kRunning, 7, 0}},
         "Service failed in custom message(200): no custom"},
        {"custom code 0",
         [&](TestService<TypeParam>& s) {
             s.customFailure = [fail = once(exception("no custom"))](Dword) mutable { fail(); };
         },
         {0},
         {{kRunning, 7, 0}},
         "Service failed in custom message(0): no custom"},
        {"custom code above 2^31 is written signed",
         [&](TestService<TypeParam>& s) {
             // The code 0xFFFFFFFF is written as -1: it is shown as a signed 32-bit number.
             s.customFailure = [fail = once(exception("no custom"))](Dword) mutable { fail(); };
         },
         {0xFFFFFFFFu},
         {{kRunning, 7, 0}},
         "Service failed in custom message(-1): no custom"},
        {"a failure that is not an Exception",
         [&](TestService<TypeParam>& s) {
             // An exception that is not a files::Exception is logged the same way, with its what()
             // text.
             s.SetOnStop([fail = once([] { throw std::runtime_error("odd"); })](
                             TService*, bool&) mutable { fail(); });
         },
         {kStop},
         {{kStopPending, 7, 0}, {kRunning, 7, 0}},
         "Service failed on stop: odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness<TypeParam> h;
        c.arrange(*h.service);
        ASSERT_TRUE(h.StartRunning());
        h.Send(c.codes);
        // The final stop after the case's codes must succeed, because each failure fires only
        // once.
        h.Send({kStop});
        h.Finish();
        EXPECT_EQ(h.Rows(), Life(c.middle, kStopRows));
        EXPECT_EQ(h.EventTexts(), std::vector<std::string>{c.event});
    }
}

TYPED_TEST(ServiceLife, AFailedShutdownHookStillStopsTheService) {
    Harness<TypeParam> h;
    // The shutdown hook throws, yet the service still reports stop pending and stopped, writes the
    // failure and raises the stop signal.
    h.service->SetOnShutdown([](TService*) { throw files::Exception("no shutdown"); });
    ASSERT_TRUE(h.StartRunning());
    h.Send({kShutdown});
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({}, kStopRows));
    EXPECT_EQ(h.EventTexts(), std::vector<std::string>{"Service failed on shutdown: no shutdown"});
    EXPECT_TRUE(h.StopSignalSet());
}

TYPED_TEST(ServiceLife, AHookThatRefusesARequestPutsTheStateBack) {
    Harness<TypeParam> h;
    int stops = 0;
    // The first stop is refused (stops is 0, so Stopped is false) and every later one accepted;
    // every pause is refused.
    h.service->SetOnStop([&stops](TService*, bool& Stopped) { Stopped = stops++ > 0; });
    h.service->SetOnPause([](TService*, bool& Paused) { Paused = false; });
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop, kPause});
    // Seven reports: three start rows, then stop pending, running, pause pending, running, so both
    // refusals have been handled.
    ASSERT_TRUE(h.windows.services.WaitForReports(
        [](const std::vector<Report>& reports) { return reports.size() == 7; }));
    // A refused stop must leave the stop signal down.
    EXPECT_FALSE(h.StopSignalSet());
    h.Send({kStop});
    h.Finish();

    EXPECT_EQ(
        h.Rows(),
        Life({{kStopPending, 7, 0}, {kRunning, 7, 0}, {kPausePending, 7, 0}, {kRunning, 7, 0}},
             kStopRows));
    EXPECT_TRUE(h.EventTexts().empty());
}

TYPED_TEST(ServiceLife, FailuresWhileStartingOrRunningEndTheServiceWithTheirEvent) {
    struct Case {
        const char* name;
        std::function<void(Harness<TypeParam>&)> arrange;
        std::vector<Row> rows;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {"the start hook fails",
         [](Harness<TypeParam>& h) {
             // A throwing start hook ends the service straight from start pending to stopped, with
             // its event.
             h.service->SetOnStart([](TService*, bool&) { throw files::Exception("no start"); });
         },
         {{kStartPending, 0, 1}, {kStartPending, 0, 2}, {kStopped, 7, 0}},
         {"Service failed on start: no start"}},
        {"the start hook refuses",
         [](Harness<TypeParam>& h) {
             // A start hook that refuses gives the same rows but writes no event.
             h.service->SetOnStart([](TService*, bool& Started) { Started = false; });
         },
         {{kStartPending, 0, 1}, {kStartPending, 0, 2}, {kStopped, 7, 0}},
         {}},
        {"the execute hook fails",
         [](Harness<TypeParam>& h) {
             // A throwing execute hook ends a running service with stopped, without a stop-pending
             // report.
             h.service->SetOnExecute([](TService*) { throw files::Exception("no run"); });
         },
         Life({}, {{kStopped, 7, 0}}),
         {"Service failed on execute: no run"}},
        {"the service thread cannot be made",
         [](Harness<TypeParam>& h) { h.windows.threads.FailCreateThread(5); },
         {{kStartPending, 0, 1}, {kStopped, 7, 0}},
         {"Service failed on execute: Win32 Error.  Code: 5.\nAccess denied"}},
        {"the control handler cannot be registered",
         [](Harness<TypeParam>& h) {
             // When the handler registration fails, no status report is sent at all, and the
             // connect failure is the only event.
             h.windows.services.FailCall("RegisterServiceCtrlHandlerA", 1063);
         },
         {},
         {"Service controller connect failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness<TypeParam> h;
        c.arrange(h);
        h.Start();
        h.Finish();
        EXPECT_EQ(h.Rows(), c.rows);
        EXPECT_EQ(h.EventTexts(), c.events);
    }
}

TYPED_TEST(ServiceLife, AFailedStatusReportIsLoggedAndTheServiceGoesOn) {
    Harness<TypeParam> h;
    // Fails one SetServiceStatus call; the rows below show it is the first start-pending report
    // that is lost.
    h.windows.services.FailCall("SetServiceStatus", 5, 1);
    ASSERT_TRUE(h.StartRunning());
    h.Send({kStop});
    h.Finish();

    // The report that failed still counted for the check point of the next.
    EXPECT_EQ(
        h.Rows(),
        std::vector<Row>(
            {{kStartPending, 0, 2}, {kRunning, 7, 0}, {kStopPending, 7, 0}, {kStopped, 7, 0}}));
    // The failed report's error text is the only event, and the service still runs through its
    // whole life.
    EXPECT_EQ(h.EventTexts(), std::vector<std::string>{"Access denied"});
}

TYPED_TEST(ServiceLife, TheStopSignalIsRaisedOnceTheServiceIsStoppingAndNotBefore) {
    Harness<TypeParam> h;
    bool setBeforeStop = false;
    bool setWhenStopped = false;
    // Records, at each report, whether the stop signal was already set. Before any stop it must
    // never be, and at stopped it must be.
    h.windows.services.SetReportListener([&](const Report& report) {
        const bool set = h.StopSignalSet();
        if (report.status.currentState == kStopped) {
            setWhenStopped = set;
        } else if (report.status.currentState != kStopPending) {
            setBeforeStop = setBeforeStop || set;
        }
    });
    ASSERT_TRUE(h.StartRunning());
    // Pause, continue, interrogate and a custom code all come before the stop and must leave the
    // signal down.
    h.Send({kPause, kContinue, kInterrogate, 128});
    h.Send({kStop});
    h.Finish();

    EXPECT_FALSE(setBeforeStop);
    EXPECT_TRUE(setWhenStopped);
}

TYPED_TEST(ServiceLife, TheStopSignalIsRaisedWhenTheServiceThreadEndsByItself) {
    Harness<TypeParam> h;
    // An execute hook that returns at once ends the service thread without any request. Service
    // main then reports stopped and the signal is raised.
    h.service->SetOnExecute([](TService*) {});
    h.Start();
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({}, {{kStopped, 7, 0}}));
    EXPECT_TRUE(h.StopSignalSet());
}

// An idle service thread waits without a clock: an hour passes on the model's clock and the thread
// does not stir. Each request wakes it as it arrives, and a stop ends it, while the clock stands.
TYPED_TEST(ServiceLife, AnIdleServiceThreadWaitsWithoutAClockAndWakesForEachRequest) {
    Harness<TypeParam> h;
    ASSERT_TRUE(h.StartRunning());
    // An hour on the model's clock; a thread waiting with a timeout would show up in the wake-up
    // count.
    h.windows.threads.Advance(60 * 60 * 1000);
    // Real time for a thread that went round without the clock to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now = h.windows.threads.Now();
    // Taken after the idle hour, as the base for the bound at the end.
    const std::size_t idle = h.ServiceThreadWakeUps();
    auto reportsReach = [&h](std::size_t count) {
        return h.windows.services.WaitForReports(
            [count](const std::vector<Report>& reports) { return reports.size() >= count; });
    };
    // Interrogate adds one report (4 in all), pause two (6) and continue two (8); each wait
    // confirms the request woke the thread.
    h.Send({kInterrogate});
    ASSERT_TRUE(reportsReach(4));
    h.Send({kPause});
    ASSERT_TRUE(reportsReach(6));
    h.Send({kContinue});
    ASSERT_TRUE(reportsReach(8));
    h.Send({kStop});
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({{kRunning, 7, 0},
                              {kPausePending, 7, 0},
                              {kPaused, 7, 0},
                              {kContinuePending, 7, 0},
                              {kRunning, 7, 0}},
                             kStopRows));
    // The clock stands where it was, and nothing slept: every wait was on the wake signal, not on
    // time.
    EXPECT_EQ(h.windows.threads.Now(), now);
    EXPECT_TRUE(h.windows.threads.Sleeps().empty());
    // Making its queue and going to sleep; then a few looks per request.
    EXPECT_LE(idle, 4u);
    // Afterwards the count may grow by at most 32 over the idle figure, so the thread does not go
    // round without a request.
    EXPECT_LE(h.ServiceThreadWakeUps(), idle + 4 * 8u);
}

// Without the wake signal (the event could not be made) the service thread waits on its queue
// instead: still no clock, and every request still wakes it, also from a pause.
TYPED_TEST(ServiceLife, WithoutItsWakeSignalTheServiceThreadWaitsOnItsQueue) {
    Harness<TypeParam> h;
    // CreateEvent fails only while the service is rebuilt, so its wake event is never made;
    // setting it back to 0 lets the rest of the run make events.
    h.windows.threads.FailCreateEvent(8);
    h.RemakeService();
    h.windows.threads.FailCreateEvent(0);
    ASSERT_TRUE(h.StartRunning());
    h.Send({kPause});
    // Waiting for paused first means the interrogate reaches a paused service, whose report
    // repeats paused.
    ASSERT_TRUE(h.windows.services.WaitForState(kPaused));
    h.Send({kInterrogate, kContinue, kStop});
    h.Finish();

    EXPECT_EQ(h.Rows(), Life({{kPausePending, 7, 0},
                              {kPaused, 7, 0},
                              {kPaused, 7, 0},
                              {kContinuePending, 7, 0},
                              {kRunning, 7, 0}},
                             kStopRows));
    // With the thread waiting on its queue instead, the clock still never leaves 0 and nothing
    // sleeps.
    EXPECT_EQ(h.windows.threads.Now(), 0u);
    EXPECT_TRUE(h.windows.threads.Sleeps().empty());
    EXPECT_TRUE(h.EventTexts().empty());
}

} // namespace
} // namespace palvex::service
