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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_stream.h"
#include "files/object.h"
#include "platform/platform.h"

namespace palvex::files {

// The place of the first "=" of an entry that no double-byte character
// covers; std::string::npos when there is none.
std::size_t FindKeySeparator(platform::Platform& platform, const std::string& entry);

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

    void SplitLines(const std::string& text);
    void SplitLines(const char* text, std::size_t length);
    std::string JoinLines() const;

    std::int32_t LineCount() const { return static_cast<std::int32_t>(entries_.size()); }
    const std::string& LineAt(std::int32_t index) const;
    TObject* ObjectAt(std::int32_t index) const;
    std::int32_t AddLine(std::string text);
    std::int32_t AddLineWithObject(std::string text, TObject* object);
    void DeleteLine(std::int32_t index);
    void ClearLines();

    // Case ignored by the user's locale (CompareStringA); -1 when not found.
    std::int32_t IndexOfLine(const std::string& text) const;
    // The first entry whose text before its first "=" equals the key.
    std::int32_t IndexOfKey(const std::string& key) const;

    std::int32_t Capacity() const { return capacity_; }

private:
    struct Entry {
        std::string text;
        TObject* object = nullptr;
    };

    void CheckIndex(std::int32_t index) const;
    void Grow();
    bool EqualIgnoringCase(const char* text1, std::size_t length1, const std::string& text2) const;

    platform::Platform* platform_;
    std::vector<Entry> entries_;
    std::int32_t capacity_ = 0;
};

} // namespace palvex::files
