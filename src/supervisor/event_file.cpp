#include "supervisor/event_file.h"

#include <cstdint>
#include <optional>

#include "files/failures.h"
#include "files/file_stream.h"
#include "files/string_list.h"

namespace palvex::supervisor {

std::string TakeLastEventLine(platform::Platform& platform, const std::string& path) {
    constexpr std::int32_t kMostLines = 3;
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
        lines.DeleteLine(0);
        if (!writable) {
            throw files::EFCreateError("Cannot create file " + path);
        }
        std::string text = lines.JoinLines();
        if (stream->SeekStream(0, files::kFromBeginning) != 0) {
            throw files::EWriteError("Stream write error");
        }
        stream->WriteStreamExact(text.data(), static_cast<std::uint32_t>(text.size()));
        stream->SetStreamSize(static_cast<std::uint32_t>(text.size()));
    }
    return candidate;
}

} // namespace palvex::supervisor
