#include "supervisor/state_file.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace palvex::supervisor {

namespace {

using nlohmann::json;

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kUnixEpochSeconds = 11644473600LL;

json Time(std::uint64_t fileTime) {
    return fileTime == 0 ? json(nullptr) : json(IsoUtcText(fileTime));
}

json Command(const std::optional<CommandState>& command) {
    if (!command) {
        return nullptr;
    }
    return json{{"code", command->code},
                {"name", command->name},
                {"takenAt", Time(command->takenAt)},
                {"finishedAt", Time(command->finishedAt)},
                {"outcome", command->outcome.empty() ? json(nullptr) : json(command->outcome)}};
}

json Kernel(const KernelState& kernel) {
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

// Reading: every field must be there with its type; a failure throws
// std::runtime_error or one of nlohmann's exceptions, which ParseStateJson turns into nothing.
[[noreturn]] void Malformed() {
    throw std::runtime_error("malformed state file");
}

const json& Field(const json& object, const char* name) {
    if (!object.is_object()) {
        Malformed();
    }
    auto found = object.find(name);
    if (found == object.end()) {
        Malformed();
    }
    return *found;
}

std::string Text(const json& object, const char* name) {
    const json& value = Field(object, name);
    if (!value.is_string()) {
        Malformed();
    }
    return value.get<std::string>();
}

template <typename Number> Number Unsigned(const json& value) {
    if (!value.is_number_unsigned() ||
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(static_cast<Number>(-1))) {
        Malformed();
    }
    return static_cast<Number>(value.get<std::uint64_t>());
}

template <typename Number> Number Unsigned(const json& object, const char* name) {
    return Unsigned<Number>(Field(object, name));
}

std::uint64_t TimeField(const json& object, const char* name) {
    const json& value = Field(object, name);
    if (value.is_null()) {
        return 0;
    }
    if (!value.is_string()) {
        Malformed();
    }
    std::optional<std::uint64_t> time = FileTimeOfIsoUtc(value.get<std::string>());
    if (!time) {
        Malformed();
    }
    return *time;
}

std::optional<CommandState> CommandField(const json& object, const char* name) {
    const json& value = Field(object, name);
    if (value.is_null()) {
        return std::nullopt;
    }
    CommandState command;
    command.code = Unsigned<std::uint8_t>(value, "code");
    command.name = Text(value, "name");
    command.takenAt = TimeField(value, "takenAt");
    command.finishedAt = TimeField(value, "finishedAt");
    const json& outcome = Field(value, "outcome");
    if (!outcome.is_null()) {
        if (!outcome.is_string()) {
            Malformed();
        }
        command.outcome = outcome.get<std::string>();
    }
    return command;
}

std::optional<KernelRunState> RunStateNamed(const std::string& name) {
    for (KernelRunState state :
         {KernelRunState::kRunning, KernelRunState::kRestartPending, KernelRunState::kEnded,
          KernelRunState::kStartFailed, KernelRunState::kHung}) {
        if (name == KernelRunStateName(state)) {
            return state;
        }
    }
    return std::nullopt;
}

KernelState KernelFrom(const json& value) {
    KernelState kernel;
    const json& port = Field(value, "port");
    if (!port.is_number_integer()) {
        Malformed();
    }
    kernel.port = port.get<std::int32_t>();
    std::optional<KernelRunState> state = RunStateNamed(Text(value, "state"));
    if (!state) {
        Malformed();
    }
    kernel.state = *state;
    const json& processId = Field(value, "processId");
    kernel.processId = processId.is_null() ? 0 : Unsigned<std::uint32_t>(processId);
    kernel.startedAt = TimeField(value, "startedAt");
    kernel.restarts = Unsigned<std::uint32_t>(value, "restarts");
    const json& exitCode = Field(value, "lastExitCode");
    if (!exitCode.is_null()) {
        kernel.lastExitCode = Unsigned<std::uint32_t>(exitCode);
    }
    kernel.lastExitAt = TimeField(value, "lastExitAt");
    kernel.restartDelaySeconds = Unsigned<std::uint32_t>(value, "restartDelaySeconds");
    kernel.restartDueAt = TimeField(value, "restartDueAt");
    return kernel;
}

ServiceState StateFrom(const json& document) {
    ServiceState state;
    const json& format = Field(document, "format");
    if (!format.is_number_integer() || format.get<std::int64_t>() != kStateFormatVersion) {
        Malformed();
    }
    state.productVersion = Text(document, "version");
    const json& service = Field(document, "service");
    state.processId = Unsigned<std::uint32_t>(service, "processId");
    state.startedAt = TimeField(service, "startedAt");
    state.sharedFolder = Text(document, "sharedFolder");
    const json& settings = Field(document, "settings");
    state.mailEnabled = Unsigned<std::uint8_t>(settings, "mail");
    state.restartEnabled = Unsigned<std::uint8_t>(settings, "restart");
    state.closeSeconds = Unsigned<std::uint32_t>(settings, "closeSeconds");
    const json& command = Field(document, "command");
    state.running = CommandField(command, "running");
    state.lastFinished = CommandField(command, "lastFinished");
    const json& kernels = Field(document, "kernels");
    if (!kernels.is_array()) {
        Malformed();
    }
    for (const json& kernel : kernels) {
        state.kernels.push_back(KernelFrom(kernel));
    }
    const json& failures = Field(document, "tickFailures");
    state.tickFailures = Unsigned<std::uint64_t>(failures, "count");
    const json& last = Field(failures, "last");
    if (!last.is_null()) {
        state.lastTickFailure = TickFailureState{Text(last, "text"), TimeField(last, "at")};
    }
    const json& totals = Field(document, "commandsTotal");
    if (!totals.is_object()) {
        Malformed();
    }
    for (const auto& [name, count] : totals.items()) {
        state.commandsTotal[name] = Unsigned<std::uint64_t>(count);
    }
    return state;
}

} // namespace

std::string StateJson(const ServiceState& state) {
    json commandsTotal = json::object();
    for (const auto& [name, count] : state.commandsTotal) {
        commandsTotal[name] = count;
    }
    json kernels = json::array();
    for (const KernelState& kernel : state.kernels) {
        kernels.push_back(Kernel(kernel));
    }
    json document{
        {"format", state.formatVersion},
        {"version", state.productVersion},
        {"service", {{"processId", state.processId}, {"startedAt", Time(state.startedAt)}}},
        {"sharedFolder", state.sharedFolder},
        {"settings",
         {{"mail", state.mailEnabled},
          {"restart", state.restartEnabled},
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
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<ServiceState> ParseStateJson(const std::string& text) {
    try {
        // Without exceptions from the parser itself: a text that is not JSON is discarded.
        json document = json::parse(text, nullptr, false);
        if (document.is_discarded()) {
            return std::nullopt;
        }
        return StateFrom(document);
    } catch (const std::exception&) {
        return std::nullopt;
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
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    int y = month <= 2 ? year - 1 : year;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(y - era * 400);
    auto monthIndex = static_cast<unsigned>(month > 2 ? month - 3 : month + 9);
    unsigned dayOfYear = (153 * monthIndex + 2) / 5 + static_cast<unsigned>(day) - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    std::int64_t days = era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    std::uint64_t fileTime =
        static_cast<std::uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond;
    // A day the month does not have ("02-30") comes back as another date.
    if (IsoUtcText(fileTime) != text) {
        return std::nullopt;
    }
    return fileTime;
}

} // namespace palvex::supervisor
