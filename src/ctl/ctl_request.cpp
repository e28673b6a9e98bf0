/*
 * Turns palvexctl's arguments into one Request or an error text. The first argument, compared
 * without case, picks the action; each action then accepts only its own options, each at most
 * once, and rejects anything else with a message that names the argument. Commands are known by
 * the digits 1 to 5 or by their names, in kCommandNames order, and seconds must be plain decimal
 * digits from 1 to kLongestWait. CommandName and ServiceActionName give the texts back for
 * messages and for matching.
 */
#include "ctl/ctl_request.h"

#include <cctype>

namespace palvex::ctl {
namespace {

// Index i holds command i + 1; CommandOf, CommandName and the usage text all depend on this order.
const char* const kCommandNames[] = {"stop-kernels", "restart-kernels", "clean-data",
                                     "restart-notifier", "reload-settings"};

std::string Lower(std::string text) {
    for (char& c : text) {
        // Each byte goes through unsigned char, since passing a negative char to tolower is
        // undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::optional<std::uint8_t> CommandOf(const std::string& word) {
    // A single digit from 1 to 5 is the command itself; "0", "6" or "05" fall through to the names
    // and are refused.
    if (word.size() == 1 && word[0] >= '1' && word[0] <= '5') {
        return static_cast<std::uint8_t>(word[0] - '0');
    }
    // Names match without case, so "Clean-Data" gives 3.
    for (std::uint8_t i = 0; i < 5; ++i) {
        if (Lower(word) == kCommandNames[i]) {
            return static_cast<std::uint8_t>(i + 1);
        }
    }
    return std::nullopt;
}

// Whole seconds, decimal digits only, 1 to kLongestWait.
std::optional<std::uint32_t> SecondsOf(const std::string& text) {
    // At most six digits keeps the value below a million, so the sum cannot overflow before the
    // range test. Leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // A value of 0 and anything over kLongestWait are refused, so "0" and "000" both fail.
    if (value == 0 || value > kLongestWait) {
        return std::nullopt;
    }
    return value;
}

ParsedRequest Error(std::string text) {
    return ParsedRequest{std::nullopt, std::move(text)};
}

} // namespace

// A code outside 1 to 5 gives an empty name rather than reading past the table.
std::string CommandName(std::uint8_t command) {
    return command >= 1 && command <= 5 ? kCommandNames[command - 1] : std::string();
}

ParsedRequest ParseRequest(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return Error("no action given");
    }
    std::string action = Lower(arguments[0]);
    // The help words match without case, and help is returned as a default-constructed Request;
    // any extra argument is an error.
    if (action == "help" || action == "--help" || action == "-h" || action == "/?") {
        if (arguments.size() > 1) {
            return Error("help takes no arguments");
        }
        return ParsedRequest{Request{}, std::string()};
    }
    if (action == "status") {
        Request request;
        request.kind = Request::kStatus;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            // Only --json is accepted, and only once, so "status --json --json" fails as given
            // twice.
            if (Lower(arguments[i]) != "--json") {
                return Error("status takes only --json, but was given \"" + arguments[i] + "\"");
            }
            if (request.json) {
                return Error("--json given twice");
            }
            request.json = true;
        }
        return ParsedRequest{request, std::string()};
    }
    if (action == "check") {
        if (arguments.size() > 1) {
            return Error("check takes no arguments, but was given \"" + arguments[1] + "\"");
        }
        Request request;
        request.kind = Request::kCheck;
        return ParsedRequest{request, std::string()};
    }
    // The action is matched against each service action's name, so the accepted words are exactly
    // the texts from ServiceActionName.
    for (ServiceAction each : {ServiceAction::kStart, ServiceAction::kStop, ServiceAction::kPause,
                               ServiceAction::kContinue}) {
        if (action != ServiceActionName(each)) {
            continue;
        }
        Request request;
        request.kind = Request::kService;
        request.action = each;
        bool timed = false;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (Lower(arguments[i]) != "--timeout") {
                return Error(action + " takes only --timeout SECONDS, but was given \"" +
                             arguments[i] + "\"");
            }
            if (timed) {
                return Error("--timeout given twice");
            }
            // --timeout needs a following argument; the loop index then moves past that argument
            // so it is not read as an option.
            if (i + 1 >= arguments.size()) {
                return Error("--timeout needs a number of seconds");
            }
            std::optional<std::uint32_t> seconds = SecondsOf(arguments[++i]);
            if (!seconds) {
                return Error("--timeout needs whole seconds from 1 to " +
                             std::to_string(kLongestWait) + ", not \"" + arguments[i] + "\"");
            }
            request.timeoutSeconds = *seconds;
            timed = true;
        }
        return ParsedRequest{request, std::string()};
    }
    // Any word still unmatched at this point, other than "command", is an unknown action.
    if (action != "command") {
        return Error("unknown action \"" + arguments[0] + "\"");
    }

    Request request;
    request.kind = Request::kCommand;
    bool named = false;
    // Options and the command may come in any order: "command --wait 10 3" and "command 3 --wait
    // 10" both parse to command 3 with a 10 s wait.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string word = Lower(arguments[i]);
        if (word == "--force") {
            if (request.force) {
                return Error("--force given twice");
            }
            request.force = true;
        } else if (word == "--wait") {
            if (request.waitSeconds) {
                return Error("--wait given twice");
            }
            if (i + 1 >= arguments.size()) {
                return Error("--wait needs a number of seconds");
            }
            std::optional<std::uint32_t> seconds = SecondsOf(arguments[++i]);
            if (!seconds) {
                return Error("--wait needs whole seconds from 1 to " +
                             std::to_string(kLongestWait) + ", not \"" + arguments[i] + "\"");
            }
            request.waitSeconds = seconds;
        } else if (word.rfind("--", 0) == 0) {
            return Error("unknown option \"" + arguments[i] + "\"");
        } else if (named) {
            return Error("only one command can be given, but \"" + arguments[i] +
                         "\" follows the first");
        } else {
            std::optional<std::uint8_t> command = CommandOf(arguments[i]);
            if (!command) {
                return Error("unknown command \"" + arguments[i] +
                             "\"; use 1 to 5 or stop-kernels, restart-kernels, clean-data, "
                             "restart-notifier, reload-settings");
            }
            request.command = *command;
            named = true;
        }
    }
    // Options without a command, as in "command --force", are refused.
    if (!named) {
        return Error("command needs the command to give (1 to 5 or its name)");
    }
    return ParsedRequest{request, std::string()};
}

// kContinue, and any value the switch does not list, gives "continue".
const char* ServiceActionName(ServiceAction action) {
    switch (action) {
    case ServiceAction::kStart:
        return "start";
    case ServiceAction::kStop:
        return "stop";
    case ServiceAction::kPause:
        return "pause";
    case ServiceAction::kContinue:
        break;
    }
    return "continue";
}

// The command numbers and names in this text follow the order of kCommandNames.
std::string UsageText() {
    return "usage:\n"
           "  palvexctl status [--json]\n"
           "      the service, its state file (version, settings, the command it runs and\n"
           "      the last one it finished), each listed port's kernel with its restarts,\n"
           "      last exit code and pending restart, a waiting command and the last events;\n"
           "      --json prints the same as one JSON document; exit code 0 when the service\n"
           "      runs and every listed port's kernel runs, 1 otherwise, 2 when nothing can\n"
           "      be read\n"
           "  palvexctl command COMMAND [--force] [--wait SECONDS]\n"
           "      leaves COMMAND for the service: 1 stop-kernels, 2 restart-kernels,\n"
           "      3 clean-data, 4 restart-notifier, 5 reload-settings\n"
           "      --force        replace a command that is still waiting, and write it even\n"
           "                     when the service does not run\n"
           "      --wait SECONDS follow it until the service has finished it (exit code 3\n"
           "                     if not, saying whether it still waits or runs)\n"
           "      exit codes: 0 written (and done), 1 a command is already waiting or it\n"
           "      failed, 2 usage error or no shared folder, 3 not done in time, 4 no\n"
           "      service, 5 the mailbox cannot be written\n"
           "  palvexctl start | stop | pause | continue [--timeout SECONDS]\n"
           "      asks the service control manager, then waits (30 s unless --timeout says\n"
           "      otherwise) until the service is running, stopped, paused, running;\n"
           "      exit codes: 0 reached, 1 refused or the service stopped instead,\n"
           "      2 usage error, 3 not reached in time, 4 not installed\n"
           "  palvexctl check\n"
           "      reads GroupList.txt and PalvexManager.ini as the service does and tells\n"
           "      what it will make of them; exit code 1 when there is a warning\n"
           "  palvexctl help\n";
}

} // namespace palvex::ctl
