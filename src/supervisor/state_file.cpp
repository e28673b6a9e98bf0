/*
 * Turns the service's record into the state file's JSON text and reads that text back into a
 * record. Writing maps a zero time, a zero process id and an absent command or exit code to null,
 * and reading maps null back. Reading goes through small typed field readers that throw
 * StateFileMalformed with the field's path. ParseStateJson catches that and returns nothing with
 * the reason. FileTimeOfIsoUtc parses the time texts that IsoUtcText makes.
 */
#include "supervisor/state_file.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace palvex::supervisor {

namespace {

using nlohmann::json;

constexpr std::uint64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01, the gap between the FILETIME and Unix epochs. With
// kTicksPerSecond, 1970-01-01T00:00:00Z becomes 116444736000000000.
constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;

json Time(std::uint64_t fileTime) {
    // 0 means not known, so it is written as null rather than as a date; TimeField reads null back
    // as 0.
    return fileTime == 0 ? json(nullptr) : json(IsoUtcText(fileTime));
}

json Command(const std::optional<CommandState>& command) {
    if (!command) {
        return nullptr;
    }
    // An empty outcome, as while the command runs, is written as null; TextOrNull reads it back as
    // empty.
    return json{{"code", command->code},
                {"name", command->name},
                {"takenAt", Time(command->takenAt)},
                {"finishedAt", Time(command->finishedAt)},
                {"outcome", command->outcome.empty() ? json(nullptr) : json(command->outcome)}};
}

json Kernel(const KernelState& kernel) {
    // A processId of 0 and a missing exit code are written as null. KernelFrom reads null back as
    // 0 and as no exit code.
    return json{
        {"port", kernel.port},
        {"state", KernelRunStateName(kernel.state)},
        {"processId", kernel.processId == 0 ? json(nullptr) : json(kernel.processId)},
        {"startedAt", Time(kernel.startedAt)},
        {"restarts", kernel.restarts},
        {"lastExitCode", kernel.lastExitCode ? json(*kernel.lastExitCode) : json(nullptr)},
        {"lastExitAt", Time(kernel.lastExitAt)},
        {"restartDelaySeconds", kernel.restartDelaySeconds},
        {"restartDueAt", Time(kernel.restartDueAt)},
    };
}

// Reading: every field must be there with its type. A document that is not the
// service's raises StateFileMalformed with what is wrong, named by its path in the
// document ("kernels[1].restarts is not a whole number"); ParseStateJson turns it into
// nothing.
struct StateFileMalformed {
    std::string what;
};

[[noreturn]] void Malformed(const std::string& what) {
    throw StateFileMalformed{what};
}

const json& Field(const json& object, const char* name, const std::string& where) {
    // A missing member stops reading. `where` is the path prefix, such as "kernels[0].", so the
    // message reads "kernels[0].port is missing".
    auto found = object.find(name);
    if (found == object.end()) {
        Malformed(where + name + " is missing");
    }
    return *found;
}

const json& ObjectField(const json& object, const char* name, const std::string& where) {
    const json& value = Field(object, name, where);
    if (!value.is_object()) {
        Malformed(where + name + " is not an object");
    }
    return value;
}

std::string Text(const json& object, const char* name, const std::string& where) {
    const json& value = Field(object, name, where);
    if (!value.is_string()) {
        Malformed(where + name + " is not a text");
    }
    return value.get<std::string>();
}

// A text, or null read as the empty text.
std::string TextOrNull(const json& object, const char* name, const std::string& where) {
    const json& value = Field(object, name, where);
    if (value.is_null()) {
        return std::string();
    }
    if (!value.is_string()) {
        Malformed(where + name + " is neither a text nor null");
    }
    return value.get<std::string>();
}

// A whole number that `Number` holds; `where` names it.
template <typename Number> Number Whole(const json& value, const std::string& where) {
    using Limits = std::numeric_limits<Number>;
    // Only JSON integers count: 3.0 or "3" fails here.
    if (!value.is_number_integer()) {
        Malformed(where + " is not a whole number");
    }
    // The parser keeps non-negative integers as unsigned, so only the top of the range matters
    // here. For std::uint32_t, 4294967296 is out of range.
    if (value.is_number_unsigned()) {
        std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) {
            Malformed(where + " is out of range");
        }
        return static_cast<Number>(number);
    }
    // The value may lie neither below the type's minimum (0 for unsigned types, so -1 as restarts
    // fails) nor above its maximum. Positive values are compared as unsigned so both 64-bit maxima
    // compare without overflow.
    std::int64_t number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(Limits::min()) ||
        (number > 0 &&
         static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max()))) {
        Malformed(where + " is out of range");
    }
    return static_cast<Number>(number);
}

template <typename Number>
Number WholeField(const json& object, const char* name, const std::string& where) {
    return Whole<Number>(Field(object, name, where), where + name);
}

// A UTC time in whole seconds, or null read as 0.
std::uint64_t TimeField(const json& object, const char* name, const std::string& where) {
    // Null and an empty text both give 0, matching Time, which writes 0 as null.
    std::string text = TextOrNull(object, name, where);
    if (text.empty()) {
        return 0;
    }
    // Anything but the exact shape IsoUtcText makes, such as a time with fractions or an offset,
    // is refused.
    std::optional<std::uint64_t> time = FileTimeOfIsoUtc(text);
    if (!time) {
        Malformed(where + name + " is not a UTC time in whole seconds");
    }
    return *time;
}

std::optional<CommandState> CommandField(const json& object, const char* name,
                                         const std::string& where) {
    const json& value = Field(object, name, where);
    // Null means no command, as Command writes for an absent one.
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        Malformed(where + name + " is neither an object nor null");
    }
    std::string inner = where + name + ".";
    CommandState command;
    command.code = WholeField<std::uint8_t>(value, "code", inner);
    command.name = Text(value, "name", inner);
    command.takenAt = TimeField(value, "takenAt", inner);
    command.finishedAt = TimeField(value, "finishedAt", inner);
    command.outcome = TextOrNull(value, "outcome", inner);
    return command;
}

std::optional<KernelRunState> RunStateNamed(const std::string& name) {
    // Compares against the shown name of each of the five states, so reading accepts exactly the
    // names writing produces.
    for (KernelRunState state :
         {KernelRunState::kRunning, KernelRunState::kRestartPending, KernelRunState::kEnded,
          KernelRunState::kStartFailed, KernelRunState::kHung}) {
        if (name == KernelRunStateName(state)) {
            return state;
        }
    }
    return std::nullopt;
}

KernelState KernelFrom(const json& value, const std::string& where) {
    if (!value.is_object()) {
        Malformed(where + " is not an object");
    }
    std::string inner = where + ".";
    KernelState kernel;
    // Fields are read in a fixed order, so the first wrong one is the one named in the message.
    kernel.port = WholeField<std::int32_t>(value, "port", inner);
    std::optional<KernelRunState> state = RunStateNamed(Text(value, "state", inner));
    if (!state) {
        Malformed(inner + "state is not a kernel's state");
    }
    kernel.state = *state;
    const json& processId = Field(value, "processId", inner);
    kernel.processId =
        processId.is_null() ? 0 : Whole<std::uint32_t>(processId, inner + "processId");
    kernel.startedAt = TimeField(value, "startedAt", inner);
    kernel.restarts = WholeField<std::uint32_t>(value, "restarts", inner);
    const json& exitCode = Field(value, "lastExitCode", inner);
    if (!exitCode.is_null()) {
        kernel.lastExitCode = Whole<std::uint32_t>(exitCode, inner + "lastExitCode");
    }
    kernel.lastExitAt = TimeField(value, "lastExitAt", inner);
    kernel.restartDelaySeconds = WholeField<std::uint32_t>(value, "restartDelaySeconds", inner);
    kernel.restartDueAt = TimeField(value, "restartDueAt", inner);
    return kernel;
}

ServiceState StateFrom(const json& document) {
    if (!document.is_object()) {
        Malformed("the document is not an object");
    }
    ServiceState state;
    // Read as std::int64_t so any integer is taken and then compared, giving "format 2 is not
    // format 1" rather than a range error.
    std::int64_t format = WholeField<std::int64_t>(document, "format", "");
    if (format != kStateFormatVersion) {
        Malformed("format " + std::to_string(format) + " is not format " +
                  std::to_string(kStateFormatVersion));
    }
    state.productVersion = Text(document, "version", "");
    const json& service = ObjectField(document, "service", "");
    state.processId = WholeField<std::uint32_t>(service, "processId", "service.");
    state.startedAt = TimeField(service, "startedAt", "service.");
    state.sharedFolder = Text(document, "sharedFolder", "");
    const json& settings = ObjectField(document, "settings", "");
    state.mailEnabled = WholeField<std::uint8_t>(settings, "mail", "settings.");
    state.restartEnabled = WholeField<std::uint8_t>(settings, "restart", "settings.");
    // A service that wrote no limit did not look for hung kernels.
    state.hangSeconds = settings.contains("hangSeconds")
                            ? WholeField<std::uint32_t>(settings, "hangSeconds", "settings.")
                            : 0;
    // Nor one that wrote no close time ask its kernels to close.
    state.closeSeconds = settings.contains("closeSeconds")
                             ? WholeField<std::uint32_t>(settings, "closeSeconds", "settings.")
                             : 0;
    const json& command = ObjectField(document, "command", "");
    state.running = CommandField(command, "running", "command.");
    state.lastFinished = CommandField(command, "lastFinished", "command.");
    const json& kernels = Field(document, "kernels", "");
    if (!kernels.is_array()) {
        Malformed("kernels is not a list");
    }
    // Each kernel's position becomes part of its path, such as "kernels[2].state", and the list
    // keeps its order.
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        state.kernels.push_back(KernelFrom(kernels[i], "kernels[" + std::to_string(i) + "]"));
    }
    const json& failures = ObjectField(document, "tickFailures", "");
    state.tickFailures = WholeField<std::uint64_t>(failures, "count", "tickFailures.");
    const json& last = Field(failures, "last", "tickFailures.");
    // tickFailures.last must be present, but may be null, meaning no failure has been kept.
    if (!last.is_null()) {
        if (!last.is_object()) {
            Malformed("tickFailures.last is neither an object nor null");
        }
        state.lastTickFailure = TickFailureState{Text(last, "text", "tickFailures.last."),
                                                 TimeField(last, "at", "tickFailures.last.")};
    }
    const json& totals = ObjectField(document, "commandsTotal", "");
    // Every member of commandsTotal is taken as a name with its count; names are not checked, only
    // counts.
    for (const auto& [name, count] : totals.items()) {
        state.commandsTotal[name] = Whole<std::uint64_t>(count, "commandsTotal." + name);
    }
    return state;
}

} // namespace

std::string StateJson(const ServiceState& state) {
    // An empty map still writes {}, so StateFrom finds the object it requires.
    json commandsTotal = json::object();
    for (const auto& [name, count] : state.commandsTotal) {
        commandsTotal[name] = count;
    }
    json kernels = json::array();
    for (const KernelState& kernel : state.kernels) {
        kernels.push_back(Kernel(kernel));
    }
    // nlohmann::json keeps object members sorted by name, so the file lists them in that order,
    // not in the order written here.
    json document{
        {"format", state.formatVersion},
        {"version", state.productVersion},
        {"service", {{"processId", state.processId}, {"startedAt", Time(state.startedAt)}}},
        {"sharedFolder", state.sharedFolder},
        {"settings",
         {{"mail", state.mailEnabled},
          {"restart", state.restartEnabled},
          {"hangSeconds", state.hangSeconds},
          {"closeSeconds", state.closeSeconds}}},
        {"command",
         {{"running", Command(state.running)}, {"lastFinished", Command(state.lastFinished)}}},
        {"kernels", std::move(kernels)},
        {"tickFailures",
         {{"count", state.tickFailures},
          {"last", state.lastTickFailure ? json{{"text", state.lastTickFailure->text},
                                                {"at", Time(state.lastTickFailure->at)}}
                                         : json(nullptr)}}},
        {"commandsTotal", std::move(commandsTotal)},
    };
    // Indented by two spaces, with non-ASCII left as UTF-8 rather than escaped, and invalid UTF-8
    // replaced instead of throwing.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<ServiceState> ParseStateJson(const std::string& text, std::string* whyNot) {
    auto refuse = [whyNot](std::string why) -> std::optional<ServiceState> {
        if (whyNot != nullptr) {
            *whyNot = std::move(why);
        }
        return std::nullopt;
    };
    // Without exceptions from the parser itself: a text that is not JSON is discarded.
    json document = json::parse(text, nullptr, false);
    // Parsing runs with exceptions off, so bad JSON, the empty text included, comes back as a
    // discarded value.
    if (document.is_discarded()) {
        return refuse("it is not JSON");
    }
    // Any library exception left while reading fields also becomes a refusal, so bad input never
    // escapes as an exception.
    try {
        return StateFrom(document);
    } catch (const StateFileMalformed& malformed) {
        return refuse(malformed.what);
    } catch (const json::exception& failure) {
        return refuse(failure.what());
    }
}

std::optional<std::uint64_t> FileTimeOfIsoUtc(const std::string& text) {
    // Exactly "YYYY-MM-DDThh:mm:ssZ".
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof kShape - 1) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' position needs a digit; every other position must match the shape's character
        // exactly.
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) {
            return std::nullopt;
        }
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    int year = number(0, 4);
    int month = number(5, 2);
    int day = number(8, 2);
    int hour = number(11, 2);
    int minute = number(14, 2);
    int second = number(17, 2);
    // Only plain ranges are checked here; a day the month lacks is left to the round trip below.
    // Years before 1601 would give a count below the FILETIME epoch.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    int y = month <= 2 ? year - 1 : year;
    // Years counted from March put the leap day last. For 1970-01-01: y 1969, era 4, yearOfEra
    // 369, monthIndex 10, dayOfYear 306, dayOfEra 135080, days 4 * 146097 + 135080 - 719468 = 0.
    // Here 146097 is the days in 400 years.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(y - era * 400);
    auto monthIndex = static_cast<unsigned>(month > 2 ? month - 3 : month + 9);
    unsigned dayOfYear = (153 * monthIndex + 2) / 5 + static_cast<unsigned>(day) - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    std::int64_t days = era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // Adding the epoch gap before the cast keeps the sum non-negative for years from 1601, so the
    // unsigned cast does not wrap.
    std::uint64_t fileTime =
        static_cast<std::uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond;
    // A day the month does not have ("02-30") comes back as another date.
    if (IsoUtcText(fileTime) != text) {
        return std::nullopt;
    }
    return fileTime;
}

} // namespace palvex::supervisor
