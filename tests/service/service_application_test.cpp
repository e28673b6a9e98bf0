/*
 * Checks the service application wrapped around a TApplication on the model. While it exists, an
 * end-session message no longer terminates the application, and other messages still go on to
 * default handling. An unhandled exception becomes a single error event under the executable's
 * name, with the message text unchanged and no message box. Destroying it clears the application's
 * exception handler and leaves no event source open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_windows.h"
#include "service/application.h"
#include "service/service_application.h"

namespace palvex::service {
namespace {

TEST(TServiceApplication, LogOffHookKeepsTheLoopRunningForAsLongAsItExists) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    {
        TServiceApplication serviceApplication(windows.platform(), application);

        // With the service application alive, an end-session message with wParam 1 leaves
        // Terminated false.
        windows.windows.SendMessageA(application.Handle(), platform::kWmEndSession, 1, 0);
        EXPECT_FALSE(application.Terminated());
        // Every other message still reaches the application.
        windows.windows.SendMessageA(application.Handle(), platform::kWmQueryEndSession, 0, 0);
        // Exactly one default window procedure call after the two messages shows that the query
        // message still reached default handling.
        EXPECT_EQ(windows.windows.DefWindowProcCalls().size(), 1u);
    }
    // Once the scope has closed, the same message terminates the application, so the hook lasts
    // only as long as the object.
    windows.windows.SendMessageA(application.Handle(), platform::kWmEndSession, 1, 0);
    EXPECT_TRUE(application.Terminated());
}

TEST(TServiceApplication, LoggedFailureIsOneEventWithTheMessageUnchanged) {
    model::ModelWindows windows;
    windows.processes.SetExecutablePath("C:\\Program Files\\Palvex\\PalvexProManager.exe");
    TApplication application(windows.platform());
    TServiceApplication serviceApplication(windows.platform(), application);
    // Building the service application registers no event source up front.
    EXPECT_TRUE(windows.eventLog.Registrations().empty());

    // The message contains quotes, to show they pass into the event unescaped.
    serviceApplication.LogUnhandledException(&application,
                                             files::EFOpenError("Cannot open file \"x\""));

    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "PalvexProManager.exe");
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].category, 0);
    // The event is written raw: id 0 and category 0, with the exception text as its only string.
    EXPECT_EQ(events[0].eventId, 0u);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Cannot open file \"x\""}));
    EXPECT_TRUE(windows.windows.MessageBoxes().empty());
}

TEST(TServiceApplication, ItsDestructionEmptiesTheExceptionSinkAndDeregistersItsSource) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    {
        TServiceApplication serviceApplication(windows.platform(), application);
        // The application's handler now points into serviceApplication, which is destroyed at the
        // end of this scope.
        application.SetOnException([&](files::TObject* sender, const files::Exception& e) {
            serviceApplication.LogUnhandledException(sender, e);
        });
        // Logging once opens the event source, so the count of zero after the scope checks that
        // destruction closed it.
        serviceApplication.LogUnhandledException(nullptr, files::Exception("logged"));
    }
    // The handler installed above must be gone, so the application holds no callback into the
    // destroyed object.
    EXPECT_FALSE(application.OnException());
    EXPECT_EQ(windows.eventLog.OpenSources(), 0u);
}

} // namespace
} // namespace palvex::service
