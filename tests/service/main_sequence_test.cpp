#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "model/model_windows.h"
#include "service/host_failures.h"
#include "service/service.h"
#include "service/service_definition.h"
#include "service/timer.h"

namespace palvex::app {
namespace {

using service::TServiceApplication;

void PALVEX_WINAPI IgnoreControl(platform::Dword) {}

// A service built the way the program's service is: the stored definition,
// then its timer, whose handler starts it.
class TStandInService : public service::TService {
public:
    // The timer handler increments through ticks, so the int it points to must outlive the
    // service.
    TStandInService(TServiceApplication& application, int* ticks)
        : TService(application.Platform()) {
        service::ReadServiceDefinition(*this, service::PalvexProManagerServiceDefinition());
        Timer1 = std::make_unique<service::TTimer>(application.Platform(),
                                                   application.WindowApplication());
        Timer1->SetOnTimer([ticks](files::TObject*) { ++*ticks; });
    }
    platform::HandlerFunction GetControlEntry() override { return &IgnoreControl; }

    std::unique_ptr<service::TTimer> Timer1;
};

class MainSequenceTest : public ::testing::Test {
protected:
    // The service object is released when the sequence exits, so the factory records the timer's
    // window handle for later checks. The raw service pointer is kept only to test it against
    // null.
    int Run(const std::string& commandLine) {
        windows.windows.SetCommandLine(commandLine);
        return RunMainSequence(windows.platform(), [this](TServiceApplication& application) {
            // If building the service throws, this assignment never runs and service stays null,
            // which the timer-failure test relies on.
            service = &application.CreateService<TStandInService>(application, &ticks);
            timerWindow = service->Timer1->WindowHandle();
        });
    }

    model::ModelWindows windows;
    TStandInService* service = nullptr;
    platform::WindowHandle timerWindow = 0;
    int ticks = 0;
};

TEST_F(MainSequenceTest, StartedByHandLogsTheDispatcherFailureAndEndsWithZero) {
    // Without switches the dispatch branch runs. The model's dispatcher connect fails, and that
    // failure is logged as an event rather than shown in a box, with the exit still a success.
    EXPECT_EQ(Run("\"C:\\Palvex\\PalvexProManager.exe\""), kExitSuccess);

    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "PalvexProManager.exe");
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Service controller connect failed"}));
    EXPECT_TRUE(windows.windows.MessageBoxes().empty());
    // The exit clean-up released the service object with its timer, and the
    // event source went with the service application.
    EXPECT_FALSE(windows.windows.Window(timerWindow)->alive);
    EXPECT_EQ(windows.eventLog.OpenSources(), 0u);
}

TEST_F(MainSequenceTest, SwitchesChooseTheBranch) {
    struct Case {
        const char* commandLine;
        const char* branch;
    };
    // A very long line of unbalanced quotes and control characters.
    std::string odd = "x.exe";
    // The line runs to about 80,000 characters and cycles three fragments that only come near a
    // switch, so it must fall through to dispatch.
    for (int i = 0; i < 20000; ++i) {
        odd += i % 3 == 0 ? " \"-" : i % 3 == 1 ? "\t/INSTAL" : "\"\"";
    }
    // Switches take a slash or dash and ignore case. Install beats uninstall, and uninstall beats
    // configure. A bare word, a doubled slash, a longer word, or /SILENT alone all lead to
    // dispatch.
    const Case cases[] = {
        {"x.exe /INSTALL /SILENT", "install"},
        {"x.exe -install -silent", "install"},
        {"x.exe /uninstall -InStAlL -silent", "install"},
        {"x.exe -UNINSTALL /silent", "remove"},
        {"x.exe /Configure", "configure"},
        {"x.exe /CONFIGURE /INSTALL", "install"},
        {"x.exe /CONFIGURE -UNINSTALL", "remove"},
        {"x.exe CONFIGURE", "dispatch"},
        {"x.exe /SILENT", "dispatch"},
        {"x.exe INSTALL", "dispatch"},
        {"x.exe //INSTALL", "dispatch"},
        {"x.exe /INSTALLS", "dispatch"},
        {odd.c_str(), "dispatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine).substr(0, 60));
        // Each case uses a fresh model with the service already registered, so the remove and
        // configure branches have a service to act on.
        model::ModelWindows fresh;
        model::ModelServices::Registration installed;
        installed.serviceName = "PalvexProManagerService";
        fresh.services.AddService(installed);
        fresh.windows.SetCommandLine(c.commandLine);

        int ticks = 0;
        int exitCode = RunMainSequence(fresh.platform(), [&](TServiceApplication& application) {
            application.CreateService<TStandInService>(application, &ticks);
        });

        EXPECT_EQ(exitCode, kExitSuccess);
        auto calls = fresh.services.Calls();
        auto called = [&](const char* call) {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        };
        // The branch is read from the calls in this priority order, so a run that made several of
        // them counts as the highest-ranked.
        std::string branch = called("CreateServiceA")                ? "install"
                             : called("DeleteService")               ? "remove"
                             : called("ChangeServiceConfigA")        ? "configure"
                             : called("StartServiceCtrlDispatcherA") ? "dispatch"
                                                                     : "none";
        EXPECT_EQ(branch, c.branch);
    }
}

TEST_F(MainSequenceTest, TicksRunWhileTheInstallBoxIsOpen) {
    // The install box stays open for three timer periods, so exactly three ticks show that the
    // timer fires during the box's wait.
    windows.windows.KeepNextMessageBoxOpenFor(3);

    EXPECT_EQ(Run("PalvexProManager.exe /INSTALL"), kExitSuccess);

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Service installed successfully");
    EXPECT_EQ(ticks, 3);
}

TEST_F(MainSequenceTest, FailureLeavingRunHostGetsTheDefaultReportAndExitCodeOne) {
    // The access-denied error leaves the run host. It gets the default report with code 5 and exit
    // code one, and nothing is written to the event log.
    windows.services.FailCall("OpenSCManagerA", platform::kErrorAccessDenied);

    EXPECT_EQ(Run("PalvexProManager.exe -install"), kExitFailure);

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes[0].owner, 0);
    EXPECT_EQ(boxes[0].type, 0x2010u);
    EXPECT_EQ(boxes[0].text, "Exception EWin32Error in module PalvexProManager.exe at 00000000.\n"
                             "Win32 Error.  Code: 5.\nAccess denied.");
    EXPECT_TRUE(windows.eventLog.Events().empty());
    EXPECT_FALSE(windows.windows.Window(timerWindow)->alive);
}

TEST_F(MainSequenceTest, ServiceObjectThatCannotBeBuiltEndsWithExitCodeOne) {
    // A failing SetTimer stops the service from being built. No service-manager call is made and
    // no window is left alive.
    windows.windows.FailSetTimer(true);

    EXPECT_EQ(Run("PalvexProManager.exe"), kExitFailure);

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Exception EOutOfResources in module PalvexProManager.exe at 00000000.\n"
              "Not enough timers available.");
    EXPECT_EQ(service, nullptr);
    EXPECT_TRUE(windows.services.Calls().empty());
    EXPECT_TRUE(windows.windows.LiveWindows().empty());
}

TEST_F(MainSequenceTest, FailureOfAnotherKindGetsTheDefaultReportToo) {
    // This is a non-Win32 failure, so the report names the exception's type and has an empty
    // message line.
    int exitCode =
        RunMainSequence(windows.platform(), [](TServiceApplication&) { throw std::bad_alloc(); });

    EXPECT_EQ(exitCode, kExitFailure);
    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Exception bad_alloc in module PalvexProManager.exe at 00000000.\n");
}

} // namespace
} // namespace palvex::app
