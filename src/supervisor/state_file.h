// The state file's text: the service's record (service_state.h) as one JSON
// object, and back. The service writes it beside its executable as
// "PalvexProManager.state.json"; palvexctl reads it through ParseStateJson.
//
// The texts of the record must already be UTF-8 when it is written (the
// service's own texts are in the system's ANSI code page: ansi_text.h turns
// them into UTF-8 first); should a byte sequence still not be UTF-8, it is
// written as U+FFFD rather than failing. Times are written as UTC ISO 8601
// texts in whole seconds, null when not known; reading gives them back as
// FILETIME counts of whole seconds. Writing never fails (beyond running out
// of memory); reading gives nothing for a text that is not a state file of
// this format, whatever it holds, and never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "supervisor/service_state.h"

namespace palvex::supervisor {

inline constexpr const char* kStateFileName = "PalvexProManager.state.json";

// The record as the state file's text: one JSON object and a final newline.
std::string StateJson(const ServiceState& state);

// Far more than the service writes for the most ports a list can name; a
// reader takes no more than this from the file.
inline constexpr std::size_t kLongestStateFile = 4u << 20;

// The record written as `text`, or nothing when `text` is not a state file of
// format kStateFormatVersion (malformed JSON, a missing or mistyped field, a
// number out of its field's range, a time that is not a UTC time in whole
// seconds); then `whyNot`, when given, says what is wrong, naming the field
// by its path ("kernels[1].restarts is not a whole number").
std::optional<ServiceState> ParseStateJson(const std::string& text, std::string* whyNot = nullptr);

// The FILETIME count of "2026-12-13T05:25:48Z"; nothing for any other form.
std::optional<std::uint64_t> FileTimeOfIsoUtc(const std::string& text);

} // namespace palvex::supervisor
