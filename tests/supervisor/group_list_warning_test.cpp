// The warning about lines of "GroupList.txt" that do not mean what they
// seem: one event per load that starts kernels, naming each such line and
// what it does, none for a list of plain ports, and the kernels still started
// exactly as the list says.
#include <gtest/gtest.h>

#include "event_text.h"

#include <string>
#include <vector>

#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

constexpr const char* kHeading =
    "GroupList.txt has lines that do not mean what they seem; the kernels start as listed:";

// Builds the text of one expected warning: the heading, then each entry after a CRLF, with no line
// break at the end; entries {"a", "b"} give heading + "\r\na\r\nb".
std::string WarningOf(const std::vector<std::string>& entries) {
    std::string text = kHeading;
    for (const std::string& entry : entries) {
        text += "\r\n" + entry;
    }
    return text;
}

// The texts of the warning events written so far.
std::vector<std::string> Warnings(const Machine& machine) {
    // Keeps only warning-type events, in the order the log holds them, and turns each into its
    // shown text; information events are skipped.
    std::vector<std::string> texts;
    for (const auto& event : machine.model().eventLog.Events()) {
        if (event.type == platform::kEventLogWarningType) {
            texts.push_back(ShownEventText(event));
        }
    }
    return texts;
}

// Command 2 with `list` on a machine past its start-up; the warnings it gave.
std::vector<std::string> WarningsOfCommandTwo(const std::string& list) {
    // A fresh machine for each call keeps warnings caused by earlier lists out of the result.
    Machine machine;
    // Three ticks carry the machine past its start-up, so the list written next is loaded only
    // because of command 2.
    machine.Ticks(3);
    machine.Put("GroupList.txt", list);
    machine.PostCommand(2);
    machine.Tick();
    // The mailbox file being gone shows the command was taken on this tick.
    EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());
    // Counting all events against the warnings asserts that command 2 wrote no event other than
    // warnings.
    EXPECT_EQ(machine.model().eventLog.Events().size(), Warnings(machine).size())
        << "a warning is the only event";
    return Warnings(machine);
}

// Each case pairs one list with the entries its single warning must name; an entry quotes the line
// as it stands, with a tab shown as "?" and a trailing space kept. An empty line between ports
// counts as not a number, and a line that is both above 65535 and a repeat gets both phrases
// joined by "; ". A repeat always points back to the first line with that port.
TEST(GroupListWarning, EachSurprisingLineIsNamedWithWhatItDoes) {
    // These two consequence phrases are shared by most cases below, so the expected texts are
    // built from them rather than written out each time.
    constexpr const char* k7000 = "not a port number, so its kernel starts on port 7000";
    constexpr const char* kNone = "zero or negative, so no kernel starts";
    struct Case {
        std::string list;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"7001\r\nabc\r\n", {"line 2 \"abc\": " + std::string(k7000)}},
        {"99999999999\r\n", {"line 1 \"99999999999\": " + std::string(k7000)}},
        {"2147483648\r\n", {"line 1 \"2147483648\": " + std::string(k7000)}},
        {"7001 \r\n", {"line 1 \"7001 \": " + std::string(k7000)}},
        {"7001\r\n\r\n7002\r\n", {"line 2 \"\": " + std::string(k7000)}},
        {"\t7001\r\n", {"line 1 \"?7001\": " + std::string(k7000)}},
        {"0\r\n", {"line 1 \"0\": " + std::string(kNone)}},
        {"-7001\r\n", {"line 1 \"-7001\": " + std::string(kNone)}},
        {"$FFFFFFFF\r\n", {"line 1 \"$FFFFFFFF\": " + std::string(kNone)}},
        {"0\r\n0\r\n",
         {"line 1 \"0\": " + std::string(kNone), "line 2 \"0\": " + std::string(kNone)}},
        {"65536\r\n",
         {"line 1 \"65536\": port 65536 is above 65535, so its kernel starts on a port that "
          "cannot exist"}},
        {"70000\r\n",
         {"line 1 \"70000\": port 70000 is above 65535, so its kernel starts on a port that "
          "cannot exist"}},
        {"7001\r\n7002\r\n7001\r\n7001\r\n",
         {"line 3 \"7001\": port 7001 is listed already on line 1, so another kernel starts on it",
          "line 4 \"7001\": port 7001 is listed already on line 1, so another kernel starts on "
          "it"}},
        {"7001\r\n0x1B59\r\n",
         {"line 2 \"0x1B59\": port 7001 is listed already on line 1, so another kernel starts on "
          "it"}},
        {"7000\r\nabc\r\n",
         {"line 2 \"abc\": " + std::string(k7000) +
          "; port 7000 is listed already on line 1, so another kernel starts on it"}},
        {"70000\r\n70000\r\n",
         {"line 1 \"70000\": port 70000 is above 65535, so its kernel starts on a port that "
          "cannot exist",
          "line 2 \"70000\": port 70000 is above 65535, so its kernel starts on a port that "
          "cannot exist; port 70000 is listed already on line 1, so another kernel starts on "
          "it"}},
    };
    // A list must give exactly one warning, and its text must equal WarningOf the case's entries;
    // the list is printed on failure so the failing case can be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(WarningsOfCommandTwo(c.list), std::vector<std::string>{WarningOf(c.entries)})
            << "list \"" << c.list << "\"";
    }
}

// Leading space, a plus sign, the bounds 1 and 65535, a last line without CRLF and an empty list
// are all taken as plain.
TEST(GroupListWarning, AListOfPlainPortsGivesNone) {
    for (const char* list : {"7001\r\n", "7001\r\n7002\r\n7128", " 7001\r\n+7002\r\n", "1\r\n65535",
                             "\xEF\xBB\xBF"
                             "7001\r\n",
                             ""}) {
        EXPECT_TRUE(WarningsOfCommandTwo(list).empty()) << "list \"" << list << "\"";
    }
}

// Whatever loads the list to start kernels warns the same, and still starts
// exactly what the list says.
TEST(GroupListWarning, EveryStartFromTheListWarnsAndStartsAsListed) {
    // Mixes one line of each surprising kind after a plain first line, so a single warning must
    // carry four entries.
    const std::string list = "7001\r\nabc\r\n0\r\n70000\r\n7001\r\n";
    const std::string expected =
        WarningOf({"line 2 \"abc\": not a port number, so its kernel starts on port 7000",
                   "line 3 \"0\": zero or negative, so no kernel starts",
                   "line 4 \"70000\": port 70000 is above 65535, so its kernel starts on a port "
                   "that cannot exist",
                   "line 5 \"7001\": port 7001 is listed already on line 1, so another kernel "
                   "starts on it"});
    // 0 stands for the third tick after start-up, which loads the list with no command; 2 and 3
    // are commands that load it.
    for (std::uint8_t command : {0, 2, 3}) {
        SCOPED_TRACE(command == 0 ? std::string("third tick")
                                  : "command " + std::to_string(command));
        Machine machine;
        // Two ticks make the next one the third; with a command, three ticks first pass start-up,
        // so only the command loads the list.
        machine.Ticks(command == 0 ? 2 : 3);
        machine.Put("GroupList.txt", list);
        if (command != 0) {
            machine.PostCommand(command);
        }
        // Sleeps are counted before the tick so only those taken during this tick's load are
        // compared.
        std::size_t sleeps = machine.model().threads.Sleeps().size();

        machine.Tick();

        EXPECT_EQ(Warnings(machine), std::vector<std::string>{expected});
        // Kernels start in list order: "abc" still starts one on 7000, "0" starts none, "70000" is
        // passed as written, and the repeated 7001 starts a second kernel.
        EXPECT_EQ(machine.Started(),
                  (std::vector<std::string>{Machine::Kernel("7001"), Machine::Kernel("7000"),
                                            Machine::Kernel("70000"), Machine::Kernel("7001")}));
        // Each of the three ways of loading must take the same five sleeps during the tick.
        EXPECT_EQ(machine.model().threads.Sleeps().size() - sleeps, 5u);
    }
}

// An empty list ends every kernel: said when kernels ran (the service's own
// or any other process of the kernel's name), not when none did.
TEST(GroupListWarning, AnEmptyListWhileKernelsRunSaysEveryKernelEnds) {
    const std::string expected = "GroupList.txt lists no port: every kernel ends and none starts";
    // kHeld keeps the kernel the service started, kForeign adds a process of the kernel's name
    // that the service did not start, and kPendingRestart leaves an ended kernel waiting for its
    // restart.
    enum class Before { kNone, kHeld, kForeign, kPendingRestart };
    struct Case {
        const char* name;
        std::uint8_t command;
        Before before;
        bool warned;
    };
    // warned is true exactly where a process of the kernel's name existed or a restart was pending
    // when the empty list was loaded.
    const Case cases[] = {
        {"third tick, no kernel", 0, Before::kNone, false},
        {"third tick, kernel of an earlier run", 0, Before::kForeign, true},
        {"command 2, no kernel", 2, Before::kNone, false},
        {"command 2, kernel held", 2, Before::kHeld, true},
        {"command 2, kernel of another program", 2, Before::kForeign, true},
        {"command 2, restart pending", 2, Before::kPendingRestart, true},
        {"command 3, kernel held", 3, Before::kHeld, true},
        {"command 3, no kernel", 3, Before::kNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // One tick, then the list and Restart=1, then one more tick for the third-tick case or two
        // more for the command cases; in the latter, the third tick starts port 7001's kernel.
        machine.Tick();
        machine.Put("GroupList.txt", "7001\r\n");
        machine.Put("PalvexManager.ini", "[Kernels]\r\nRestart=1\r\n");
        machine.Ticks(c.command == 0 ? 1 : 2);
        // Unless the kernel is to be held, command 1 ends it, so the empty list meets no kernel of
        // the service's own.
        if (c.command != 0 && c.before != Before::kHeld) {
            // Command 1 ends the kernel the third tick started.
            machine.PostCommand(1);
            machine.Tick();
        }
        if (c.before == Before::kForeign) {
            machine.model().processes.AddProcess("DEVEVODIREdi.exe");
        }
        // Command 2 reloads the list; then the kernel's process is ended with code 1. The next
        // tick sees it ended and, with Restart=1, leaves a restart pending rather than starting
        // one, so no process runs.
        if (c.before == Before::kPendingRestart) {
            machine.PostCommand(2);
            machine.Tick();
            machine.model().processes.EndProcess(
                machine.service().Kernels().Kernels().at(0).processId, 1);
            machine.Tick();
            ASSERT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 0u);
        }
        // Warnings from the earlier steps are counted so that only the empty list's tick is
        // compared.
        std::size_t before = Warnings(machine).size();
        machine.Put("GroupList.txt", "");
        if (c.command != 0) {
            machine.PostCommand(c.command);
        }

        machine.Tick();

        std::vector<std::string> warnings = Warnings(machine);
        EXPECT_EQ(
            std::vector<std::string>(warnings.begin() + static_cast<long>(before), warnings.end()),
            c.warned ? std::vector<std::string>{expected} : std::vector<std::string>{});
        // Whatever ran before, no process of the kernel's name is left, including the one the
        // service did not start.
        EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 0u);
    }
}

// The list is any local user's input: the warning shows the start of each
// line only and names a bounded number of lines, counting the rest.
TEST(GroupListWarning, TheWarningStaysBoundedWhateverTheList) {
    std::string list(100000, 'a');
    list += "\r\n";
    for (int i = 0; i < 250; ++i) {
        list += "7001\r\n";
    }
    std::vector<std::string> warnings = WarningsOfCommandTwo(list);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string& text = warnings[0];
    EXPECT_LT(text.size(), 16000u);
    EXPECT_NE(text.find("\r\nline 1 \"" + std::string(40, 'a') +
                        "...\": not a port number, so its kernel starts on port 7000\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nline 101 \"7001\": port 7001 is listed already on line 2"),
              std::string::npos);
    EXPECT_EQ(text.find("\r\nline 102 "), std::string::npos);
    // 250 surprising lines less the 100 named gives the 150 counted at the end.
    const std::string end = "\r\nand 150 more lines like these";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

} // namespace
} // namespace palvex::supervisor::testing
