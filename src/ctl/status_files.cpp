/*
 * Fills StatusFacts from the three shared-folder files for the status report, and provides
 * ReadSharedFile and ErrorText, which the state file reader also uses. The group list goes through
 * the service's marked-line loader. The event file is read whole and split into lines. The mailbox
 * is read one byte at most. Each failure becomes an empty optional plus error text, not an
 * exception.
 */
#include "ctl/status_files.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "files/failures.h"
#include "files/marked_lines.h"
#include "files/string_list.h"
#include "platform/owned_handle.h"
#include "service/system_error_text.h"

namespace palvex::ctl {
namespace {

using platform::Dword;

// With no real limit, ReadSharedFile reads to the end of the file.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

std::vector<std::string> LinesOf(const files::TStringList& list) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < list.LineCount(); ++i) {
        lines.emplace_back(list.LineAt(i));
    }
    return lines;
}

// EFOpenError carries no code, so the text comes from the platform's last error right after the
// failed load. Any other failure's message is used as it is.
std::optional<std::vector<std::string>> ReadGroupList(platform::Platform& platform,
                                                      const std::string& path, std::string* error) {
    files::TStringList list(platform);
    try {
        files::LoadMarkedLinesFromFile(platform, list, path);
    } catch (const files::EFOpenError&) {
        *error = ErrorText(platform, platform.errors.GetLastError());
        return std::nullopt;
    } catch (const files::Exception& failure) {
        *error = failure.Message();
        return std::nullopt;
    }
    return LinesOf(list);
}

std::optional<std::vector<std::string>>
ReadPlainLines(platform::Platform& platform, const std::string& path, std::string* error) {
    Dword code = 0;
    std::optional<std::string> bytes = ReadSharedFile(platform, path, kWhole, &code);
    if (!bytes) {
        *error = ErrorText(platform, code);
        return std::nullopt;
    }
    files::TStringList list(platform);
    list.SplitLines(*bytes);
    return LinesOf(list);
}

} // namespace

// When the system has no text for the code, for example 1234, the result is "error 1234".
std::string ErrorText(platform::Platform& platform, Dword code) {
    std::string text = service::SystemErrorText(platform.eventLog, code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::optional<std::string> ReadSharedFile(platform::Platform& platform, const std::string& path,
                                          std::size_t limit, Dword* error) {
    platform::OwnedFileHandle file(
        platform.files, platform.errors,
        platform.files.CreateFileA(
            path, platform::kGenericRead,
            platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
            platform::kOpenExisting,
            platform::kFileAttributeNormal | platform::kFileFlagOpenReparsePoint));
    if (!file) {
        *error = platform.errors.GetLastError();
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    // Each read is trimmed so the total never passes `limit`. A limit of 4194305 ends with a
    // one-byte read after 1024 full buffers. A read of zero bytes is the end of the file.
    while (bytes.size() < limit) {
        Dword want = static_cast<Dword>(std::min<std::size_t>(sizeof buffer, limit - bytes.size()));
        Dword read = 0;
        if (!platform.files.ReadFile(file.Get(), buffer, want, &read)) {
            *error = platform.errors.GetLastError();
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        bytes.append(buffer, read);
    }
    *error = 0;
    return bytes;
}

void ReadStatusFiles(platform::Platform& platform, const std::string& sharedFolder,
                     StatusFacts* facts) {
    facts->groupList =
        ReadGroupList(platform, sharedFolder + "GroupList.txt", &facts->groupListError);
    Dword error = 0;
    std::optional<std::string> mailbox =
        ReadSharedFile(platform, sharedFolder + "Cmdbuffer.Dat", 1, &error);
    // Any failure other than file-not-found, including a refused access or a missing folder, still
    // counts as a command waiting.
    facts->commandWaiting = mailbox.has_value() || error != platform::kErrorFileNotFound;
    // An empty mailbox counts as waiting but leaves the command code unset.
    if (mailbox && !mailbox->empty()) {
        facts->waitingCommand = static_cast<std::uint8_t>((*mailbox)[0]);
    }
    facts->lastEvents =
        ReadPlainLines(platform, sharedFolder + "LastEvent.Txt", &facts->lastEventsError);
}

} // namespace palvex::ctl
