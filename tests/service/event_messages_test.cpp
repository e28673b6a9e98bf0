/*
 * Checks the event message table against the message compiler's .mc source file, against the
 * insert formatting and against the writer. ReadMcFile turns the .mc file into a map keyed by
 * MessageId. The first test compares that map entry by entry with EventMessages(). The remaining
 * tests pin identifier uniqueness, the insert rules of FormatEventText, and the identifier, level,
 * strings and shown text of each event builder. The last test checks that TEventLogger hands an
 * entry to the model event log as a single report and releases its source when it is destroyed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_windows.h"
#include "service/event_logger.h"
#include "service/event_messages.h"
#include "service/program_folder_lock.h"

namespace palvex::service {
namespace {

// One parsed message of the .mc file: the name after SymbolicName= and its text lines joined.
struct McMessage {
    std::string symbolicName;
    std::string text;
};

// The messages of event_messages.mc as windmc reads them: the lines after
// "Language=" up to a line holding "." alone, joined by CR LF.
std::map<platform::Dword, McMessage> ReadMcFile(const std::string& path) {
    // A path that cannot be opened yields no lines, so the map comes back empty; the first test's
    // ASSERT_FALSE catches that case.
    std::ifstream in(path);
    std::map<platform::Dword, McMessage> messages;
    std::string line;
    // id and current hold the header fields of the message being read until its closing "." line
    // stores it.
    platform::Dword id = 0;
    McMessage current;
    bool inText = false;
    // first keeps the separator off the front: for text lines "a" and "b" the stored text is
    // "a\r\nb", with no leading CR LF.
    bool first = true;
    while (std::getline(in, line)) {
        // getline keeps the CR of a CR LF file; dropping it lets "." and the header prefixes match
        // whichever line ending the file uses.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (inText) {
            // A text is stored only when its "." line arrives; a text left open at the end of the
            // file is never added.
            if (line == ".") {
                // A repeated MessageId overwrites the earlier entry, so the map would hold fewer
                // messages and the size check below would fail.
                messages[id] = current;
                inText = false;
            } else {
                current.text += (first ? "" : "\r\n") + line;
                first = false;
            }
        } else if (line.rfind("MessageId=", 0) == 0) {
            // substr(10) skips "MessageId="; base 0 lets stoul read decimal and 0x-prefixed values
            // alike, and it throws on a value that is no number, which fails the test.
            id = static_cast<platform::Dword>(std::stoul(line.substr(10), nullptr, 0));
            // The reset here ties each SymbolicName line to the MessageId before it; a name
            // written before its MessageId would be lost.
            current = McMessage{};
        } else if (line.rfind("SymbolicName=", 0) == 0) {
            current.symbolicName = line.substr(13);
        } else if (line.rfind("Language=", 0) == 0) {
            // Every line between Language= and "." counts as text, even one that starts like a
            // header.
            inText = true;
            first = true;
        }
    }
    return messages;
}

// The executable's message table and the program's own must say the same, or
// Event Viewer would show another text than the one the program means.
TEST(EventMessages, TheMessageFileHoldsTheSameTextsUnderTheSameIdentifiers) {
    std::map<platform::Dword, McMessage> file = ReadMcFile(PALVEX_EVENT_MESSAGES_MC);
    ASSERT_FALSE(file.empty());
    // Equal sizes plus a successful find for each program message leave no message on one side
    // only, given the unique identifiers that the next test checks.
    EXPECT_EQ(file.size(), EventMessages().size());
    for (const EventMessage& message : EventMessages()) {
        auto it = file.find(message.id);
        ASSERT_NE(it, file.end()) << message.symbolicName;
        EXPECT_EQ(it->second.symbolicName, message.symbolicName);
        // Each text ends at "%0", with no line break after it.
        EXPECT_EQ(it->second.text, std::string(message.text) + "%0") << message.symbolicName;
    }
}

TEST(EventMessages, IdentifiersAreUniqueAndOnlyTheOriginalEventIsZero) {
    // Each identifier is counted as it is met: a second message with the same identifier reaches a
    // count of 2 and fails with that message's name.
    std::map<platform::Dword, int> seen;
    for (const EventMessage& message : EventMessages()) {
        EXPECT_EQ(++seen[message.id], 1) << message.symbolicName;
    }
    // kEventText is the identifier-zero message whose whole text is a single insert, so any free
    // text passes through it unchanged.
    const EventMessage* original = FindEventMessage(kEventText);
    ASSERT_NE(original, nullptr);
    EXPECT_STREQ(original->text, "%1");
    // TextEvent keeps the level it is given and stores the text as the entry's one string.
    EventEntry entry = TextEvent("Cannot open file X", platform::kEventLogWarningType);
    EXPECT_EQ(entry.id, 0u);
    EXPECT_EQ(entry.type, platform::kEventLogWarningType);
    EXPECT_EQ(entry.Text(), "Cannot open file X");
}

TEST(EventMessages, InsertsAreFilledAsFormatMessageFillsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> strings;
        const char* shown;
    };
    // In order, the cases show that numbered inserts may be used in any order, "%%" yields one
    // "%", "%0" ends the text, a "%2" inside an inserted string is not expanded again, an insert
    // without a string stays as written, two digits form one number (%11 is the eleventh string),
    // and a "%" followed by a blank is kept.
    const Case cases[] = {
        {"port %1 (process %2)", {"7001", "12"}, "port 7001 (process 12)"},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"100%% done", {}, "100% done"},
        {"ends here%0 not shown", {}, "ends here"},
        {"%1", {"a %2 in a string stays"}, "a %2 in a string stays"},
        {"missing %3", {"a"}, "missing %3"},
        {"%11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "eleven"}, "eleven"},
        {"a % alone", {}, "a % alone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatEventText(c.text, c.strings), c.shown) << c.text;
    }
}

// Each event beyond the original ones: its identifier, its level, its values
// as strings, and the text Event Viewer shows.
TEST(EventMessages, EachEventHasItsIdentifierLevelAndStrings) {
    // Each case keeps the built entry next to what it must hold, so the builder and the message
    // table are checked together.
    struct Case {
        EventEntry entry;
        platform::Dword id;
        platform::Word type;
        std::vector<std::string> strings;
        const char* shown;
    };
    const std::string folder = "C:\\Program Files\\Palvex";
    // The levels follow the identifiers here: 1, 2 and 401 are information, 300 to 303 warnings,
    // 400, 410 and 411 errors. MayBeChangedEvent receives the identifiers "BU" and "WD" and stores
    // them already written out as "Users (owner), Everyone".
    const Case cases[] = {
        {LockFailedEvent(folder, "Access denied"),
         300,
         platform::kEventLogWarningType,
         {folder, "Access denied"},
         "The program folder C:\\Program Files\\Palvex could not be locked: Access denied"},
        {RootNotLockedEvent("C:\\"),
         301,
         platform::kEventLogWarningType,
         {"C:\\"},
         "The program folder C:\\ is a drive's root and was not locked"},
        {CheckFailedEvent(folder, "Access denied"),
         302,
         platform::kEventLogWarningType,
         {folder, "Access denied"},
         "The program folder C:\\Program Files\\Palvex could not be checked: Access denied"},
        {MayBeChangedEvent(folder, {"BU", "WD"}, true),
         303,
         platform::kEventLogWarningType,
         {folder, "Users (owner), Everyone"},
         "The program folder C:\\Program Files\\Palvex may be changed by Users "
         "(owner), Everyone"},
        {TableEvent(kEventServiceAtWork,
                    {"1.0.0", "C:\\users\\Public\\PalvexProManager\\", "1", "0", "60", "10"}),
         1,
         platform::kEventLogInformationType,
         {"1.0.0", "C:\\users\\Public\\PalvexProManager\\", "1", "0", "60", "10"},
         "The service (version 1.0.0) is at work with the shared folder "
         "C:\\users\\Public\\PalvexProManager\\; settings: [Email] Enable=1, [Kernels] "
         "Restart=0, [Kernels] HangSeconds=60, [Kernels] CloseSeconds=10"},
        {TableEvent(kEventServiceStopped, {"1.0.0"}),
         2,
         platform::kEventLogInformationType,
         {"1.0.0"},
         "The service (version 1.0.0) stopped; the kernels it started run on"},
        {TableEvent(kEventFailureRepeated, {"Cannot open file X", "3600"}),
         400,
         platform::kEventLogErrorType,
         {"Cannot open file X", "3600"},
         "Cannot open file X (repeated 3600 times in the last hour)"},
        {TableEvent(kEventFailureEnded, {"Cannot open file X", "86400"}),
         401,
         platform::kEventLogInformationType,
         {"Cannot open file X", "86400"},
         "Cannot open file X (ended after 86400 ticks)"},
        {TableEvent(kEventSharedFolderRefused,
                    {"C:\\users\\Public\\PalvexProManager\\", "Access denied (error 5)"}),
         410,
         platform::kEventLogErrorType,
         {"C:\\users\\Public\\PalvexProManager\\", "Access denied (error 5)"},
         "The shared folder C:\\users\\Public\\PalvexProManager\\ cannot be used: Access "
         "denied (error 5); nothing is done in it"},
        {TableEvent(kEventTickOutOfMemory, {}),
         411,
         platform::kEventLogErrorType,
         {},
         "A tick ran out of memory and ended; the next tick starts afresh"},
    };
    // Text() formats the table text with the strings, so a wrong table text fails here even when
    // the identifier and strings match.
    for (const Case& c : cases) {
        EXPECT_EQ(c.entry.id, c.id) << c.shown;
        EXPECT_EQ(c.entry.type, c.type) << c.shown;
        EXPECT_EQ(c.entry.strings, c.strings) << c.shown;
        EXPECT_EQ(c.entry.Text(), c.shown);
    }
}

// The writer hands every string to the one report, in order, with the entry's identifier
// and level.
TEST(EventMessages, TheWriterPassesEveryStringToOneReport) {
    // The model platform records every report written to its event log, with source, identifier,
    // type, category and strings.
    model::ModelWindows windows;
    {
        // The inner scope destroys the writer before the checks, so OpenSources() can show that
        // its source was released.
        TEventLogger writer(windows.platform(), "PalvexProManagerService");
        // This event has four inserts; the second holds a quoted command line that must arrive
        // unchanged as a single string.
        writer.WriteEntry(
            TableEvent(kEventKernelRestartFailed, {"7001", "\"C:\\P\\DEVEVODIREdi.exe\" 7001",
                                                   "File not found (error 2)", "8"}));
    }
    auto events = windows.eventLog.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "PalvexProManagerService");
    EXPECT_EQ(events[0].eventId, 105u);
    EXPECT_EQ(events[0].type, platform::kEventLogErrorType);
    // The entry carries no category, so the report passes 0.
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].strings,
              (std::vector<std::string>{"7001", "\"C:\\P\\DEVEVODIREdi.exe\" 7001",
                                        "File not found (error 2)", "8"}));
    // No source is left open once the writer is gone.
    EXPECT_EQ(windows.eventLog.OpenSources(), 0u);
}

} // namespace
} // namespace palvex::service
