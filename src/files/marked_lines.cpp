#include "files/marked_lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "files/failures.h"
#include "files/file_stream.h"

namespace palvex::files {
namespace {

constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kLargestText = 0x7FFFFFFFu;
constexpr std::uint32_t kMarkSize = 2;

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

bool IsHighSurrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The UTF-16 text behind the mark of an open file.
class StreamSource {
public:
    explicit StreamSource(THandleStream& stream) : stream_(stream) {}
    void Rewind() { SeekOrFail(stream_, kMarkSize); }
    void Read(char* buffer, std::uint32_t count) { stream_.ReadStreamExact(buffer, count); }

private:
    THandleStream& stream_;
};

// UTF-16 text already in memory.
class MemorySource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    void Rewind() { offset_ = 0; }
    void Read(char* buffer, std::uint32_t count) {
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
    }

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// Reads `byteCount` bytes of UTF-16 from the start of `source`, a piece at a
// time, and hands each piece's code units to `convert`. A piece never ends
// inside a code unit, and a high surrogate that would end one is held back
// for the next, so that every call gets whole characters (a converter that
// got the halves of a pair apart would make two default characters of it).
// A last odd byte is never read.
template <typename Source, typename Convert>
void ForEachPiece(Source& source, std::uint64_t byteCount, bool bigEndian, Convert convert) {
    std::unique_ptr<char[]> bytes(new char[kUtf16PieceBytes]);
    std::unique_ptr<std::uint16_t[]> units(new std::uint16_t[kUtf16PieceBytes / 2 + 1]);
    source.Rewind();
    std::uint64_t left = byteCount - byteCount % 2;
    std::size_t held = 0;
    while (left > 0) {
        auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kUtf16PieceBytes));
        source.Read(bytes.get(), count);
        left -= count;
        std::size_t unitCount = held;
        for (std::uint32_t i = 0; i < count; i += 2) {
            auto first = static_cast<std::uint8_t>(bytes[i]);
            auto second = static_cast<std::uint8_t>(bytes[i + 1]);
            units[unitCount++] = bigEndian ? static_cast<std::uint16_t>(first << 8 | second)
                                           : static_cast<std::uint16_t>(second << 8 | first);
        }
        held = left > 0 && IsHighSurrogate(units[unitCount - 1]) ? 1 : 0;
        unitCount -= held;
        if (unitCount > 0) {
            convert(units.get(), static_cast<int>(unitCount));
        }
        if (held != 0) {
            units[0] = units[unitCount];
        }
    }
}

// Converts the UTF-16 text of `source` into the buffer that `allocate(size)`
// gives for its exact size, and returns that size. The first pass only
// measures, so that nothing but the result grows with the text.
template <typename Source, typename Allocate>
std::size_t ConvertUtf16(platform::TextApi& text, Source& source, std::uint64_t byteCount,
                         bool bigEndian, Allocate allocate) {
    std::uint64_t total = 0;
    ForEachPiece(source, byteCount, bigEndian, [&](const std::uint16_t* units, int count) {
        int needed = text.WideCharToMultiByte(platform::kCpAcp, 0, units, count, nullptr, 0);
        total += static_cast<std::uint64_t>(needed);
        if (needed <= 0 || total > kLargestText) {
            throw EReadError("Stream read error");
        }
    });
    char* result = allocate(static_cast<std::size_t>(total));
    std::size_t filled = 0;
    ForEachPiece(source, byteCount, bigEndian, [&](const std::uint16_t* units, int count) {
        // With no room left the call would measure instead of convert.
        auto room = static_cast<int>(total - filled);
        int written = room > 0 ? text.WideCharToMultiByte(platform::kCpAcp, 0, units, count,
                                                          result + filled, room)
                               : 0;
        if (written <= 0) {
            throw EReadError("Stream read error");
        }
        filled += static_cast<std::size_t>(written);
    });
    return filled;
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
    std::uint32_t size = stream.StreamSize();
    if (size == kSeekFailed || size < kMarkSize || size > kLargestText) {
        throw EReadError("Stream read error");
    }
    // Out of memory is a read that failed, as for a file without a mark.
    try {
        StreamSource source(stream);
        std::unique_ptr<char[]> converted;
        std::size_t length = ConvertUtf16(platform.text, source, size - kMarkSize,
                                          mark == Mark::kUtf16BigEndian, [&](std::size_t bytes) {
                                              converted.reset(new char[bytes]);
                                              return converted.get();
                                          });
        lines.SplitOwnedLines(std::move(converted), length);
    } catch (const std::bad_alloc&) {
        throw EReadError("Stream read error");
    }
}

std::string AnsiTextFromUtf16(platform::TextApi& text, std::string_view bytes, bool bigEndian) {
    std::string result;
    try {
        MemorySource source(bytes);
        std::size_t length =
            ConvertUtf16(text, source, bytes.size(), bigEndian, [&](std::size_t size) {
                result.resize(size);
                return result.data();
            });
        result.resize(length);
    } catch (const std::bad_alloc&) {
        throw EReadError("Stream read error");
    }
    return result;
}

} // namespace palvex::files
