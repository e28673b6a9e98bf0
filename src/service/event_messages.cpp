/*
 * Holds the message table and turns an identifier plus insertion strings into events and shown
 * text. TextEvent and TableEvent build EventEntry values. EventEntry::Text and EventShownText look
 * up the identifier with FindEventMessage and expand the table text with FormatEventText, or join
 * the strings when no row matches. The table is built once, on the first call to EventMessages,
 * and returned by reference, so pointers from FindEventMessage stay valid for the rest of the run.
 */
#include "service/event_messages.h"

#include <utility>

namespace palvex::service {
namespace {

// Short names for the three levels keep the table rows readable.
constexpr platform::Word kError = platform::kEventLogErrorType;
constexpr platform::Word kWarning = platform::kEventLogWarningType;
constexpr platform::Word kInformation = platform::kEventLogInformationType;

} // namespace

const std::vector<EventMessage>& EventMessages() {
    // A function-local static: built on first use, its initialization is thread-safe in C++11 and
    // later. Lookup is a linear scan by identifier, so if two rows shared an id, the first would
    // win.
    static const std::vector<EventMessage> messages = {
        {kEventText, kError, "PALVEX_EVENT_TEXT", "%1"},
        {kEventServiceAtWork, kInformation, "PALVEX_SERVICE_AT_WORK",
         "The service (version %1) is at work with the shared folder %2; settings: [Email] "
         "Enable=%3, [Kernels] Restart=%4, [Kernels] HangSeconds=%5, [Kernels] "
         "CloseSeconds=%6"},
        {kEventServiceStopped, kInformation, "PALVEX_SERVICE_STOPPED",
         "The service (version %1) stopped; the kernels it started run on"},

        {kEventKernelEnded, kError, "PALVEX_KERNEL_ENDED",
         "Kernel for port %1 (process %2) ended by itself with exit code %3"},
        {kEventKernelEndedRestart, kError, "PALVEX_KERNEL_ENDED_RESTART",
         "Kernel for port %1 (process %2) ended by itself with exit code %3; restart in %4 s"},
        {kEventKernelEndedCodeUnknown, kError, "PALVEX_KERNEL_ENDED_CODE_UNKNOWN",
         "Kernel for port %1 (process %2) ended by itself, exit code unknown"},
        {kEventKernelEndedCodeUnknownRestart, kError, "PALVEX_KERNEL_ENDED_CODE_UNKNOWN_RESTART",
         "Kernel for port %1 (process %2) ended by itself, exit code unknown; restart in %3 s"},
        {kEventKernelRestarted, kWarning, "PALVEX_KERNEL_RESTARTED",
         "Kernel for port %1 restarted (process %2)"},
        {kEventKernelRestartFailed, kError, "PALVEX_KERNEL_RESTART_FAILED",
         "Kernel for port %1 could not be restarted with %2: %3; next attempt in %4 s"},
        {kEventKernelStartFailed, kError, "PALVEX_KERNEL_START_FAILED",
         "Kernel for port %1 could not be started with %2: %3"},
        {kEventNotifierStartFailed, kError, "PALVEX_NOTIFIER_START_FAILED",
         "Notifier could not be started with %1: %2"},
        {kEventKernelHung, kWarning, "PALVEX_KERNEL_HUNG",
         "Kernel for port %1 (process %2) has not answered for %3 s"},
        {kEventKernelHungRestart, kWarning, "PALVEX_KERNEL_HUNG_RESTART",
         "Kernel for port %1 (process %2) has not answered for %3 s; it was ended and restarts "
         "in %4 s"},
        {kEventKernelAnswersAgain, kInformation, "PALVEX_KERNEL_ANSWERS_AGAIN",
         "Kernel for port %1 (process %2) answers again after %3 s"},

        {kEventKernelNotClosed, kWarning, "PALVEX_KERNEL_NOT_CLOSED",
         "Kernel for port %1 (process %2) did not close within %3 s of being asked to and was "
         "terminated"},
        {kEventFoundKernelNotClosed, kWarning, "PALVEX_FOUND_KERNEL_NOT_CLOSED",
         "Kernel process %1, not started by this run of the service, did not close within %2 s of "
         "being asked to and was terminated"},
        {kEventKernelHungTerminated, kWarning, "PALVEX_KERNEL_HUNG_TERMINATED",
         "Kernel for port %1 (process %2) was hung (its windows take no messages) and was "
         "terminated without being asked to close"},
        {kEventFoundKernelHungTerminated, kWarning, "PALVEX_FOUND_KERNEL_HUNG_TERMINATED",
         "Kernel process %1, not started by this run of the service, was hung (its windows take no "
         "messages) and was terminated without being asked to close"},
        {kEventKernelCloseStopped, kInformation, "PALVEX_KERNEL_CLOSE_STOPPED",
         "The service was asked to stop while %1 kernels were given %2 s to close; they were "
         "terminated"},

        {kEventGroupListSurprising, kWarning, "PALVEX_GROUP_LIST_SURPRISING",
         "GroupList.txt has lines that do not mean what they seem; the kernels start as "
         "listed:%1"},
        {kEventGroupListEmpty, kWarning, "PALVEX_GROUP_LIST_EMPTY",
         "GroupList.txt lists no port: every kernel ends and none starts"},
        {kEventEventFileCutOneLine, kInformation, "PALVEX_EVENT_FILE_CUT_ONE_LINE",
         "The event file %1 held %2 lines; its first line was removed at once and its last "
         "three kept"},
        {kEventEventFileCut, kInformation, "PALVEX_EVENT_FILE_CUT",
         "The event file %1 held %2 lines; its first %3 were removed at once and its last three "
         "kept"},
        {kEventCommandFileStays, kError, "PALVEX_COMMAND_FILE_STAYS",
         "The command file %1 cannot be deleted; its command is not run again until the file "
         "changes"},
        {kEventEventFileMoreNames, kWarning, "PALVEX_EVENT_FILE_MORE_NAMES",
         "The event file %1 has more than one name; it was left as it is and not shortened"},
        {kEventCommandFileMoreNames, kError, "PALVEX_COMMAND_FILE_MORE_NAMES",
         "The command file %1 has more than one name; it was left as it is and its command is "
         "not run"},
        {kEventCommandFileMoreNamesAfterRun, kError, "PALVEX_COMMAND_FILE_MORE_NAMES_AFTER_RUN",
         "The command file %1 has more than one name; it was left as it is and its command is "
         "not run again until the file changes"},
        {kEventDataFileMoreNames, kError, "PALVEX_DATA_FILE_MORE_NAMES",
         "The file %1 has more than one name; it was left as it is, since it cannot be removed "
         "without changing it"},

        {kEventStateFileNotWritten, kError, "PALVEX_STATE_FILE_NOT_WRITTEN",
         "The state file %1 cannot be written: %2"},
        {kEventMetricsFileNotWritten, kWarning, "PALVEX_METRICS_FILE_NOT_WRITTEN",
         "The metrics file %1 cannot be written (%2): %3; it is tried again at each change"},

        {kEventProgramFolderNotLocked, kWarning, "PALVEX_PROGRAM_FOLDER_NOT_LOCKED",
         "The program folder %1 could not be locked: %2"},
        {kEventProgramFolderIsRoot, kWarning, "PALVEX_PROGRAM_FOLDER_IS_ROOT",
         "The program folder %1 is a drive's root and was not locked"},
        {kEventProgramFolderNotChecked, kWarning, "PALVEX_PROGRAM_FOLDER_NOT_CHECKED",
         "The program folder %1 could not be checked: %2"},
        {kEventProgramFolderMayBeChanged, kWarning, "PALVEX_PROGRAM_FOLDER_MAY_BE_CHANGED",
         "The program folder %1 may be changed by %2"},

        {kEventFailureRepeated, kError, "PALVEX_FAILURE_REPEATED",
         "%1 (repeated %2 times in the last hour)"},
        {kEventFailureEnded, kInformation, "PALVEX_FAILURE_ENDED", "%1 (ended after %2 ticks)"},
        {kEventSharedFolderRefused, kError, "PALVEX_SHARED_FOLDER_REFUSED",
         "The shared folder %1 cannot be used: %2; nothing is done in it"},
        {kEventTickOutOfMemory, kError, "PALVEX_TICK_OUT_OF_MEMORY",
         "A tick ran out of memory and ended; the next tick starts afresh"},
    };
    return messages;
}

// Scans every row in order; an identifier not present, such as 999, gives null.
const EventMessage* FindEventMessage(platform::Dword id) {
    for (const EventMessage& message : EventMessages()) {
        if (message.id == id) {
            return &message;
        }
    }
    return nullptr;
}

std::string EventEntry::Text() const {
    return EventShownText(id, strings);
}

// The level comes from the caller, not from the table, since identifier 0 is used at several
// levels.
EventEntry TextEvent(std::string text, platform::Word type) {
    EventEntry entry;
    entry.id = kEventText;
    entry.type = type;
    entry.strings.push_back(std::move(text));
    return entry;
}

EventEntry TableEvent(EventId id, std::vector<std::string> strings) {
    EventEntry entry;
    entry.id = id;
    const EventMessage* message = FindEventMessage(id);
    // An identifier the table lacks still yields an event, written at error level.
    entry.type = message != nullptr ? message->type : platform::kEventLogErrorType;
    entry.strings = std::move(strings);
    return entry;
}

// Walks the text one character at a time. For example, "Port %1 at %2%%" with {"80","x"} gives
// "Port 80 at x%".
std::string FormatEventText(const std::string& text, const std::vector<std::string>& strings) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' as the very last character is copied as it is.
        if (c != '%' || i + 1 >= text.size()) {
            shown += c;
            continue;
        }
        char next = text[i + 1];
        // %0 stops the output, and everything after it is dropped.
        if (next == '0') {
            break;
        }
        if (next == '%') {
            shown += '%';
            ++i;
            continue;
        }
        // "%a" keeps the '%', and the next pass copies the 'a'.
        if (next < '1' || next > '9') {
            shown += c;
            continue;
        }
        // A second digit is read too, so "%10" means insert 10, not insert 1 followed by "0".
        std::size_t number = static_cast<std::size_t>(next - '0');
        std::size_t end = i + 2;
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            number = number * 10 + static_cast<std::size_t>(text[end] - '0');
            ++end;
        }
        // number is at least 1 here, because the first digit was 1 to 9. With three strings, "%5"
        // is copied literally.
        if (number <= strings.size()) {
            shown += strings[number - 1];
        } else {
            shown.append(text, i, end - i);
        }
        // Points at the last character consumed, so the loop's ++i moves past the insert.
        i = end - 1;
    }
    return shown;
}

std::string EventShownText(platform::Dword id, const std::vector<std::string>& strings) {
    if (const EventMessage* message = FindEventMessage(id)) {
        return FormatEventText(message->text, strings);
    }
    // An identifier not in the table: {"a","b"} gives "a b", and no strings give an empty text.
    std::string joined;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        joined += (i > 0 ? " " : "") + strings[i];
    }
    return joined;
}

} // namespace palvex::service
