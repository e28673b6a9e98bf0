// The suite's event file: its newest event is its last line, and the service
// keeps it at no more than three lines. While it holds up to 1,000 lines too
// many (and no more than 1 MiB), one first line goes per tick; a longer or
// larger file is cut to its last three lines at once.
//
// The file is read in pieces of 64 KiB, each byte once, and lines are told
// apart as the line list does (carriage return, line feed or both end a
// line; the text ends at its first zero byte; a rewrite ends every line with
// carriage return and line feed). The kept lines are moved to the front
// through a bounded buffer of 64 KiB; between ticks only the last line's
// first 64 KiB are kept, and a last line longer than that is remembered by
// length and digest (EventLineMark).
//
// The file is read and, when it must be shortened, rewritten in place through
// one handle that lets others read but not write meanwhile, so that no line
// another program appends can slip in between the read and the rewrite and be
// lost. When the file can be opened for reading only (it is read-only, or
// another program reads it without sharing writes), it is still read; a file
// that then needs shortening fails with EFCreateError ("Cannot create file
// %s"), as a rewrite would. A file that cannot be opened at all fails with
// EFOpenError ("Cannot open file %s"); one that cannot be read whole, or is
// 2 GiB or larger, with EReadError ("Stream read error").
//
// A failed rewrite fails with EWriteError once the file's own bytes have been
// put back, so that a rewrite that stopped part-way does not leave lines twice
// over: the bytes it overwrote are read before and written back after, and
// the file is cut to its old size. That copy is as large as the kept lines
// (no more than the file's last three lines, once the file has more than
// 1,000 lines too many or 1 MiB), so a tick holds at most 1 MiB beyond the
// last three lines. Only when there is no memory for it does the rewrite go
// on without it; one that then stops part-way leaves what it wrote at the
// front and the file's own bytes behind it.
//
// A file that needs shortening but has more than one name (or whose names
// cannot be counted) is left exactly as it is: its other name may be a file
// outside the shared folder. It is still read, and its last line still
// counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/file_stream.h"
#include "files/held_folder.h"
#include "files/name_count.h"
#include "platform/platform.h"
#include "service/event_messages.h"
#include "supervisor/event_line_mark.h"

namespace palvex::supervisor {

struct EventFileRead {
    // The file's last line (empty for a file without lines), after the trim.
    EventLineMark lastLine;
    // How many lines the file held, and how many of its first lines were removed.
    std::uint32_t linesHeld = 0;
    std::uint32_t linesRemoved = 0;
    // The file was cut to its last three lines at once.
    bool cutAtOnce = false;
};

// The file at `path`, read and, when it held more than three lines, trimmed.
// `leftWithMoreNames`, when given, receives the file as its handle showed it
// when it was left long because it has more than one name; it is emptied
// otherwise.
EventFileRead TakeLastEvent(platform::Platform& platform, const std::string& path,
                            std::optional<files::FileIdentity>* leftWithMoreNames = nullptr);

// The same for the file `name` of the held shared folder, opened by that name
// relative to the folder's handle and never through a path; none when the
// folder holds no file `name`. `path` names the file in failures.
std::optional<EventFileRead>
TakeLastEventIn(platform::Platform& platform, const files::HeldFolder& folder,
                const std::string& name, const std::string& path,
                std::optional<files::FileIdentity>* leftWithMoreNames = nullptr);

// The information event of a file cut at once: "The event file <path> held
// 1000003 lines; its first 1000000 were removed at once and its last three
// kept" (strings: path, lines held, and lines removed when more than one).
service::EventEntry EventFileCutEvent(const std::string& path, std::uint32_t linesHeld,
                                      std::uint32_t linesRemoved);

// The same over a file already open as `stream` (with write access when
// `writable`); `path` names it in failures.
EventFileRead TakeLastEventFrom(files::THandleStream& stream, bool writable,
                                const std::string& path,
                                std::optional<files::FileIdentity>* leftWithMoreNames);

} // namespace palvex::supervisor
