#include "supervisor/event_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/failures.h"

namespace palvex::supervisor {
namespace {

constexpr std::uint32_t kMostLines = 3;
// Beyond this many lines too many, or this size, the file is cut at once.
constexpr std::uint32_t kMostExcessByLine = 1000;
constexpr std::uint32_t kLargestTrimmedByLine = 1024 * 1024;
constexpr std::uint32_t kPiece = 64 * 1024;
constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;
// Positions cross the seek call as 32-bit signed numbers.
constexpr std::uint32_t kLargestFile = 0x7FFFFFFFu;

bool IsLineEnd(char byte) {
    return byte == 0 || byte == 10 || byte == 13;
}

void SeekTo(files::THandleStream& stream, std::uint32_t position) {
    if (stream.SeekStream(static_cast<std::int32_t>(position), files::kFromBeginning) != position) {
        throw files::EReadError("Stream read error");
    }
}

// Where a line's bytes stand: between lines (a zero byte there ends the
// text), within a line, or just after a carriage return (a line feed there
// belongs to the same line break).
enum class LineState { kBetween, kInLine, kAfterReturn };

// The file's lines as the line list splits them, learnt in one pass.
struct Layout {
    std::uint32_t size = 0;
    // Where the text ends: the file's size, or its first zero byte.
    std::uint32_t textEnd = 0;
    std::uint32_t lines = 0;
    // Line break bytes (carriage returns and line feeds) before textEnd.
    std::uint32_t breakBytes = 0;
    // Where a line starts, with the break bytes before it.
    struct Start {
        std::uint32_t at = 0;
        std::uint32_t breaksBefore = 0;
    };
    Start second;
    // The last three lines, ring-ordered by line number.
    std::array<Start, kMostLines> lastStarts{};
    EventLineMark lastLine;

    // The first of the last three lines.
    const Start& ThirdLast() const { return lastStarts[lines % kMostLines]; }
};

class LayoutScan {
public:
    explicit LayoutScan(std::uint32_t size) { layout_.size = size; }

    // Takes the bytes at `at`; false once the text has ended.
    bool Take(std::uint32_t at, std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            if (state_ == LineState::kAfterReturn) {
                state_ = LineState::kBetween;
                if (bytes[i] == 10) {
                    ++layout_.breakBytes;
                    ++i;
                    continue;
                }
            }
            if (state_ == LineState::kBetween) {
                if (bytes[i] == 0) {
                    return End(at + static_cast<std::uint32_t>(i));
                }
                BeginLine(at + static_cast<std::uint32_t>(i));
            }
            std::size_t end = i;
            while (end < bytes.size() && !IsLineEnd(bytes[end])) {
                ++end;
            }
            current_.Append(bytes.substr(i, end - i));
            if (end == bytes.size()) {
                return true;
            }
            EndLine();
            if (bytes[end] == 0) {
                return End(at + static_cast<std::uint32_t>(end));
            }
            ++layout_.breakBytes;
            state_ = bytes[end] == 13 ? LineState::kAfterReturn : LineState::kBetween;
            i = end + 1;
        }
        return true;
    }

    Layout Finish() {
        if (!ended_) {
            End(layout_.size);
        }
        return std::move(layout_);
    }

private:
    void BeginLine(std::uint32_t at) {
        if (layout_.lines == 1) {
            layout_.second = Layout::Start{at, layout_.breakBytes};
        }
        layout_.lastStarts[layout_.lines % kMostLines] = Layout::Start{at, layout_.breakBytes};
        ++layout_.lines;
        current_.Clear();
        state_ = LineState::kInLine;
    }
    void EndLine() {
        std::swap(layout_.lastLine, current_);
        state_ = LineState::kBetween;
    }
    bool End(std::uint32_t at) {
        if (state_ == LineState::kInLine) {
            EndLine();
        }
        layout_.textEnd = at;
        ended_ = true;
        return false;
    }

    Layout layout_;
    EventLineMark current_;
    LineState state_ = LineState::kBetween;
    bool ended_ = false;
};

Layout ScanLayout(files::THandleStream& stream) {
    std::uint32_t size = stream.StreamSize();
    if (size == kSeekFailed || size > kLargestFile) {
        throw files::EReadError("Stream read error");
    }
    LayoutScan scan(size);
    std::string piece(std::min(size, kPiece), '\0');
    SeekTo(stream, 0);
    for (std::uint32_t at = 0; at < size;) {
        std::uint32_t count = std::min(size - at, kPiece);
        stream.ReadStreamExact(piece.data(), count);
        if (!scan.Take(at, std::string_view(piece.data(), count))) {
            break;
        }
        at += count;
    }
    return scan.Finish();
}

// Moves the lines from `from` (a line's start) to the text's end to the front
// of the file, each ended by carriage return and line feed, and cuts the file
// after them. Line feeds that become carriage return and line feed can make
// the moved text longer than what it was read from: the bytes written never
// pass the bytes read, and what waits is held until they do.
void MoveLinesToFront(files::THandleStream& stream, std::uint32_t from, std::uint32_t textEnd) {
    std::string piece(std::min(textEnd - from, kPiece), '\0');
    std::string waiting;
    std::uint32_t read = from;
    std::uint32_t written = 0;
    LineState state = LineState::kBetween;
    auto writeWaiting = [&](std::size_t count) {
        if (count == 0) {
            return;
        }
        SeekTo(stream, written);
        stream.WriteStreamExact(waiting.data(), static_cast<std::uint32_t>(count));
        written += static_cast<std::uint32_t>(count);
        waiting.erase(0, count);
    };
    while (read < textEnd) {
        std::uint32_t count = std::min(textEnd - read, kPiece);
        SeekTo(stream, read);
        stream.ReadStreamExact(piece.data(), count);
        read += count;
        // No zero byte lies before the text's end.
        for (std::uint32_t i = 0; i < count; ++i) {
            char byte = piece[i];
            if (state == LineState::kAfterReturn) {
                state = LineState::kBetween;
                if (byte == 10) {
                    continue;
                }
            }
            if (byte == 10 || byte == 13) {
                waiting += "\r\n";
                state = byte == 13 ? LineState::kAfterReturn : LineState::kBetween;
            } else {
                waiting += byte;
                state = LineState::kInLine;
            }
        }
        writeWaiting(std::min<std::size_t>(waiting.size(), read - written));
    }
    if (state == LineState::kInLine) {
        waiting += "\r\n";
    }
    writeWaiting(waiting.size());
    stream.SetStreamSize(written);
}

// The file's first `count` bytes, or none when there is no memory for them.
std::optional<std::string> HeadCopy(files::THandleStream& stream, std::uint32_t count) {
    std::optional<std::string> head;
    try {
        head.emplace(count, '\0');
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    SeekTo(stream, 0);
    stream.ReadStreamExact(head->data(), count);
    return head;
}

void PutBack(files::THandleStream& stream, const std::string& head, std::uint32_t size) {
    if (stream.SeekStream(0, files::kFromBeginning) != 0) {
        throw files::EWriteError("Stream write error");
    }
    stream.WriteStreamExact(head.data(), static_cast<std::uint32_t>(head.size()));
    stream.SetStreamSize(size);
}

} // namespace

service::EventEntry EventFileCutEvent(const std::string& path, std::uint32_t linesHeld,
                                      std::uint32_t linesRemoved) {
    if (linesRemoved == 1) {
        return service::TableEvent(service::kEventEventFileCutOneLine,
                                   {path, std::to_string(linesHeld)});
    }
    return service::TableEvent(service::kEventEventFileCut,
                               {path, std::to_string(linesHeld), std::to_string(linesRemoved)});
}

EventFileRead TakeLastEventFrom(files::THandleStream& stream, bool writable,
                                const std::string& path,
                                std::optional<files::FileIdentity>* leftWithMoreNames) {
    Layout layout = ScanLayout(stream);
    EventFileRead result;
    result.linesHeld = layout.lines;
    result.lastLine = std::move(layout.lastLine);
    if (layout.lines <= kMostLines) {
        return result;
    }
    files::FileIdentity identity;
    files::NameCount names = files::CountNames(stream.Platform(), stream.Handle(), &identity);
    if (names != files::NameCount::kOne) {
        if (names == files::NameCount::kMore && leftWithMoreNames != nullptr) {
            *leftWithMoreNames = identity;
        }
        return result;
    }
    if (!writable) {
        throw files::EFCreateError("Cannot create file " + path);
    }
    std::uint32_t excess = layout.lines - kMostLines;
    result.cutAtOnce = excess > kMostExcessByLine || layout.size > kLargestTrimmedByLine;
    Layout::Start keep = result.cutAtOnce ? layout.ThirdLast() : layout.second;
    std::uint32_t keptLines = result.cutAtOnce ? kMostLines : layout.lines - 1;
    std::uint32_t keptBytes = (layout.textEnd - keep.at) - (layout.breakBytes - keep.breaksBefore);
    std::uint32_t written = keptBytes + 2 * keptLines;
    std::optional<std::string> head = HeadCopy(stream, std::min(written, layout.size));
    try {
        MoveLinesToFront(stream, keep.at, layout.textEnd);
    } catch (const files::EFilerError&) {
        // A rewrite that stopped part-way (the file could not be cut because another
        // process has it mapped, say) would leave lines twice over, and the next ticks
        // would trim the wrong ones: the file goes back to what it was.
        if (head) {
            try {
                PutBack(stream, *head, layout.size);
            } catch (const files::EFilerError&) {
                // Nothing more can be done; the first failure is the one to report.
            }
        }
        throw;
    }
    result.linesRemoved = layout.lines - keptLines;
    return result;
}

EventFileRead TakeLastEvent(platform::Platform& platform, const std::string& path,
                            std::optional<files::FileIdentity>* leftWithMoreNames) {
    if (leftWithMoreNames != nullptr) {
        leftWithMoreNames->reset();
    }
    std::optional<files::TFileStream> stream;
    bool writable = true;
    try {
        stream.emplace(
            files::OpenFileStream(platform, path, files::kOpenReadWrite | files::kShareDenyWrite));
    } catch (const files::EFOpenError&) {
        writable = false;
        stream.emplace(
            files::OpenFileStream(platform, path, files::kOpenRead | files::kShareDenyWrite));
    }
    return TakeLastEventFrom(*stream, writable, path, leftWithMoreNames);
}

std::optional<EventFileRead>
TakeLastEventIn(platform::Platform& platform, const files::HeldFolder& folder,
                const std::string& name, const std::string& path,
                std::optional<files::FileIdentity>* leftWithMoreNames) {
    if (leftWithMoreNames != nullptr) {
        leftWithMoreNames->reset();
    }
    files::OpenedByName opened = folder.OpenFile(
        name, platform::kGenericRead | platform::kGenericWrite, platform::kFileShareRead);
    bool writable = opened.IsValid();
    if (!writable && !opened.Absent()) {
        opened = folder.OpenFile(name, platform::kGenericRead, platform::kFileShareRead);
    }
    if (!opened.IsValid()) {
        if (opened.Absent()) {
            return std::nullopt;
        }
        throw files::EFOpenError("Cannot open file " + path);
    }
    files::THandleStream stream(platform, opened.handle.Get());
    return TakeLastEventFrom(stream, writable, path, leftWithMoreNames);
}

} // namespace palvex::supervisor
