// The operator's command lines: what each asks for, and the message for each
// one that is wrong.
#include <gtest/gtest.h>

#include "ctl/ctl_request.h"

namespace palvex::ctl {
namespace {

// Verbs and options match regardless of case. A command is given by number 1 to 5 or by name, and
// options may come before or after it. --force takes no value, so in the sixth case "5" is the
// command and --WAIT carries 86400.
TEST(CtlRequest, CommandsByNumberOrNameWithTheirOptionsInAnyOrder) {
    struct Case {
        std::vector<std::string> arguments;
        std::uint8_t command;
        bool force;
        std::optional<std::uint32_t> wait;
    };
    const Case cases[] = {
        {{"command", "1"}, 1, false, std::nullopt},
        {{"command", "stop-kernels"}, 1, false, std::nullopt},
        {{"COMMAND", "Restart-Kernels"}, 2, false, std::nullopt},
        {{"command", "clean-data", "--force"}, 3, true, std::nullopt},
        {{"command", "--wait", "30", "restart-notifier"}, 4, false, 30},
        {{"command", "--force", "5", "--WAIT", "86400"}, 5, true, 86400},
        {{"command", "reload-settings", "--wait", "1"}, 5, false, 1},
    };
    for (const Case& c : cases) {
        ParsedRequest parsed = ParseRequest(c.arguments);
        // The parse error is streamed so that a failing case shows why it failed.
        ASSERT_TRUE(parsed.request.has_value()) << c.arguments[1] << ": " << parsed.error;
        EXPECT_EQ(parsed.request->kind, Request::kCommand);
        EXPECT_EQ(parsed.request->command, c.command) << c.arguments[1];
        EXPECT_EQ(parsed.request->force, c.force) << c.arguments[1];
        EXPECT_EQ(parsed.request->waitSeconds, c.wait) << c.arguments[1];
    }
    EXPECT_EQ(ParseRequest({"status"}).request->kind, Request::kStatus);
    EXPECT_EQ(ParseRequest({"help"}).request->kind, Request::kHelp);
    // "/?" asks for help just as "help" does.
    EXPECT_EQ(ParseRequest({"/?"}).request->kind, Request::kHelp);
}

TEST(CtlRequest, EveryWrongCommandLineSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Each message must match exactly. Duplicate options are caught regardless of case, as with
    // --json and --JSON. Command numbers must be 1 to 5 with no leading zero, so "02" is refused.
    // --wait and --timeout take only whole seconds from 1 to 86400, so "1.5", "-5" and "86401"
    // fail alike.
    const Case cases[] = {
        {{}, "no action given"},
        {{"stats"}, "unknown action \"stats\""},
        {{"status", "now"}, "status takes only --json, but was given \"now\""},
        {{"status", "--json", "--JSON"}, "--json given twice"},
        {{"check", "all"}, "check takes no arguments, but was given \"all\""},
        {{"stop", "--wait", "5"}, "stop takes only --timeout SECONDS, but was given \"--wait\""},
        {{"pause", "--timeout"}, "--timeout needs a number of seconds"},
        {{"start", "--timeout", "0"}, "--timeout needs whole seconds from 1 to 86400, not \"0\""},
        {{"continue", "--timeout", "5", "--timeout", "6"}, "--timeout given twice"},
        {{"command"}, "command needs the command to give (1 to 5 or its name)"},
        {{"command", "6"},
         "unknown command \"6\"; use 1 to 5 or stop-kernels, restart-kernels, clean-data, "
         "restart-notifier, reload-settings"},
        {{"command", "0"},
         "unknown command \"0\"; use 1 to 5 or stop-kernels, restart-kernels, clean-data, "
         "restart-notifier, reload-settings"},
        {{"command", "02"},
         "unknown command \"02\"; use 1 to 5 or stop-kernels, restart-kernels, clean-data, "
         "restart-notifier, reload-settings"},
        {{"command", "1", "2"}, "only one command can be given, but \"2\" follows the first"},
        {{"command", "1", "--wait"}, "--wait needs a number of seconds"},
        {{"command", "1", "--wait", "0"}, "--wait needs whole seconds from 1 to 86400, not \"0\""},
        {{"command", "1", "--wait", "1.5"},
         "--wait needs whole seconds from 1 to 86400, not \"1.5\""},
        {{"command", "1", "--wait", "86401"},
         "--wait needs whole seconds from 1 to 86400, not \"86401\""},
        {{"command", "1", "--wait", "-5"},
         "--wait needs whole seconds from 1 to 86400, not \"-5\""},
        {{"command", "1", "--wait", "5", "--wait", "6"}, "--wait given twice"},
        {{"command", "1", "--force", "--force"}, "--force given twice"},
        {{"command", "1", "--quiet"}, "unknown option \"--quiet\""},
        {{"help", "me"}, "help takes no arguments"},
    };
    for (const Case& c : cases) {
        ParsedRequest parsed = ParseRequest(c.arguments);
        // The expected message is streamed to name the case that failed.
        EXPECT_FALSE(parsed.request.has_value()) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(CtlRequest, TheServiceVerbsStatusJsonAndCheck) {
    struct Case {
        std::vector<std::string> arguments;
        ServiceAction action;
        std::uint32_t timeout;
    };
    // Without --timeout the request carries kDefaultServiceTimeout, and 86400 is the largest value
    // accepted.
    const Case cases[] = {
        {{"start"}, ServiceAction::kStart, kDefaultServiceTimeout},
        {{"STOP", "--timeout", "5"}, ServiceAction::kStop, 5},
        {{"pause", "--Timeout", "86400"}, ServiceAction::kPause, 86400},
        {{"continue"}, ServiceAction::kContinue, kDefaultServiceTimeout},
    };
    for (const Case& c : cases) {
        ParsedRequest parsed = ParseRequest(c.arguments);
        ASSERT_TRUE(parsed.request.has_value()) << c.arguments[0] << ": " << parsed.error;
        EXPECT_EQ(parsed.request->kind, Request::kService);
        EXPECT_EQ(parsed.request->action, c.action) << c.arguments[0];
        EXPECT_EQ(parsed.request->timeoutSeconds, c.timeout) << c.arguments[0];
    }
    // json is false unless --json is given, in any case.
    EXPECT_FALSE(ParseRequest({"status"}).request->json);
    EXPECT_TRUE(ParseRequest({"status", "--JSON"}).request->json);
    EXPECT_EQ(ParseRequest({"check"}).request->kind, Request::kCheck);
}

TEST(CtlRequest, CommandNames) {
    // Codes outside 1 to 5 give an empty name rather than failing.
    EXPECT_EQ(CommandName(1), "stop-kernels");
    EXPECT_EQ(CommandName(5), "reload-settings");
    EXPECT_EQ(CommandName(0), "");
    EXPECT_EQ(CommandName(6), "");
}

} // namespace
} // namespace palvex::ctl
