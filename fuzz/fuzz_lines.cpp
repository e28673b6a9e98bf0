// Line splitting and joining: the lines match a plain byte-by-byte reading
// of the line-break rule, hold no line-break or zero byte, and a join split
// again gives the same lines (saving and loading again changes nothing more).
// Then the input's bytes, read as adds (also of the list's own lines) and
// deletes, must leave the same lines as a plain vector of texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/string_list.h"
#include "model/model_windows.h"

namespace {

std::vector<std::string> Reference(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\0') {
        std::string line;
        while (i < text.size() && text[i] != '\0' && text[i] != '\r' && text[i] != '\n') {
            line += text[i++];
        }
        lines.push_back(line);
        if (i < text.size() && text[i] == '\r') {
            ++i;
        }
        if (i < text.size() && text[i] == '\n') {
            ++i;
        }
    }
    return lines;
}

std::vector<std::string> Lines(const palvex::files::TStringList& list) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < list.LineCount(); ++i) {
        lines.emplace_back(list.LineAt(i));
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static palvex::model::ModelWindows windows;
    static palvex::platform::Platform platform = windows.platform();

    std::string text(reinterpret_cast<const char*>(data), size);
    palvex::files::TStringList list(platform);
    list.SplitLines(text);
    std::vector<std::string> lines = Lines(list);
    if (lines != Reference(text)) {
        std::abort();
    }
    for (const std::string& line : lines) {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            std::abort();
        }
    }
    std::string joined = list.JoinLines();
    std::size_t expectedSize = 0;
    for (const std::string& line : lines) {
        expectedSize += line.size() + 2;
    }
    if (joined.size() != expectedSize) {
        std::abort();
    }
    palvex::files::TStringList again(platform);
    again.SplitLines(joined);
    if (Lines(again) != lines || again.JoinLines() != joined) {
        std::abort();
    }

    for (std::size_t i = 0; i < size && i < 256; ++i) {
        std::uint8_t byte = data[i];
        auto count = static_cast<std::size_t>(list.LineCount());
        if (byte % 3 == 0 && count != 0) {
            std::size_t index = byte % count;
            list.AddLine(list.LineAt(static_cast<std::int32_t>(index)));
            lines.push_back(lines[index]);
        } else if (byte % 3 == 1 && count != 0) {
            std::size_t index = byte % count;
            list.DeleteLine(static_cast<std::int32_t>(index));
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            std::string line(byte / 3u, static_cast<char>(byte));
            list.AddLine(line);
            lines.push_back(line);
        }
    }
    if (Lines(list) != lines) {
        std::abort();
    }
    return 0;
}
