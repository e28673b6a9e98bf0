/*
 * Checks the event logger and the system error text on the model event log. TEventLogger registers
 * its source at the first WriteEvent, reuses it for later writes and deregisters it on
 * destruction. A failed registration or report loses only that one event. SystemErrorText asks the
 * system message table for a code's text and trims its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_windows.h"
#include "service/event_logger.h"
#include "service/system_error_text.h"

namespace palvex::service {
namespace {

TEST(TEventLogger, RegistersOnFirstWriteOnceAndDeregistersOnDestruction) {
    model::ModelWindows windows;
    {
        TEventLogger logger(windows.platform(), "PalvexProManagerService");
        // Construction alone registers nothing; registration waits for the first write.
        EXPECT_TRUE(windows.eventLog.Registrations().empty());

        logger.WriteEvent("first", platform::kEventLogErrorType, 0, 0);
        logger.WriteEvent("second", platform::kEventLogErrorType, 0, 0);

        auto registrations = windows.eventLog.Registrations();
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].source, "PalvexProManagerService");
        EXPECT_TRUE(registrations[0].localComputer);
        EXPECT_EQ(windows.eventLog.OpenSources(), 1u);
    }
    // Leaving the scope destroys the logger, which closes its one open source.
    EXPECT_EQ(windows.eventLog.OpenSources(), 0u);
    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].source, "PalvexProManagerService");
        EXPECT_EQ(events[i].type, 1);
        EXPECT_EQ(events[i].category, 0);
        EXPECT_EQ(events[i].eventId, 0u);
        EXPECT_FALSE(events[i].withUserSid);
        EXPECT_EQ(events[i].dataSize, 0u);
    }
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"first"}));
    EXPECT_EQ(events[1].strings, (std::vector<std::string>{"second"}));
}

TEST(TEventLogger, WriterThatNeverWritesRegistersNothing) {
    model::ModelWindows windows;
    { TEventLogger logger(windows.platform(), "PalvexProManager.exe"); }
    EXPECT_TRUE(windows.eventLog.Registrations().empty());
}

TEST(TEventLogger, FailedRegistrationLosesThatEventAndTheNextWriteTriesAgain) {
    model::ModelWindows windows;
    TEventLogger logger(windows.platform(), "PalvexProManager.exe");
    // While registration fails, the first event is dropped. Once registration works, the next
    // write registers the source and is kept, and the registrations list then holds one entry.
    windows.eventLog.FailRegisterEventSource(platform::kErrorAccessDenied);

    logger.WriteEvent("lost", platform::kEventLogErrorType, 0, 0);
    windows.eventLog.FailRegisterEventSource(0);
    logger.WriteEvent("kept", platform::kEventLogErrorType, 0, 0);

    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(windows.eventLog.Registrations().size(), 1u);
}

TEST(TEventLogger, FailedReportIsIgnored) {
    model::ModelWindows windows;
    TEventLogger logger(windows.platform(), "PalvexProManager.exe");
    windows.eventLog.FailReportEvent(1502); // ERROR_LOG_FILE_FULL

    // A failed ReportEvent is not thrown out of WriteEvent, and the event is simply lost.
    EXPECT_NO_THROW(logger.WriteEvent("full", platform::kEventLogErrorType, 0, 0));
    EXPECT_TRUE(windows.eventLog.Events().empty());
}

TEST(SystemErrorText, DropsTrailingBlanksControlCharactersAndFullStops) {
    struct Case {
        const char* system;
        const char* text;
    };
    // Trailing blanks, control characters and full stops are stripped in any mix until another
    // character is met. So Dots...\t.\x01 becomes Dots, the stop inside 1.2 is kept, and " .\r\n"
    // becomes empty.
    const Case cases[] = {
        {"Access denied.\r\n", "Access denied"},
        {"Ends in a stop and a blank. ", "Ends in a stop and a blank"},
        {"Version 1.2 of the file.\r\n", "Version 1.2 of the file"},
        {"Dots...\t.\x01", "Dots"},
        {"No end", "No end"},
        {" .\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        model::ModelWindows windows;
        windows.eventLog.SetSystemMessage(4711, c.system);
        EXPECT_EQ(SystemErrorText(windows.eventLog, 4711), c.text);
    }
}

TEST(SystemErrorText, AsksTheSystemTableWithA256ByteBuffer) {
    model::ModelWindows windows;

    // One FormatMessage call is made per text. It passes no source, language 0 and no arguments,
    // so inserts in the text are never filled.
    EXPECT_EQ(SystemErrorText(windows.eventLog, 1063), "Service controller connect failed");

    auto calls = windows.eventLog.FormatCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 0x3200u);
    EXPECT_FALSE(calls[0].withSource);
    EXPECT_EQ(calls[0].messageId, 1063u);
    EXPECT_EQ(calls[0].languageId, 0u);
    EXPECT_EQ(calls[0].size, 256u);
    EXPECT_FALSE(calls[0].withArguments);
}

// Nothing fills the inserts: a system text that has them comes back with them.
TEST(SystemErrorText, InsertsStayAsTheyAre) {
    model::ModelWindows windows;
    windows.eventLog.SetSystemMessage(4713, "The service %1 could not start for %2.\r\n");
    EXPECT_EQ(SystemErrorText(windows.eventLog, 4713), "The service %1 could not start for %2");
}

TEST(SystemErrorText, CodeWithoutTextGivesAnEmptyText) {
    model::ModelWindows windows;
    EXPECT_EQ(SystemErrorText(windows.eventLog, 0xDEAD), "");
    // A 300-character text does not fit the 256-byte buffer, so the result is empty, just as for a
    // code with no text.
    windows.eventLog.SetSystemMessage(4712, std::string(300, 'x'));
    EXPECT_EQ(SystemErrorText(windows.eventLog, 4712), "");
}

} // namespace
} // namespace palvex::service
