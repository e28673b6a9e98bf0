/*
 * Models the event log and the system message table under one mutex. Registrations hand out model
 * handles, each report through a live handle is stored as an Event, and FormatMessageA copies
 * texts from a map that tests can edit. The fail knobs stay in force until set back to 0, and
 * every accessor returns a copy taken under the lock, so tests can read while other threads
 * report.
 */
#include "model/model_eventlog.h"

#include <cstring>

#include "model/model_handles.h"

namespace palvex::model {

using platform::Dword;
using platform::EventSourceHandle;

namespace {

// "%" followed by a digit 1 to 9: an insert that FormatMessageA fills from
// its arguments.
bool HasInsert(const std::string& text) {
    // Stops one short of the end, so a trailing '%' is no insert. Example: '%1 failed' has one;
    // '100%' and '%0' do not.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') {
            return true;
        }
    }
    return false;
}

} // namespace

// Each text ends in CR LF, so 'Access denied.' plus CR LF is 16 characters and needs a buffer of
// at least 17.
ModelEventLog::ModelEventLog()
    : messages_{
          {2, "File not found.\r\n"},
          {3, "Path not found.\r\n"},
          {5, "Access denied.\r\n"},
          {32, "Sharing violation.\r\n"},
          {183, "File already exists.\r\n"},
          {1060, "Service does not exist.\r\n"},
          {1063, "Service controller connect failed.\r\n"},
          {1073, "Service exists.\r\n"},
      } {}

EventSourceHandle ModelEventLog::RegisterEventSourceA(const char* serverName,
                                                      const std::string& sourceName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The knob persists: every registration fails with that code until it is set back to 0, and
    // nothing is recorded.
    if (failRegister_ != 0) {
        SetLastErrorCode(failRegister_);
        return 0;
    }
    EventSourceHandle handle = NextModelHandle();
    // localComputer is true only when the server name pointer is null; an empty server name still
    // counts as given.
    registrations_.push_back(Registration{sourceName, serverName == nullptr, handle, false});
    return handle;
}

bool ModelEventLog::ReportEventA(EventSourceHandle eventLog, platform::Word type,
                                 platform::Word category, Dword eventId, const void* userSid,
                                 platform::Word numStrings, Dword dataSize,
                                 const char* const* strings, const void*) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Registration* source = nullptr;
    // The loop does not stop at a match, so the last live registration with this handle wins;
    // deregistered ones never match.
    for (const auto& registration : registrations_) {
        if (registration.handle == eventLog && !registration.deregistered) {
            source = &registration;
        }
    }
    // An unknown or zero handle is reported before the report knob is consulted, so the knob never
    // hides an invalid handle.
    if (eventLog == 0 || source == nullptr) {
        SetLastErrorCode(platform::kErrorInvalidHandle);
        return false;
    }
    if (failReport_ != 0) {
        SetLastErrorCode(failReport_);
        return false;
    }
    // The SID and the raw data are not kept: only whether a SID was given, and the data size as
    // passed.
    Event event{source->source, type, category, eventId, {}, userSid != nullptr, dataSize};
    for (platform::Word i = 0; i < numStrings; ++i) {
        // numStrings entries are read from strings, so the array must hold at least that many; a
        // null entry is stored as an empty text.
        event.strings.emplace_back(strings[i] != nullptr ? strings[i] : "");
    }
    events_.push_back(std::move(event));
    return true;
}

bool ModelEventLog::DeregisterEventSource(EventSourceHandle eventLog) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& registration : registrations_) {
        // Only a live registration is marked, so deregistering the same handle a second time fails
        // with ERROR_INVALID_HANDLE.
        if (registration.handle == eventLog && !registration.deregistered) {
            registration.deregistered = true;
            return true;
        }
    }
    SetLastErrorCode(platform::kErrorInvalidHandle);
    return false;
}

Dword ModelEventLog::FormatMessageA(Dword flags, const void* source, Dword messageId,
                                    Dword languageId, char* buffer, Dword size, void* arguments) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is recorded first, including the ones that fail below.
    formatCalls_.push_back(
        FormatCall{flags, source != nullptr, messageId, languageId, size, arguments != nullptr});
    if ((flags & platform::kFormatMessageFromSystem) == 0) {
        SetLastErrorCode(87); // ERROR_INVALID_PARAMETER: the model has only the system table
        return 0;
    }
    auto it = messages_.find(messageId);
    if (it == messages_.end()) {
        SetLastErrorCode(platform::kErrorMrMidNotFound);
        return 0;
    }
    const std::string& text = it->second;
    // Inserts are never expanded: with arguments the text is copied as stored, and so it is under
    // FORMAT_MESSAGE_IGNORE_INSERTS.
    if ((flags & platform::kFormatMessageIgnoreInserts) == 0 && arguments == nullptr &&
        HasInsert(text)) {
        SetLastErrorCode(87);
        return 0;
    }
    // The size must hold the NUL too, while the return counts characters without it: 16 for the
    // access-denied text.
    if (buffer == nullptr || text.size() + 1 > size) {
        SetLastErrorCode(platform::kErrorInsufficientBuffer);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<Dword>(text.size());
}

void ModelEventLog::FailRegisterEventSource(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failRegister_ = error;
}

void ModelEventLog::FailReportEvent(Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failReport_ = error;
}

// Adds or replaces one text; after RemoveSystemMessage that code fails with
// ERROR_MR_MID_NOT_FOUND.
void ModelEventLog::SetSystemMessage(Dword code, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_[code] = std::move(text);
}

void ModelEventLog::RemoveSystemMessage(Dword code) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.erase(code);
}

std::vector<ModelEventLog::Event> ModelEventLog::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<ModelEventLog::Registration> ModelEventLog::Registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

// Counts live registrations; a handle deregistered twice still counts once as closed.
std::size_t ModelEventLog::OpenSources() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t open = 0;
    for (const auto& registration : registrations_) {
        open += registration.deregistered ? 0 : 1;
    }
    return open;
}

std::vector<ModelEventLog::FormatCall> ModelEventLog::FormatCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return formatCalls_;
}

} // namespace palvex::model
