#include "supervisor/event_file.h"

#include <cstdint>
#include <optional>

#include "files/failures.h"
#include "files/file_stream.h"
#include "files/string_list.h"

namespace palvex::supervisor {
namespace {

std::string ReadWhole(files::THandleStream& stream) {
    std::uint32_t size = stream.StreamSize();
    if (size == 0xFFFFFFFFu || stream.SeekStream(0, files::kFromBeginning) != 0) {
        throw files::EReadError("Stream read error");
    }
    std::string bytes(size, '\0');
    stream.ReadStreamExact(bytes.data(), size);
    return bytes;
}

// Makes `text` the whole content of the file.
void Rewrite(files::THandleStream& stream, const std::string& text) {
    if (stream.SeekStream(0, files::kFromBeginning) != 0) {
        throw files::EWriteError("Stream write error");
    }
    stream.WriteStreamExact(text.data(), static_cast<std::uint32_t>(text.size()));
    stream.SetStreamSize(static_cast<std::uint32_t>(text.size()));
}

} // namespace

std::string TakeLastEventLine(platform::Platform& platform, const std::string& path,
                              std::optional<files::FileIdentity>* leftWithMoreNames) {
    constexpr std::int32_t kMostLines = 3;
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

    files::TStringList lines(platform);
    lines.LoadLinesFromStream(*stream);
    std::string candidate;
    if (lines.LineCount() > 0) {
        candidate = lines.LineAt(lines.LineCount() - 1);
    }
    if (lines.LineCount() > kMostLines) {
        files::FileIdentity identity;
        files::NameCount names = files::CountNames(platform, stream->Handle(), &identity);
        if (names != files::NameCount::kOne) {
            if (names == files::NameCount::kMore && leftWithMoreNames != nullptr) {
                *leftWithMoreNames = identity;
            }
            return candidate;
        }
        lines.DeleteLine(0);
        if (!writable) {
            throw files::EFCreateError("Cannot create file " + path);
        }
        std::string text = lines.JoinLines();
        std::string original = ReadWhole(*stream);
        try {
            Rewrite(*stream, text);
        } catch (const files::EWriteError&) {
            // A rewrite that stopped part-way (the file could not be cut because another
            // process has it mapped, say) would leave lines twice over, and the next ticks
            // would trim the wrong ones: the file goes back to what it was.
            try {
                Rewrite(*stream, original);
            } catch (const files::EWriteError&) {
                // Nothing more can be done; the first failure is the one to report.
            }
            throw;
        }
    }
    return candidate;
}

} // namespace palvex::supervisor
