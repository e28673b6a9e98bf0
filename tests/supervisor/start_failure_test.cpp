// Starts that fail: every kernel or notifier that cannot be started is one
// error event under the service's name with its command line and the
// system's reason; the other ports still start, paced as before.
#include <gtest/gtest.h>

#include "event_text.h"

#include <functional>

#include "supervisor_fixture.h"

namespace palvex::supervisor::testing {
namespace {

using platform::Dword;

// What the event log shows of an event: its source, type and one text.
struct Seen {
    std::string source;
    platform::Word type;
    std::string text;
    bool operator==(const Seen& other) const {
        return source == other.source && type == other.type && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.source << " type " << seen.type << ": " << seen.text;
}

std::vector<Seen> EventsOf(const Machine& machine) {
    std::vector<Seen> seen;
    for (const auto& event : machine.model().eventLog.Events()) {
        seen.push_back(Seen{event.source, event.type, ShownEventText(event)});
    }
    return seen;
}

Seen StartFailed(const std::string& port, const std::string& reason) {
    return Seen{"PalvexProManagerService", platform::kEventLogErrorType,
                "Kernel for port " + port + " could not be started with " + Machine::Kernel(port) +
                    ": " + reason};
}

// The three ways kernels are started from the list.
struct Trigger {
    const char* name;
    std::uint8_t command; // 0: the third tick
};
constexpr Trigger kTriggers[] = {{"third tick", 0}, {"command 2", 2}, {"command 3", 3}};

// Gets the machine to just before `trigger` starts kernels from `list`.
void Prepare(Machine& machine, const Trigger& trigger, const std::string& list) {
    machine.Ticks(trigger.command == 0 ? 2 : 3);
    machine.Put("GroupList.txt", list);
    if (trigger.command != 0) {
        machine.PostCommand(trigger.command);
    }
}

TEST(StartFailure, AKernelThatCannotStartIsOneEventAndTheOtherPortsStillStart) {
    for (const Trigger& trigger : kTriggers) {
        SCOPED_TRACE(trigger.name);
        Machine machine;
        Prepare(machine, trigger, "7001\r\n7002\r\n7003\r\n");
        machine.model().processes.FailStartsOf(Machine::Kernel("7002"),
                                               platform::kErrorAccessDenied);
        std::size_t sleeps = machine.model().threads.Sleeps().size();

        machine.Tick();

        EXPECT_EQ(machine.Started(),
                  (std::vector<std::string>{Machine::Kernel("7001"), Machine::Kernel("7002"),
                                            Machine::Kernel("7003")}));
        EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 2u);
        EXPECT_EQ(machine.model().threads.Sleeps().size() - sleeps, 3u);
        EXPECT_EQ(EventsOf(machine),
                  std::vector<Seen>{StartFailed("7002", "Access denied (error 5)")});
    }
}

// The kernel's program is missing from the program folder: each listed port
// says so, in list order, and each is still tried after the usual pause.
TEST(StartFailure, AMissingKernelProgramIsOneEventPerListedPort) {
    Machine machine;
    Prepare(machine, kTriggers[1], "7001\r\n7002\r\n7003\r\n");
    machine.model().processes.FailStarts(platform::kErrorFileNotFound);
    std::uint64_t before = machine.model().threads.Now();

    machine.Tick();

    EXPECT_EQ(EventsOf(machine),
              (std::vector<Seen>{StartFailed("7001", "File not found (error 2)"),
                                 StartFailed("7002", "File not found (error 2)"),
                                 StartFailed("7003", "File not found (error 2)")}));
    EXPECT_EQ(machine.model().threads.Now() - before, 1500u);
    EXPECT_EQ(machine.RunningNamed("DEVEVODIREdi.exe"), 0u);
    EXPECT_TRUE(machine.service().Kernels().Kernels().empty());
    EXPECT_FALSE(machine.Get("Cmdbuffer.Dat").has_value());

    // Nothing is retried on its own: the next start is the next command's.
    machine.model().threads.Advance(10000);
    machine.Ticks(3);
    EXPECT_EQ(machine.model().eventLog.Events().size(), 3u);
}

// The notifier started by the event watcher ("1") and by command 4 ("0"):
// a failed start is one event, and it is not tried again until the next
// reason to start it.
TEST(StartFailure, ANotifierThatCannotStartIsOneEvent) {
    struct Case {
        const char* name;
        const char* argument;
        std::function<void(Machine&)> start;
    };
    const Case cases[] = {
        {"last line changed", "1",
         [](Machine& m) {
             m.Put("LastEvent.Txt", "event 1\r\n");
             m.Tick();
         }},
        {"command 4", "0",
         [](Machine& m) {
             m.PostCommand(4);
             m.Tick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.Ticks(3);
        machine.Put("PalvexManager.ini", "[Email]\r\nEnable=1\r\n");
        machine.PostCommand(5);
        machine.Tick();
        ASSERT_EQ(machine.service().MailEnabled(), 1);
        machine.model().processes.FailStartsOf(Machine::Notifier(c.argument),
                                               platform::kErrorPathNotFound);

        c.start(machine);
        machine.Ticks(2);

        EXPECT_EQ(machine.Started(), std::vector<std::string>{Machine::Notifier(c.argument)});
        Seen failed{"PalvexProManagerService", platform::kEventLogErrorType,
                    "Notifier could not be started with " + Machine::Notifier(c.argument) +
                        ": Path not found (error 3)"};
        EXPECT_EQ(EventsOf(machine), std::vector<Seen>{failed});
    }
}

} // namespace
} // namespace palvex::supervisor::testing
