#include "files/marked_lines.h"

#include <cstdint>
#include <vector>

#include "files/failures.h"
#include "files/file_stream.h"

namespace palvex::files {
namespace {

constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kLargestText = 0x7FFFFFFFu;

enum class Mark { kNone, kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

Mark MarkOf(const unsigned char* head, std::int32_t count) {
    if (count >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        return Mark::kUtf8;
    }
    if (count >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        return Mark::kUtf16LittleEndian;
    }
    if (count >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        return Mark::kUtf16BigEndian;
    }
    return Mark::kNone;
}

void SeekOrFail(THandleStream& stream, std::uint32_t position) {
    if (stream.SeekStream(static_cast<std::int32_t>(position), kFromBeginning) != position) {
        throw EReadError("Stream read error");
    }
}

} // namespace

void LoadMarkedLinesFromFile(platform::Platform& platform, TStringList& lines,
                             const std::string& path) {
    TFileStream stream = OpenFileStream(platform, path, kOpenRead | kShareDenyWrite);
    LoadMarkedLinesFromStream(platform, lines, stream);
}

void LoadMarkedLinesFromStream(platform::Platform& platform, TStringList& lines,
                               THandleStream& stream) {
    unsigned char head[3] = {};
    Mark mark = MarkOf(head, stream.ReadStream(head, sizeof head));
    if (mark == Mark::kNone || mark == Mark::kUtf8) {
        SeekOrFail(stream, mark == Mark::kUtf8 ? 3 : 0);
        lines.LoadLinesFromStream(stream);
        return;
    }
    constexpr std::uint32_t kMarkSize = 2;
    std::uint32_t size = stream.StreamSize();
    if (size == kSeekFailed || size < kMarkSize || size > kLargestText) {
        throw EReadError("Stream read error");
    }
    std::string bytes(size - kMarkSize, '\0');
    SeekOrFail(stream, kMarkSize);
    stream.ReadStreamExact(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    lines.SplitLines(AnsiTextFromUtf16(platform.text, bytes, mark == Mark::kUtf16BigEndian));
}

std::string AnsiTextFromUtf16(platform::TextApi& text, std::string_view bytes, bool bigEndian) {
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto first = static_cast<std::uint8_t>(bytes[2 * i]);
        auto second = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        units[i] = bigEndian ? static_cast<std::uint16_t>(first << 8 | second)
                             : static_cast<std::uint16_t>(second << 8 | first);
    }
    if (units.empty()) {
        return std::string();
    }
    auto count = static_cast<int>(units.size());
    int needed = text.WideCharToMultiByte(platform::kCpAcp, 0, units.data(), count, nullptr, 0);
    if (needed <= 0) {
        throw EReadError("Stream read error");
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    int written =
        text.WideCharToMultiByte(platform::kCpAcp, 0, units.data(), count, result.data(), needed);
    if (written <= 0) {
        throw EReadError("Stream read error");
    }
    result.resize(static_cast<std::size_t>(written));
    return result;
}

} // namespace palvex::files
