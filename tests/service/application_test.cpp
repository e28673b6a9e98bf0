/*
 * Drives TApplication on the model Windows. It covers the hidden window named from the executable,
 * one-message pumping and the quit message, and the ordered chain of main-window hooks ahead of
 * the default window procedure. It also covers the idle wait on messages and wait objects, and the
 * main loop ticking a timer. Finally it checks how ReportException sends a failure to the sink, to
 * a message box or nowhere. Each test builds its own model and application, so no state crosses
 * tests.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/model_windows.h"
#include "service/application.h"
#include "service/host_failures.h"
#include "service/timer.h"

namespace palvex::service {
namespace {

TEST(TApplication, HiddenWindowCarriesClassStyleAndTitle) {
    struct Case {
        const char* executable;
        const char* title;
    };
    // The title is the file name up to its first dot. The first character is kept and the rest
    // lower-cased. So my.service.EXE gives my, NOEXTENSION gives Noextension, and .hidden gives an
    // empty title.
    const Case cases[] = {
        {"C:\\Palvex\\PalvexProManager.exe", "Palvexpromanager"},
        {"C:\\Program Files\\My.Dir\\my.service.EXE", "my"},
        {"C:\\bin\\NOEXTENSION", "Noextension"},
        {"C:\\bin\\\xC4PFEL.exe", "\xC4pfel"},
        {"C:\\bin\\x.exe", "x"},
        {"C:\\bin\\.hidden", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        model::ModelWindows windows;
        windows.processes.SetExecutablePath(c.executable);

        TApplication application(windows.platform());

        auto info = windows.windows.Window(application.Handle());
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->className, "TApplication");
        EXPECT_EQ(info->style, 0x84CA0000u);
        EXPECT_EQ(info->width, 0);
        EXPECT_EQ(info->height, 0);
        EXPECT_EQ(info->title, c.title);
        EXPECT_EQ(application.Title(), c.title);
    }
}

TEST(TApplication, PumpTakesOneMessageAndTheQuitMessageEndsTheLoopUndispatched) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    std::vector<platform::Dword> seen;
    application.HookMainWindow([&](platform::MessageRecord& m) {
        seen.push_back(m.msg);
        return false;
    });

    // An empty queue gives false. Each later call takes exactly one message, so the WM_USER + 1
    // posted after the quit message is never taken.
    EXPECT_FALSE(application.PumpOneMessage());
    windows.windows.PostMessageA(application.Handle(), platform::kWmUser, 0, 0);
    windows.windows.PostMessageA(application.Handle(), platform::kWmQuit, 0, 0);
    windows.windows.PostMessageA(application.Handle(), platform::kWmUser + 1, 0, 0);

    // The first call dispatches WM_USER to the hook. The second takes the quit message, sets
    // Terminated and shows it to no hook.
    EXPECT_TRUE(application.PumpOneMessage());
    EXPECT_FALSE(application.Terminated());
    EXPECT_TRUE(application.PumpOneMessage());
    EXPECT_TRUE(application.Terminated());
    EXPECT_EQ(seen, (std::vector<platform::Dword>{platform::kWmUser}));
}

TEST(TApplication, HooksSeeMessagesInOrderAndTheFirstThatConsumesEndsTheRound) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    std::vector<std::string> order;
    application.HookMainWindow([&](platform::MessageRecord&) {
        order.push_back("first");
        return false;
    });
    auto consuming = application.HookMainWindow([&](platform::MessageRecord& m) {
        order.push_back("second");
        return m.msg == platform::kWmUser;
    });
    application.HookMainWindow([&](platform::MessageRecord&) {
        order.push_back("third");
        return false;
    });

    // Hooks run in the order they were added. The second returns true for WM_USER, so the third
    // never runs and the default window procedure is not called.
    windows.windows.SendMessageA(application.Handle(), platform::kWmUser, 0, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(windows.windows.DefWindowProcCalls().empty());

    order.clear();
    application.UnhookMainWindow(consuming);
    // With the consuming hook removed, no hook returns true. The message therefore falls through
    // to DefWindowProc exactly once.
    windows.windows.SendMessageA(application.Handle(), platform::kWmUser, 0, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(windows.windows.DefWindowProcCalls().size(), 1u);
}

TEST(TApplication, EndSessionWithoutHookEndsTheLoopOnlyWhenTheSessionEnds) {
    model::ModelWindows windows;
    TApplication application(windows.platform());

    // A wParam of 0 means the session is not ending, so the loop goes on. A wParam of 1 ends it.
    windows.windows.SendMessageA(application.Handle(), platform::kWmEndSession, 0, 0);
    EXPECT_FALSE(application.Terminated());
    windows.windows.SendMessageA(application.Handle(), platform::kWmEndSession, 1, 0);
    EXPECT_TRUE(application.Terminated());
}

// The main loop sleeps in WaitMessage while idle, runs the ticks that fall
// due, and ends when another thread posts the quit message.
TEST(TApplication, MainLoopRunsTicksUntilAnotherThreadPostsQuit) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    int ticks = 0;
    TTimer timer(windows.platform(), application);
    timer.SetOnTimer([&](files::TObject*) { ++ticks; });

    // The dispatcher moves the model clock, not the real one. It yields until the loop has run the
    // tick that period made due. This means the clock never gets ahead of an unrun tick, and the
    // count ends at exactly three.
    std::thread dispatcher([&] {
        // Three periods pass, one tick each; then the dispatcher ends and posts
        // the quit message.
        for (int period = 1; period <= 3; ++period) {
            windows.threads.Sleep(1000);
            while (ticks < period) {
                std::this_thread::yield();
            }
        }
        windows.windows.PostMessageA(application.Handle(), platform::kWmQuit, 0, 0);
    });
    application.RunMessageLoop();
    dispatcher.join();

    EXPECT_TRUE(application.Terminated());
    EXPECT_EQ(ticks, 3);
    // A nonzero count shows that the loop slept in WaitMessage between ticks instead of spinning.
    EXPECT_GT(windows.windows.WaitMessageCalls(), 0u);
}

TEST(TApplication, TheIdleWaitRunsTheActionOfASignalledObjectAndReportsItsFailure) {
    model::ModelWindows windows;
    TApplication application(windows.platform());
    std::vector<std::string> sunk;
    application.SetOnException(
        [&](files::TObject*, const files::Exception& E) { sunk.push_back(E.Message()); });
    // Both events are manual-reset. quiet starts unset and ready starts set, so only ready's
    // action can run.
    platform::Handle quiet = windows.threads.CreateEventA(true, false);
    platform::Handle ready = windows.threads.CreateEventA(true, true);
    int quietRuns = 0;
    int readyRuns = 0;
    application.AddWaitObject(quiet, [&] { ++quietRuns; });
    // The action resets its own event before throwing, so the signal is not seen again. The
    // exception goes to the OnException sink instead of escaping IdleWait.
    TApplication::WaitId failing = application.AddWaitObject(ready, [&] {
        ++readyRuns;
        windows.threads.ResetEvent(ready);
        throw files::Exception("action failed");
    });

    application.IdleWait();
    EXPECT_EQ(quietRuns, 0);
    EXPECT_EQ(readyRuns, 1);
    EXPECT_EQ(sunk, std::vector<std::string>{"action failed"});
    // A signalled object ends the idle wait without any call to WaitMessage.
    EXPECT_EQ(windows.windows.WaitMessageCalls(), 0u);

    // A message ends the wait without running an action; a removed object is no longer waited on.
    application.RemoveWaitObject(failing);
    windows.threads.SetEvent(ready);
    windows.windows.PostMessageA(application.Handle(), platform::kWmUser, 0, 0);
    // ready is set again but is no longer waited on, so only the posted message ends this wait.
    // The message stays queued for PumpOneMessage.
    application.IdleWait();
    EXPECT_EQ(quietRuns, 0);
    EXPECT_EQ(readyRuns, 1);
    EXPECT_TRUE(application.PumpOneMessage());
}

TEST(TApplication, FailureBoxAddsAFullStopAfterCharactersAboveIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // A full stop is added only when the last character's unsigned code is above that of the full
    // stop. A slash (0x2F against 0x2E), the digit 7 and 0xE9 qualify. A comma, a quote, a blank
    // and a full stop are left alone, and an empty text stays empty.
    const Case cases[] = {
        {"Cannot open file", "Cannot open file."},
        {"Ends in a full stop.", "Ends in a full stop."},
        {"Ends in a comma,", "Ends in a comma,"},
        {"Ends in a digit 7", "Ends in a digit 7."},
        {"Ends in a slash/", "Ends in a slash/."},
        {"Ends in a quote\"", "Ends in a quote\""},
        {"Ends in a blank ", "Ends in a blank "},
        {"High letter \xE9", "High letter \xE9."},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(FailureBoxText(c.message), c.shown);
    }
}

class ReportExceptionTest : public ::testing::Test {
protected:
    // Throws the failure and catches it again, so ReportException gets it as a std::exception_ptr
    // with the application as sender.
    template <class Failure> void Report(Failure failure) {
        try {
            throw failure;
        } catch (...) {
            application.ReportException(&application, std::current_exception());
        }
    }

    model::ModelWindows windows;
    TApplication application{windows.platform()};
};

// The text ends in a quote, so no full stop is added. The caption is the application title taken
// from the executable name.
TEST_F(ReportExceptionTest, WithoutSinkAFailureIsShownInTheErrorBox) {
    Report(files::EFOpenError("Cannot open file \"GroupList.txt\""));

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open file \"GroupList.txt\"");
    EXPECT_EQ(boxes[0].caption, "Palvexpromanager");
    EXPECT_EQ(boxes[0].owner, application.Handle());
    EXPECT_EQ(boxes[0].type, 0x10u);
}

TEST_F(ReportExceptionTest, WithSinkTheSinkAloneGetsIt) {
    std::vector<std::string> sunk;
    application.SetOnException(
        [&](files::TObject*, const files::Exception& e) { sunk.push_back(e.Message()); });

    Report(files::EInOutError(5));

    EXPECT_EQ(sunk.size(), 1u);
    EXPECT_TRUE(windows.windows.MessageBoxes().empty());
}

TEST_F(ReportExceptionTest, AbortIsDroppedSilently) {
    int sunk = 0;
    application.SetOnException([&](files::TObject*, const files::Exception&) { ++sunk; });

    // EAbort is dropped even though a sink is set, so the sink never hears of it.
    Report(EAbort("Operation aborted"));

    EXPECT_EQ(sunk, 0);
    EXPECT_TRUE(windows.windows.MessageBoxes().empty());
}

// In service mode nobody could answer a box, and its message loop would run the next tick
// inside the failed one: a failure of any kind goes to the sink.
TEST_F(ReportExceptionTest, FailureOfAnotherKindGoesToTheSinkWhenThereIsOne) {
    std::vector<std::string> sunk;
    application.SetOnException(
        [&](files::TObject*, const files::Exception& E) { sunk.push_back(E.Message()); });

    // Each failure is turned into text for the sink. bad_alloc becomes Out of memory, a
    // std::exception gives its what() text, and anything else becomes Exception followed by its
    // type name.
    Report(std::bad_alloc());
    Report(std::runtime_error("vector too long"));
    Report(42);

    EXPECT_EQ(sunk,
              (std::vector<std::string>{"Out of memory", "vector too long", "Exception int"}));
    EXPECT_TRUE(windows.windows.MessageBoxes().empty());
}

TEST_F(ReportExceptionTest, FailureOfAnotherKindWithoutASinkGetsTheDefaultReport) {
    Report(std::bad_alloc());

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes[0].owner, 0);
    EXPECT_EQ(boxes[0].type, 0x2010u);
    // A failure that is not a files::Exception, with no sink set, gets a box with no owner. The
    // box text names the exception type and the executable file name.
    EXPECT_EQ(boxes[0].text, "Exception bad_alloc in module PalvexProManager.exe at 00000000.\n");
}

TEST_F(ReportExceptionTest, MouseCaptureIsCancelledFirst) {
    platform::WindowHandle captured = application.Handle();
    // Before anything else, even for an EAbort that is then dropped, WM_CANCELMODE goes to the
    // window holding the mouse capture. It is the only message sent.
    windows.windows.SetCapture(captured);

    Report(EAbort(""));

    auto sent = windows.windows.SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].window, captured);
    EXPECT_EQ(sent[0].message, platform::kWmCancelMode);
}

TEST_F(ReportExceptionTest, FailingSinkNeitherEscapesNorStopsLaterReports) {
    application.SetOnException(
        [&](files::TObject*, const files::Exception&) { throw std::bad_alloc(); });

    // The sink's own bad_alloc is swallowed and produces no box. Once the sink is cleared, the
    // next failure reaches the box with its full stop added.
    Report(files::Exception("tick failed"));
    application.SetOnException(nullptr);
    Report(files::Exception("next tick failed"));

    auto boxes = windows.windows.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "next tick failed.");
}

} // namespace
} // namespace palvex::service
