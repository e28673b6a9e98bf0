#include "supervisor/event_file.h"

#include <cstdint>
#include <optional>

#include "files/failures.h"
#include "files/file_stream.h"
#include "files/held_folder.h"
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

std::optional<std::string> TakeLastEventLine(platform::Platform& platform,
                                             const files::HeldFolder& folder,
                                             const std::string& name, const std::string& path) {
    constexpr std::int32_t kMostLines = 3;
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

    files::TStringList lines(platform);
    lines.LoadLinesFromStream(stream);
    std::string candidate;
    if (lines.LineCount() > 0) {
        candidate = lines.LineAt(lines.LineCount() - 1);
    }
    if (lines.LineCount() > kMostLines) {
        lines.DeleteLine(0);
        if (!writable) {
            throw files::EFCreateError("Cannot create file " + path);
        }
        std::string text = lines.JoinLines();
        std::string original = ReadWhole(stream);
        try {
            Rewrite(stream, text);
        } catch (const files::EWriteError&) {
            // A rewrite that stopped part-way (the file could not be cut because another
            // process has it mapped, say) would leave lines twice over, and the next ticks
            // would trim the wrong ones: the file goes back to what it was.
            try {
                Rewrite(stream, original);
            } catch (const files::EWriteError&) {
                // Nothing more can be done; the first failure is the one to report.
            }
            throw;
        }
    }
    return candidate;
}

} // namespace palvex::supervisor
