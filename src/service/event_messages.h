// The message table of the program's event log entries, as the program sees
// it: each event it writes has an identifier, a level (error, warning,
// information) and its values as insertion strings, and Event Viewer shows
// the message of that identifier with the strings put in. An event collector
// can then select by identifier and read the port, process or path from the
// strings without parsing English text.
//
// Identifier 0 is the original event: its one string is the whole text
// (failures raised in a tick or a service request, the service host's own
// failures, installation). A tick failure that is not one of the original
// ones (the shared folder refused, the tick out of memory) is raised as
// EEventFailure (event_failure.h) and written with its own identifier. Every other identifier has a
// fixed text with inserts; event_messages.mc holds the same texts for the executable's resources,
// and a test keeps the two alike.
//
// Nothing here fails; a text for an identifier the table does not know shows
// the strings joined, so nothing written is lost from view.
#pragma once

#include <string>
#include <vector>

#include "platform/eventlog_api.h"
#include "platform/types.h"

namespace palvex::service {

enum EventId : platform::Dword {
    kEventText = 0,
    kEventServiceAtWork = 1,
    kEventServiceStopped = 2,

    kEventKernelEnded = 100,
    kEventKernelEndedRestart = 101,
    kEventKernelEndedCodeUnknown = 102,
    kEventKernelEndedCodeUnknownRestart = 103,
    kEventKernelRestarted = 104,
    kEventKernelRestartFailed = 105,
    kEventKernelStartFailed = 106,
    kEventNotifierStartFailed = 107,
    kEventKernelHung = 110,
    kEventKernelHungRestart = 111,
    kEventKernelAnswersAgain = 112,

    kEventKernelNotClosed = 120,
    kEventFoundKernelNotClosed = 121,
    kEventKernelHungTerminated = 122,
    kEventFoundKernelHungTerminated = 123,
    kEventKernelCloseStopped = 124,

    kEventGroupListSurprising = 200,
    kEventGroupListEmpty = 201,
    kEventEventFileCutOneLine = 210,
    kEventEventFileCut = 211,
    kEventCommandFileStays = 220,
    kEventEventFileMoreNames = 221,
    kEventCommandFileMoreNames = 222,
    kEventCommandFileMoreNamesAfterRun = 223,
    kEventDataFileMoreNames = 224,
    kEventStateFileNotWritten = 230,
    kEventMetricsFileNotWritten = 231,

    kEventProgramFolderNotLocked = 300,
    kEventProgramFolderIsRoot = 301,
    kEventProgramFolderNotChecked = 302,
    kEventProgramFolderMayBeChanged = 303,

    kEventFailureRepeated = 400,
    kEventFailureEnded = 401,
    kEventSharedFolderRefused = 410,
    kEventTickOutOfMemory = 411,
};

struct EventMessage {
    platform::Dword id;
    platform::Word type;
    // The name event_messages.mc gives it.
    const char* symbolicName;
    // The text with its inserts, %1 to %9, as Event Viewer formats it.
    const char* text;
};

// Every message of the table, in the order of their identifiers.
const std::vector<EventMessage>& EventMessages();
// Null for an identifier the table does not know.
const EventMessage* FindEventMessage(platform::Dword id);

// One event as the program writes it.
struct EventEntry {
    platform::Dword id = kEventText;
    platform::Word type = platform::kEventLogErrorType;
    std::vector<std::string> strings;

    // What Event Viewer shows for it.
    std::string Text() const;
};

// The original event: `text` as the one string, identifier 0.
EventEntry TextEvent(std::string text, platform::Word type);
// An event of the table, at the level the table gives it.
EventEntry TableEvent(EventId id, std::vector<std::string> strings);

// `text` with %1 ... %9 replaced by `strings` (an insert with no string stays
// as it is), %% as one %, and %0 ending the text.
std::string FormatEventText(const std::string& text, const std::vector<std::string>& strings);
// The text of event `id` with `strings`; for an identifier not in the table, the strings
// joined by a blank.
std::string EventShownText(platform::Dword id, const std::vector<std::string>& strings);

} // namespace palvex::service
