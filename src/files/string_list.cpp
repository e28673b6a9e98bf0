#include "files/string_list.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "files/failures.h"

namespace palvex::files {
namespace {

constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;
// Byte counts cross the file calls as 32-bit signed numbers.
constexpr std::uint32_t kLargestText = 0x7FFFFFFFu;

bool EndsLine(unsigned char byte) {
    return byte == 0 || byte == 10 || byte == 13;
}

// The first byte at or after `p` that is 0, 10 or 13, or `end`. Eight bytes
// are tested at a time for one below 14; only then are they looked at singly.
const char* FindLineEnd(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (((word - kOnes * 14) & ~word & kHighs) != 0) {
            for (int i = 0; i < 8; ++i) {
                if (EndsLine(static_cast<unsigned char>(p[i]))) {
                    return p + i;
                }
            }
        }
        p += 8;
    }
    while (p != end && !EndsLine(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

// Calls `line` with each line's start and end, by the line-break rule; the
// text ends at `end` or at its first zero byte.
template <typename OnLine> void ForEachLine(const char* p, const char* end, OnLine line) {
    while (p != end && *p != 0) {
        const char* lineEnd = FindLineEnd(p, end);
        line(p, lineEnd);
        p = lineEnd;
        if (p != end && *p == 13) {
            ++p;
        }
        if (p != end && *p == 10) {
            ++p;
        }
    }
}

std::int32_t GrownCapacity(std::int32_t capacity) {
    return capacity + (capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4);
}

std::string IndexOutOfBounds(std::int32_t index) {
    return "List index out of bounds (" + std::to_string(index) + ")";
}

} // namespace

std::size_t FindKeySeparator(platform::Platform& platform, const std::string& entry) {
    for (std::size_t i = 0; i < entry.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(entry[i]);
        if (byte == '=') {
            return i;
        }
        if (platform.text.IsDBCSLeadByte(byte)) {
            ++i;
        }
    }
    return std::string::npos;
}

void TStringList::LoadLinesFromFile(const std::string& path) {
    TFileStream stream = OpenFileStream(*platform_, path, kOpenRead | kShareDenyWrite);
    LoadLinesFromStream(stream);
}

void TStringList::SaveLinesToFile(const std::string& path) {
    TFileStream stream = OpenFileStream(*platform_, path, kCreateRequest);
    SaveLinesToStream(stream);
}

void TStringList::LoadLinesFromStream(THandleStream& stream) {
    std::uint32_t position = stream.SeekStream(0, kFromCurrent);
    std::uint32_t size = stream.StreamSize();
    if (position == kSeekFailed || size == kSeekFailed) {
        throw EReadError("Stream read error");
    }
    std::uint32_t left = size > position ? size - position : 0;
    if (left > kLargestText) {
        throw EReadError("Stream read error");
    }
    try {
        std::unique_ptr<char[]> text(new char[left]);
        stream.ReadStreamExact(text.get(), left);
        SplitLines(text.get(), left);
    } catch (const std::bad_alloc&) {
        throw EReadError("Stream read error");
    }
}

void TStringList::SaveLinesToStream(THandleStream& stream) {
    std::string text;
    try {
        text = JoinLines();
    } catch (const std::bad_alloc&) {
        throw EWriteError("Stream write error");
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw EWriteError("Stream write error");
    }
    stream.WriteStreamExact(text.data(), static_cast<std::uint32_t>(text.size()));
}

void TStringList::SplitLines(const std::string& text) {
    SplitLines(text.data(), text.size());
}

void TStringList::SplitLines(const char* text, std::size_t length) {
    // The lines are counted first so that the array is sized once and never
    // moved while filling; the capacity is still the one that adding them
    // one by one gives. The array's memory stays from one load to the next
    // unless it is far larger than needed.
    std::size_t count = 0;
    ForEachLine(text, text + length, [&](const char*, const char*) { ++count; });
    if (count > static_cast<std::size_t>(INT32_MAX)) {
        throw std::bad_alloc();
    }
    std::int32_t capacity = entries_.empty() ? capacity_ : 0;
    while (capacity < static_cast<std::int32_t>(count)) {
        capacity = GrownCapacity(capacity);
    }
    entries_.clear();
    capacity_ = capacity;
    try {
        if (entries_.capacity() > 4 * count + 256) {
            std::vector<Entry>().swap(entries_);
        }
        entries_.reserve(count);
        ForEachLine(text, text + length, [&](const char* start, const char* stop) {
            entries_.push_back(Entry{std::string(start, stop), nullptr});
        });
    } catch (...) {
        // Never a part of the text: out of memory part-way leaves no entries.
        ClearLines();
        throw;
    }
}

std::string TStringList::JoinLines() const {
    std::size_t total = 0;
    for (const Entry& entry : entries_) {
        total += entry.text.size() + 2;
    }
    std::string text;
    text.resize(total);
    char* out = text.data();
    for (const Entry& entry : entries_) {
        std::memcpy(out, entry.text.data(), entry.text.size());
        out += entry.text.size();
        *out++ = 13;
        *out++ = 10;
    }
    return text;
}

void TStringList::CheckIndex(std::int32_t index) const {
    if (index < 0 || index >= LineCount()) {
        throw EStringListError(IndexOutOfBounds(index));
    }
}

const std::string& TStringList::LineAt(std::int32_t index) const {
    CheckIndex(index);
    return entries_[static_cast<std::size_t>(index)].text;
}

TObject* TStringList::ObjectAt(std::int32_t index) const {
    CheckIndex(index);
    return entries_[static_cast<std::size_t>(index)].object;
}

std::int32_t TStringList::AddLine(std::string text) {
    return AddLineWithObject(std::move(text), nullptr);
}

std::int32_t TStringList::AddLineWithObject(std::string text, TObject* object) {
    if (LineCount() == capacity_) {
        Grow();
    }
    entries_.push_back(Entry{std::move(text), object});
    return LineCount() - 1;
}

void TStringList::Grow() {
    capacity_ = GrownCapacity(capacity_);
    if (entries_.capacity() < static_cast<std::size_t>(capacity_)) {
        entries_.reserve(static_cast<std::size_t>(capacity_));
    }
}

void TStringList::DeleteLine(std::int32_t index) {
    CheckIndex(index);
    entries_.erase(entries_.begin() + index);
}

void TStringList::ClearLines() {
    if (!entries_.empty()) {
        std::vector<Entry>().swap(entries_);
        capacity_ = 0;
    }
}

bool TStringList::EqualIgnoringCase(const char* text1, std::size_t length1,
                                    const std::string& text2) const {
    return platform_->text.CompareStringA(platform::kLocaleUserDefault, platform::kNormIgnoreCase,
                                          text1, static_cast<int>(length1), text2.data(),
                                          static_cast<int>(text2.size())) == platform::kCstrEqual;
}

std::int32_t TStringList::IndexOfLine(const std::string& text) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& entry = entries_[i].text;
        if (EqualIgnoringCase(entry.data(), entry.size(), text)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t TStringList::IndexOfKey(const std::string& key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& entry = entries_[i].text;
        std::size_t separator = FindKeySeparator(*platform_, entry);
        if (separator != std::string::npos && EqualIgnoringCase(entry.data(), separator, key)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

} // namespace palvex::files
