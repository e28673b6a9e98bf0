// The program with its real service object, on the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "app/program.h"
#include "model/model_windows.h"
#include "supervisor/PalvexProManagerSer1.h"

namespace palvex::app {
namespace {

using model::ModelWindowing;

// The checks run inside the callback handed to RunMainSequence, while the installation's message
// box is still open, so they see the service object mid-sequence. Name and display name are copied
// into locals so they can still be compared after the sequence has returned.
TEST(Program, ServiceObjectIsNamedAndTickingBeforeAnySwitchIsLookedAt) {
    model::ModelWindows windows;
    // The box that ends the installation stays open for three ticks, so the
    // service object and the command line can be observed meanwhile.
    windows.windows.SetCommandLine("PalvexProManager.exe /INSTALL");
    // Keeping the box open for three ticks is what moves the model clock to 3000 below: three
    // periods of the 1000 ms timer armed while the object was built.
    windows.windows.KeepNextMessageBoxOpenFor(3);
    supervisor::TPalvexProManagerService* duringBox = nullptr;
    std::string name;
    std::string displayName;

    int exitCode = RunMainSequence(windows.platform(), [&](service::TServiceApplication& app) {
        CreateManagerService(app);
        // Reads the global atomic pointer that CreateManagerService filled in. An ASSERT inside
        // this void lambda only leaves the lambda, not the whole test.
        duringBox = supervisor::PalvexProManagerService.load();
        ASSERT_NE(duringBox, nullptr);
        name = duringBox->Name();
        displayName = duringBox->DisplayName();
        // The timer was armed while the object was built: before RunHost.
        auto calls = windows.windows.TimerCalls();
        ASSERT_FALSE(calls.empty());
        // The last timer call must be the set for this object's own timer window with a 1000 ms
        // period, so nothing touched the timer between construction and this point.
        EXPECT_EQ(calls.back().kind, ModelWindowing::TimerCall::kSet);
        EXPECT_EQ(calls.back().window, duringBox->Timer1()->WindowHandle());
        EXPECT_EQ(calls.back().elapse, 1000u);
        EXPECT_TRUE(duringBox->Timer1()->Enabled());
    });

    EXPECT_EQ(exitCode, kExitSuccess);
    EXPECT_EQ(name, "PalvexProManagerService");
    EXPECT_EQ(displayName, "PalvexProManagerService");
    // Installation must have registered the service under its name, with the same display name and
    // an error control of 0.
    auto installed = windows.services.Service("PalvexProManagerService");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->displayName, "PalvexProManagerService");
    EXPECT_EQ(installed->errorControl, 0u);
    // The box stayed open for three periods of the timer that was running.
    EXPECT_EQ(windows.threads.Now(), 3000u);
}

TEST(Program, StartedByHandEndsWithZeroAfterOneEventUnderTheExecutablesName) {
    model::ModelWindows windows;
    // Neither the path nor the quoted command line carries a switch, so the program tries to run
    // as a service, the dispatcher cannot connect, and that failure is the one event, logged under
    // the executable's file name.
    windows.processes.SetExecutablePath("C:\\Program Files\\Palvex\\PalvexProManager.exe");
    windows.windows.SetCommandLine("\"C:\\Program Files\\Palvex\\PalvexProManager.exe\"");

    EXPECT_EQ(RunProgram(windows.platform()), kExitSuccess);

    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "PalvexProManager.exe");
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Service controller connect failed"}));
    // Nothing is left behind: the global is null again, and no windows or window bindings survive
    // the run.
    EXPECT_EQ(supervisor::PalvexProManagerService.load(), nullptr);
    EXPECT_TRUE(windows.windows.LiveWindows().empty());
    EXPECT_EQ(windows.windows.LiveBindings(), 0u);
}

TEST(Program, TimerThatCannotBeHadLeavesTheVariableEmptyAndEndsWithOne) {
    model::ModelWindows windows;
    // With SetTimer failing, building the service object throws, so the global stays null, the
    // error shows as one application error box, and the service manager is never called.
    windows.windows.FailSetTimer(true);

    EXPECT_EQ(RunProgram(windows.platform()), kExitFailure);

    EXPECT_EQ(supervisor::PalvexProManagerService.load(), nullptr);
    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes[0].text,
              "Exception EOutOfResources in module PalvexProManager.exe at 00000000.\n"
              "Not enough timers available.");
    EXPECT_TRUE(windows.services.Calls().empty());
}

} // namespace
} // namespace palvex::app
