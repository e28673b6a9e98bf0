// TStringList: an ordered list of text lines, loaded from and saved to text
// files in one piece.
//
// Carriage return, line feed, or both end a line, and a text ends at its
// first zero byte; saving writes each line followed by carriage return and
// line feed. Index errors raise EStringListError ("List index out of bounds
// (%d)"); loading raises EFOpenError when the file cannot be opened for
// reading, and EReadError ("Stream read error") when the file cannot be read
// whole: a failed or short read, or a file too large to be held as one text
// (2 GiB or more, or more than memory allows). Saving raises EFCreateError
// or EWriteError. A load that cannot open or read its file leaves the
// previous entries in place; running out of memory while splitting leaves
// no entries (never a part of the text). Entries may carry an object that
// the list does not own.
//
// The entries' texts live in one buffer that the list owns: a split or load
// keeps the text as one piece and records where each line lies in it, so it
// allocates nothing per line; added texts are appended to the same buffer.
// A text returned by LineAt stays valid until the list next changes. A list
// holds less than 4 GiB of text; beyond that it runs out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_stream.h"
#include "files/object.h"
#include "platform/platform.h"

namespace palvex::files {

// The place of the first "=" of an entry that no double-byte character
// covers; std::string::npos when there is none.
std::size_t FindKeySeparator(platform::Platform& platform, std::string_view entry);

class TStringList : public TObject {
public:
    explicit TStringList(platform::Platform& platform) : platform_(&platform) {}
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    void LoadLinesFromFile(const std::string& path);
    void SaveLinesToFile(const std::string& path);
    // Reads from the stream's position to its end.
    void LoadLinesFromStream(THandleStream& stream);
    void SaveLinesToStream(THandleStream& stream);

    void SplitLines(std::string_view text);
    // SplitLines over the first `size` bytes of `text`, which the list then
    // keeps as its buffer instead of copying them.
    void SplitOwnedLines(std::unique_ptr<char[]> text, std::size_t size);
    std::string JoinLines() const;

    std::int32_t LineCount() const { return static_cast<std::int32_t>(entries_.size()); }
    std::string_view LineAt(std::int32_t index) const;
    TObject* ObjectAt(std::int32_t index) const;
    std::int32_t AddLine(std::string_view text);
    std::int32_t AddLineWithObject(std::string_view text, TObject* object);
    void DeleteLine(std::int32_t index);
    void ClearLines();

    // Case ignored by the user's locale (CompareStringA); -1 when not found.
    std::int32_t IndexOfLine(std::string_view text) const;
    // The first entry whose text before its first "=" equals the key.
    std::int32_t IndexOfKey(std::string_view key) const;

    std::int32_t Capacity() const { return capacity_; }

private:
    // A line's place in text_.
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
    };

    void CheckIndex(std::int32_t index) const;
    // Never a null pointer, which CompareStringA refuses even for no bytes.
    std::string_view TextOf(const Entry& entry) const {
        return text_ ? std::string_view(text_.get() + entry.offset, entry.length)
                     : std::string_view("", 0);
    }
    // Replaces the entries with the lines of `text`, kept in `owned` when it
    // is given (and holds the text), else in a copy.
    void ReplaceLines(std::string_view text, std::unique_ptr<char[]> owned);
    // Puts the bytes at the end of text_ and returns their place; `added`
    // may lie in text_ itself.
    std::uint32_t AppendText(std::string_view added);
    bool EqualIgnoringCase(std::string_view text1, std::string_view text2) const;

    platform::Platform* platform_;
    std::vector<Entry> entries_;
    // Empty while no entry has an object, else one per entry: most lists
    // carry none, and a split then writes only the small entries.
    std::vector<TObject*> objects_;
    std::int32_t capacity_ = 0;
    // The bytes of the last split or load, then of the texts added since,
    // less than 4 GiB; textSize_ of textRoom_ are in use, liveBytes_ of them
    // by entries (the rest are line breaks and deleted lines, dropped when
    // the buffer grows).
    std::unique_ptr<char[]> text_;
    std::size_t textSize_ = 0;
    std::size_t textRoom_ = 0;
    std::size_t liveBytes_ = 0;
};

} // namespace palvex::files
