/*
 * Reads each line of the port list with the kernel start's number rule and collects every note
 * that applies to it. Each port is tied to the line it first appeared on, so repeats are caught
 * across the whole list, including lines that fall back to port 7000. The first kWarnedLinesShown
 * such lines go into one warning text, and the rest are only counted.
 */
#include "supervisor/group_list_check.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/numbers.h"

namespace palvex::supervisor {
namespace {

// The line as the warning shows it: quoted, cut short, with no byte that
// could break the event's text into lines or hide part of it.
std::string ShownLine(std::string_view line) {
    std::string shown = "\"";
    for (std::size_t i = 0; i < line.size() && i < kWarnedLineBytes; ++i) {
        auto byte = static_cast<unsigned char>(line[i]);
        // Bytes below space and DEL become '?', so a line cannot split or hide the event's text;
        // bytes above DEL pass unchanged.
        shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    shown += line.size() > kWarnedLineBytes ? "...\"" : "\"";
    return shown;
}

} // namespace

std::optional<service::EventEntry> GroupListWarning(const files::TStringList& ports,
                                                    bool kernelsRunning) {
    std::int32_t count = ports.LineCount();
    // An empty list warns only while kernels run, since only then does it end any.
    if (count == 0) {
        if (!kernelsRunning) {
            return std::nullopt;
        }
        return service::TableEvent(service::kEventGroupListEmpty, {});
    }
    // The line on which each started port was first met.
    std::unordered_map<std::int32_t, std::int32_t> firstLine;
    std::vector<std::string> notes;
    std::size_t surprising = 0;
    std::string text;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string_view line = ports.LineAt(i);
        std::int32_t port = 0;
        notes.clear();
        if (!files::ParseInteger(line.data(), line.size(), &port)) {
            port = kUnreadablePort;
            notes.push_back("not a port number, so its kernel starts on port 7000");
        } else if (port <= 0) {
            notes.push_back("zero or negative, so no kernel starts");
        } else if (port > kHighestPort) {
            notes.push_back("port " + files::IntegerToText(port) +
                            " is above 65535, so its kernel starts on a port that cannot exist");
        }
        if (port > 0) {
            // emplace keeps the first line number, so a later repeat finds it and gets a note
            // instead of being stored.
            auto [first, isNew] = firstLine.emplace(port, i + 1);
            if (!isNew) {
                notes.push_back(
                    "port " + files::IntegerToText(port) + " is listed already on line " +
                    files::IntegerToText(first->second) + ", so another kernel starts on it");
            }
        }
        if (notes.empty()) {
            continue;
        }
        // Lines past the shown limit are still counted, for the closing sum.
        if (++surprising > kWarnedLinesShown) {
            continue;
        }
        text += "\r\nline " + files::IntegerToText(i + 1) + " " + ShownLine(line) + ": ";
        for (std::size_t n = 0; n < notes.size(); ++n) {
            text += (n > 0 ? "; " : "") + notes[n];
        }
    }
    if (surprising == 0) {
        return std::nullopt;
    }
    if (surprising > kWarnedLinesShown) {
        text +=
            "\r\nand " + std::to_string(surprising - kWarnedLinesShown) + " more lines like these";
    }
    return service::TableEvent(service::kEventGroupListSurprising, {text});
}

} // namespace palvex::supervisor
