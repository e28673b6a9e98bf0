/*
 * Names kernel run states and command codes, compares the state records field by field, and turns
 * FILETIME counts into Unix seconds and ISO UTC text. A FILETIME of 0 stands for no time:
 * UnixSeconds gives 0 and IsoUtcText gives an empty string. IsoUtcText splits the seconds into a
 * day count and a time of day, and CivilFromDays turns the day count into year, month and day.
 */
#include "supervisor/service_state.h"

#include <cstdio>
#include <tuple>

namespace palvex::supervisor {

namespace {

// FILETIME counts per second, and the count at 1970-01-01.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int* year, unsigned* month, unsigned* day) {
    // For example days 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, so
    // day 1, month 1 and year 369 + 1600 + 1 = 1970. Months are counted from March, so January and
    // February add one to the year.
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    *year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (*month <= 2));
}

} // namespace

const char* KernelRunStateName(KernelRunState state) {
    switch (state) {
    case KernelRunState::kRunning:
        return "running";
    case KernelRunState::kRestartPending:
        return "restart pending";
    case KernelRunState::kEnded:
        return "ended";
    case KernelRunState::kStartFailed:
        return "start failed";
    case KernelRunState::kHung:
        return "hung";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

// RenderMetrics asks for exactly codes 1 to 5; any other code gives "unknown".
const char* CommandName(std::uint8_t code) {
    switch (code) {
    case 1:
        return "stop-kernels";
    case 2:
        return "restart-kernels";
    case 3:
        return "clean-data";
    case 4:
        return "restart-notifier";
    case 5:
        return "reload-settings";
    default:
        return "unknown";
    }
}

bool KernelState::operator==(const KernelState& other) const {
    // std::tie builds tuples of references in the same order on both sides, so the tuple ==
    // compares the fields one by one.
    return std::tie(port, state, processId, startedAt, restarts, lastExitCode, lastExitAt,
                    restartDelaySeconds, restartDueAt) ==
           std::tie(other.port, other.state, other.processId, other.startedAt, other.restarts,
                    other.lastExitCode, other.lastExitAt, other.restartDelaySeconds,
                    other.restartDueAt);
}

bool CommandState::operator==(const CommandState& other) const {
    return std::tie(code, name, takenAt, finishedAt, outcome) ==
           std::tie(other.code, other.name, other.takenAt, other.finishedAt, other.outcome);
}

bool TickFailureState::operator==(const TickFailureState& other) const {
    return text == other.text && at == other.at;
}

// kernels and lastTickFailure compare through the operators defined above.
bool ServiceState::operator==(const ServiceState& other) const {
    return std::tie(formatVersion, productVersion, processId, startedAt, sharedFolder, mailEnabled,
                    restartEnabled, hangSeconds, closeSeconds, running, lastFinished, kernels,
                    lastTickFailure, tickFailures, commandsTotal) ==
           std::tie(other.formatVersion, other.productVersion, other.processId, other.startedAt,
                    other.sharedFolder, other.mailEnabled, other.restartEnabled, other.hangSeconds,
                    other.closeSeconds, other.running, other.lastFinished, other.kernels,
                    other.lastTickFailure, other.tickFailures, other.commandsTotal);
}

// Both counts are divided separately; the epoch count divides by 10000000 exactly, so fileTime =
// kUnixEpochTicks + 10000000 gives 1.
std::int64_t UnixSeconds(std::uint64_t fileTime) {
    if (fileTime == 0) {
        return 0;
    }
    return (static_cast<std::int64_t>(fileTime / kTicksPerSecond) -
            static_cast<std::int64_t>(kUnixEpochTicks / kTicksPerSecond));
}

std::string IsoUtcText(std::uint64_t fileTime) {
    if (fileTime == 0) {
        return std::string();
    }
    std::int64_t seconds = UnixSeconds(fileTime);
    // Rounds toward minus infinity, so seconds -1 gives day -1 and inDay 86399, which is
    // 1969-12-31T23:59:59Z.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t inDay = seconds - days * 86400;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, &year, &month, &day);
    // The buffer has room for a year far longer than four digits.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return text;
}

} // namespace palvex::supervisor
