// The lines of the two list files that people edit by hand, "GroupList.txt"
// and the settings file. An editor may save them with a byte order mark in
// front, which says how the text is stored and not what it says: a UTF-8 mark
// is skipped, and a text stored as UTF-16 (either byte order, told by its
// mark) is converted to the 8-bit text of the system's ANSI code page before
// it is split into lines. A file without a mark reads exactly as
// TStringList::LoadLinesFromFile reads it; the line list itself never looks
// for marks.
//
// Any local user may write these files, so what one costs is bounded by its
// size: UTF-16 text is read and converted a piece of kUtf16PieceBytes at a
// time (never parting a code unit or a surrogate pair), once to learn the
// size of the 8-bit text and once to fill it, so that reading needs the
// 8-bit text and two pieces, never a copy of the whole file.
//
// Raises what LoadLinesFromFile raises: EFOpenError ("Cannot open file %s")
// when the file cannot be opened, EReadError ("Stream read error") when it
// cannot be read whole, its UTF-16 text cannot be converted, or there is not
// memory enough for its text. The list keeps its lines on those failures,
// except that running out of memory while splitting leaves it empty, as a
// plain load does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_stream.h"
#include "files/string_list.h"
#include "platform/platform.h"

namespace palvex::files {

// The bytes of UTF-16 text converted in one call.
inline constexpr std::uint32_t kUtf16PieceBytes = 64 * 1024;

void LoadMarkedLinesFromFile(platform::Platform& platform, TStringList& lines,
                             const std::string& path);
// The same from a file the caller has just opened for reading (at its start).
void LoadMarkedLinesFromStream(platform::Platform& platform, TStringList& lines,
                               THandleStream& stream);

// The 8-bit text that UTF-16 `bytes` hold, in the ANSI code page; characters
// the code page lacks become its default character. A last odd byte is not a
// character and is dropped. Raises EReadError when the text cannot be
// converted or held.
std::string AnsiTextFromUtf16(platform::TextApi& text, std::string_view bytes, bool bigEndian);

} // namespace palvex::files
