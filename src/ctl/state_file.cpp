/*
 * Parses the service's published state document into PublishedState, checking each field's
 * presence, type and range as it goes. The small readers below throw files::Exception through
 * Malformed with a dotted path naming the field, such as "kernels[2].port is missing". StateOf
 * walks the document from the top with those readers. ParseStateFile catches the exception, so the
 * caller gets kMalformed and the reason instead of a half-filled state. ReadStateFile bounds the
 * read with ReadSharedFile before parsing, and sorts a failed read into kMissing or kUnreadable.
 */
#include "ctl/state_file.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "ctl/status_files.h"
#include "files/failures.h"

namespace palvex::ctl {
namespace {

using nlohmann::json;

// A document that is not the service's raises Exception with what is wrong; ParseStateFile
// turns it into the result.
[[noreturn]] void Malformed(const std::string& what) {
    throw files::Exception(what);
}

// Each field must be present, even where null is allowed. `where` is prefixed to the name, so it
// is empty at the top level and otherwise ends in a dot.
const json& Field(const json& object, const char* name, const std::string& where) {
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

// A text or null (read as empty).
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

// A float such as 3.0 is not an integer to the JSON library, so it is refused here even though its
// value is whole.
std::int64_t Integer(const json& value, const std::string& where, std::int64_t lowest,
                     std::int64_t highest) {
    if (!value.is_number_integer()) {
        Malformed(where + " is not a whole number");
    }
    // A number above the signed range reads as unsigned; it is out of range either way.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Malformed(where + " is out of range");
    }
    // The unsigned check above has to come first: the largest unsigned value would otherwise
    // convert to -1 here and could pass a range whose lowest value is below zero.
    std::int64_t number = value.get<std::int64_t>();
    if (number < lowest || number > highest) {
        Malformed(where + " is out of range");
    }
    return number;
}

std::int64_t IntegerField(const json& object, const char* name, const std::string& where,
                          std::int64_t lowest, std::int64_t highest) {
    return Integer(Field(object, name, where), where + name, lowest, highest);
}

// Null gives none, but a missing field is still malformed, through Field.
std::optional<std::int64_t> IntegerOrNull(const json& object, const char* name,
                                          const std::string& where, std::int64_t lowest,
                                          std::int64_t highest) {
    const json& value = Field(object, name, where);
    if (value.is_null()) {
        return std::nullopt;
    }
    return Integer(value, where + name, lowest, highest);
}

// This is the upper bound for every field kept in a 32-bit unsigned member, so the static_cast
// after each check cannot cut the value short.
constexpr std::int64_t kDwordMax = 0xFFFFFFFFll;

std::optional<PublishedCommand> CommandOrNull(const json& object, const char* name,
                                              const std::string& where) {
    const json& value = Field(object, name, where);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        Malformed(where + name + " is neither an object nor null");
    }
    std::string inner = where + name + ".";
    PublishedCommand command;
    // The range 0 to 255 makes the narrowing to one byte exact.
    command.code = static_cast<std::uint8_t>(IntegerField(value, "code", inner, 0, 255));
    command.name = Text(value, "name", inner);
    command.takenAt = TextOrNull(value, "takenAt", inner);
    command.finishedAt = TextOrNull(value, "finishedAt", inner);
    command.outcome = TextOrNull(value, "outcome", inner);
    return command;
}

PublishedKernel KernelOf(const json& value, const std::string& where) {
    if (!value.is_object()) {
        Malformed(where + " is not an object");
    }
    std::string inner = where + ".";
    PublishedKernel kernel;
    kernel.port =
        static_cast<std::int32_t>(IntegerField(value, "port", inner, INT32_MIN, INT32_MAX));
    kernel.state = Text(value, "state", inner);
    if (auto id = IntegerOrNull(value, "processId", inner, 0, kDwordMax)) {
        kernel.processId = static_cast<std::uint32_t>(*id);
    }
    kernel.startedAt = TextOrNull(value, "startedAt", inner);
    kernel.restarts =
        static_cast<std::uint32_t>(IntegerField(value, "restarts", inner, 0, kDwordMax));
    // The range runs from INT32_MIN to 0xFFFFFFFF, so a 32-bit exit code passes whether it was
    // written signed (-1) or unsigned (4294967295). It is kept as 64 bits with no cast.
    kernel.lastExitCode = IntegerOrNull(value, "lastExitCode", inner, INT32_MIN, kDwordMax);
    kernel.lastExitAt = TextOrNull(value, "lastExitAt", inner);
    kernel.restartDelaySeconds =
        static_cast<std::uint32_t>(IntegerField(value, "restartDelaySeconds", inner, 0, kDwordMax));
    kernel.restartDueAt = TextOrNull(value, "restartDueAt", inner);
    return kernel;
}

PublishedState StateOf(const json& document) {
    if (!document.is_object()) {
        Malformed("the document is not an object");
    }
    // The whole 64-bit range is allowed here, so any whole number reaches the check below and gets
    // the "format N is not format 1" text rather than an out-of-range one.
    std::int64_t format = IntegerField(document, "format", "", INT64_MIN, INT64_MAX);
    if (format != 1) {
        Malformed("format " + std::to_string(format) + " is not format 1");
    }
    PublishedState state;
    state.version = Text(document, "version", "");
    const json& service = ObjectField(document, "service", "");
    state.processId =
        static_cast<std::uint32_t>(IntegerField(service, "processId", "service.", 0, kDwordMax));
    state.startedAt = TextOrNull(service, "startedAt", "service.");
    state.sharedFolder = Text(document, "sharedFolder", "");
    const json& settings = ObjectField(document, "settings", "");
    state.mail = IntegerField(settings, "mail", "settings.", INT64_MIN, INT64_MAX);
    state.restart = IntegerField(settings, "restart", "settings.", INT64_MIN, INT64_MAX);
    // This is the only field that may be absent, which leaves hangSeconds empty. A null value
    // present in the file is still malformed ("is not a whole number").
    if (settings.contains("hangSeconds")) {
        state.hangSeconds = IntegerField(settings, "hangSeconds", "settings.", 0, kDwordMax);
    }
    const json& command = ObjectField(document, "command", "");
    state.running = CommandOrNull(command, "running", "command.");
    state.lastFinished = CommandOrNull(command, "lastFinished", "command.");
    const json& kernels = Field(document, "kernels", "");
    if (!kernels.is_array()) {
        Malformed("kernels is not a list");
    }
    // The index goes into the path, so the failure names the entry that is wrong.
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        state.kernels.push_back(KernelOf(kernels[i], "kernels[" + std::to_string(i) + "]"));
    }
    const json& failures = ObjectField(document, "tickFailures", "");
    state.tickFailures =
        static_cast<std::uint64_t>(IntegerField(failures, "count", "tickFailures.", 0, INT64_MAX));
    // `last` must be present. When it is null, both failure texts stay empty.
    const json& last = Field(failures, "last", "tickFailures.");
    if (!last.is_null()) {
        if (!last.is_object()) {
            Malformed("tickFailures.last is neither an object nor null");
        }
        state.lastTickFailureText = Text(last, "text", "tickFailures.last.");
        state.lastTickFailureAt = TextOrNull(last, "at", "tickFailures.last.");
    }
    // The parsed document is dumped again, so the file's own spacing and layout are not kept in
    // `json`.
    state.json = document.dump();
    return state;
}

} // namespace

StateRead ParseStateFile(const std::string& bytes) {
    StateRead read;
    // With exceptions off, a syntax error gives a discarded value instead of throwing.
    json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded()) {
        read.outcome = StateRead::kMalformed;
        read.error = "it is not JSON";
        return read;
    }
    try {
        read.state = StateOf(document);
        read.outcome = StateRead::kRead;
    } catch (const files::Exception& malformed) {
        read.outcome = StateRead::kMalformed;
        read.error = malformed.Message();
    }
    return read;
}

StateRead ReadStateFile(platform::Platform& platform, const std::string& path) {
    platform::Dword code = 0;
    // One byte past the bound is asked for, so a file of exactly kLongestStateFile bytes is read
    // whole. A 4194305th byte shows the file is longer.
    std::optional<std::string> bytes = ReadSharedFile(platform, path, kLongestStateFile + 1, &code);
    StateRead read;
    if (!bytes) {
        // A missing folder (path not found) reads the same as a missing file.
        read.outcome = code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound
                           ? StateRead::kMissing
                           : StateRead::kUnreadable;
        read.error = ErrorText(platform, code);
        return read;
    }
    if (bytes->size() > kLongestStateFile) {
        read.outcome = StateRead::kMalformed;
        read.error = "it is longer than " + std::to_string(kLongestStateFile) + " bytes";
        return read;
    }
    return ParseStateFile(*bytes);
}

} // namespace palvex::ctl
