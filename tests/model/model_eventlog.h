// The model's event log and system message table.
//
// Registering a source gives a handle and records the registration; every
// report through a registered handle is kept with its source name, type,
// category, event identifier and texts; a report through any other handle
// fails with ERROR_INVALID_HANDLE and keeps nothing. Knobs make the
// registration or the report fail with a chosen code.
//
// FormatMessageA knows the system texts of a small table, by default Wine's
// own texts (each ending in CR LF); a code outside it fails with
// ERROR_MR_MID_NOT_FOUND, a text that does not fit the buffer with
// ERROR_INSUFFICIENT_BUFFER. A text with an insert (%1 to %99) comes back
// unchanged under FORMAT_MESSAGE_IGNORE_INSERTS; without it and without
// arguments, where Windows would read arguments that are not there, the call
// fails with ERROR_INVALID_PARAMETER.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/eventlog_api.h"

namespace palvex::model {

class ModelEventLog final : public platform::EventLogApi {
public:
    ModelEventLog();

    platform::EventSourceHandle RegisterEventSourceA(const char* serverName,
                                                     const std::string& sourceName) override;
    bool ReportEventA(platform::EventSourceHandle eventLog, platform::Word type,
                      platform::Word category, platform::Dword eventId, const void* userSid,
                      platform::Word numStrings, platform::Dword dataSize,
                      const char* const* strings, const void* rawData) override;
    bool DeregisterEventSource(platform::EventSourceHandle eventLog) override;
    platform::Dword FormatMessageA(platform::Dword flags, const void* source,
                                   platform::Dword messageId, platform::Dword languageId,
                                   char* buffer, platform::Dword size, void* arguments) override;

    // --- What a test arranges ---------------------------------------------
    // 0: the call succeeds; otherwise it fails with that code.
    void FailRegisterEventSource(platform::Dword error);
    void FailReportEvent(platform::Dword error);
    void SetSystemMessage(platform::Dword code, std::string text);
    void RemoveSystemMessage(platform::Dword code);

    // --- What a test observes ---------------------------------------------
    struct Event {
        std::string source;
        platform::Word type;
        platform::Word category;
        platform::Dword eventId;
        std::vector<std::string> strings;
        bool withUserSid;
        platform::Dword dataSize;
    };
    std::vector<Event> Events() const;
    struct Registration {
        std::string source;
        bool localComputer; // no server name given
        platform::EventSourceHandle handle;
        bool deregistered;
    };
    std::vector<Registration> Registrations() const;
    // Registrations not yet deregistered.
    std::size_t OpenSources() const;
    struct FormatCall {
        platform::Dword flags;
        bool withSource;
        platform::Dword messageId;
        platform::Dword languageId;
        platform::Dword size;
        bool withArguments;
    };
    std::vector<FormatCall> FormatCalls() const;

private:
    mutable std::mutex mutex_;
    std::map<platform::Dword, std::string> messages_;
    platform::Dword failRegister_ = 0;
    platform::Dword failReport_ = 0;
    std::vector<Event> events_;
    std::vector<Registration> registrations_;
    std::vector<FormatCall> formatCalls_;
};

} // namespace palvex::model
