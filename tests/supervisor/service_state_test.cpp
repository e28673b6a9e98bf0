/*
 * Checks the pure helpers behind the service's state record: turning 100-ns file-time counts into
 * UTC text and Unix seconds, comparing whole records field by field, and naming run states and
 * command numbers.
 */
#include "supervisor/service_state.h"

#include <gtest/gtest.h>

namespace palvex::supervisor {
namespace {

// File times count 100-ns ticks, so one second is ten million of them.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;

TEST(ServiceState, TimesReadAsUtcTextAndUnixSeconds) {
    struct Case {
        std::uint64_t fileTime;
        const char* text;
        std::int64_t seconds;
    };
    // A count of zero gives empty text but 0 seconds. Seconds round down: the extra 9999999 ticks
    // are dropped, and a count of 1 gives -11644473600 rather than -11644473599.
    const Case cases[] = {
        {0, "", 0},
        {kUnixEpoch, "1970-01-01T00:00:00Z", 0},
        {kUnixEpoch + 951782400 * kTicksPerSecond, "2000-02-29T00:00:00Z", 951782400},
        {kUnixEpoch + 1797139548 * kTicksPerSecond + 9999999, "2026-12-13T05:25:48Z", 1797139548},
        {kUnixEpoch - kTicksPerSecond, "1969-12-31T23:59:59Z", -1},
        {1, "1601-01-01T00:00:00Z", -11644473600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsoUtcText(c.fileTime), c.text);
        EXPECT_EQ(UnixSeconds(c.fileTime), c.seconds);
    }
}

// Each change touches a different kind of field: a nested kernel field, a field inside an optional
// command, a map entry, and an optional that was empty. Any one of them alone must break equality.
TEST(ServiceState, AnyChangedValueMakesTheRecordDiffer) {
    ServiceState base;
    base.kernels.push_back(KernelState{});
    base.kernels[0].port = 7001;
    base.running = CommandState{2, CommandName(2), 5, 0, ""};
    ServiceState same = base;
    EXPECT_EQ(base, same);

    ServiceState changed = base;
    changed.kernels[0].lastExitCode = 0;
    EXPECT_NE(base, changed);
    changed = base;
    changed.running->finishedAt = 6;
    EXPECT_NE(base, changed);
    changed = base;
    changed.commandsTotal["restart-kernels"] = 1;
    EXPECT_NE(base, changed);
    changed = base;
    changed.lastTickFailure = TickFailureState{"Out of memory", 7};
    EXPECT_NE(base, changed);
}

TEST(ServiceState, NamesOfStatesAndCommands) {
    EXPECT_STREQ(KernelRunStateName(KernelRunState::kRestartPending), "restart pending");
    EXPECT_STREQ(KernelRunStateName(KernelRunState::kHung), "hung");
    EXPECT_STREQ(CommandName(3), "clean-data");
    EXPECT_STREQ(CommandName(5), "reload-settings");
    // Numbers outside the known commands, below and above, both fall back to "unknown".
    EXPECT_STREQ(CommandName(0), "unknown");
    EXPECT_STREQ(CommandName(9), "unknown");
}

} // namespace
} // namespace palvex::supervisor
