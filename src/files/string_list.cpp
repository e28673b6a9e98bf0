#include "files/string_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "files/failures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace palvex::files {
namespace {

constexpr std::uint32_t kSeekFailed = 0xFFFFFFFFu;
// Byte counts cross the file calls as 32-bit signed numbers.
constexpr std::uint32_t kLargestText = 0x7FFFFFFFu;
// Entries place their texts in the list's buffer with 32-bit numbers.
constexpr std::uint64_t kLargestBuffer = 0xFFFFFFFFu;

// The first byte at or after `p` that is 0, 10 or 13, or `end`. Sixteen
// bytes are compared at a time where the processor has SSE2; then eight at
// a time: a byte of a word is zero where the borrow of subtracting one from
// each byte reaches its top bit, and the lowest such bit is always a true
// zero, so it gives the first line end of the word.
const char* FindLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lineFeed = _mm_set1_epi8(10);
    const __m128i carriageReturn = _mm_set1_epi8(13);
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i ends = _mm_or_si128(
            _mm_cmpeq_epi8(bytes, zero),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, carriageReturn)));
        if (int found = _mm_movemask_epi8(ends)) {
            return p + __builtin_ctz(static_cast<unsigned>(found));
        }
        p += 16;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    auto zeroBytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        std::uint64_t found =
            zeroBytes(word) | zeroBytes(word ^ (kOnes * 10)) | zeroBytes(word ^ (kOnes * 13));
        if (found != 0) {
            return p + __builtin_ctzll(found) / 8;
        }
        p += 8;
    }
#endif
    while (p != end && *p != 0 && *p != 10 && *p != 13) {
        ++p;
    }
    return p;
}

std::int32_t GrownCapacity(std::int32_t capacity) {
    std::int64_t grown = capacity + (capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4);
    return static_cast<std::int32_t>(std::min<std::int64_t>(grown, INT32_MAX));
}

std::string IndexOutOfBounds(std::int32_t index) {
    return "List index out of bounds (" + std::to_string(index) + ")";
}

} // namespace

std::size_t FindKeySeparator(platform::Platform& platform, std::string_view entry) {
    for (std::size_t i = 0; i < entry.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(entry[i]);
        if (byte == '=') {
            return i;
        }
        if (platform.text.IsDBCSLeadByte(byte)) {
            ++i;
        }
    }
    return std::string_view::npos;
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
        std::string_view view(text.get(), left);
        ReplaceLines(view, std::move(text));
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

void TStringList::SplitLines(std::string_view text) {
    ReplaceLines(text, nullptr);
}

void TStringList::SplitOwnedLines(std::unique_ptr<char[]> text, std::size_t size) {
    std::string_view view(text.get(), size);
    ReplaceLines(view, std::move(text));
}

void TStringList::ReplaceLines(std::string_view text, std::unique_ptr<char[]> owned) {
    // Removing the entries first frees the array (capacity 0) when there
    // were any; the capacity then grows as adding the lines one by one
    // would make it. The memory of the array and of the text stays from
    // one split to the next unless it is far larger than needed.
    if (!entries_.empty()) {
        capacity_ = 0;
    }
    entries_.clear();
    objects_.clear();
    try {
        const char* p = text.data();
        const char* end = p + text.size();
        std::size_t spanned = 0;
        std::size_t live = 0;
        while (p != end && *p != 0) {
            const char* lineEnd = FindLineEnd(p, end);
            auto length = static_cast<std::size_t>(lineEnd - p);
            entries_.push_back(Entry{static_cast<std::uint32_t>(p - text.data()),
                                     static_cast<std::uint32_t>(length)});
            live += length;
            p = lineEnd;
            spanned = static_cast<std::size_t>(p - text.data());
            if (p != end && *p == 13) {
                ++p;
            }
            if (p != end && *p == 10) {
                ++p;
            }
        }
        if (entries_.size() > static_cast<std::size_t>(INT32_MAX) || spanned > kLargestBuffer) {
            throw std::bad_alloc();
        }
        if (entries_.capacity() > 4 * entries_.size() + 256) {
            entries_.shrink_to_fit();
        }
        auto farLarger = [spanned](std::size_t room) {
            return std::uint64_t{room} > 4 * std::uint64_t{spanned} + 4096;
        };
        if (owned != nullptr && !farLarger(text.size())) {
            text_ = std::move(owned);
            textRoom_ = text.size();
        } else if (spanned > textRoom_ || farLarger(textRoom_)) {
            std::unique_ptr<char[]> copy(new char[spanned]);
            if (spanned != 0) {
                std::memcpy(copy.get(), text.data(), spanned);
            }
            text_ = std::move(copy);
            textRoom_ = spanned;
        } else if (spanned != 0) {
            // The text may be a part of text_ itself.
            std::memmove(text_.get(), text.data(), spanned);
        }
        textSize_ = spanned;
        liveBytes_ = live;
    } catch (...) {
        // Never a part of the text: out of memory part-way leaves no entries.
        ClearLines();
        throw;
    }
    while (capacity_ < LineCount()) {
        capacity_ = GrownCapacity(capacity_);
    }
}

std::string TStringList::JoinLines() const {
    std::size_t total = 0;
    for (const Entry& entry : entries_) {
        total += entry.length + 2;
    }
    std::string text;
    text.resize(total);
    char* out = text.data();
    for (const Entry& entry : entries_) {
        if (entry.length != 0) {
            std::memcpy(out, text_.get() + entry.offset, entry.length);
            out += entry.length;
        }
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

std::string_view TStringList::LineAt(std::int32_t index) const {
    CheckIndex(index);
    return TextOf(entries_[static_cast<std::size_t>(index)]);
}

TObject* TStringList::ObjectAt(std::int32_t index) const {
    CheckIndex(index);
    return objects_.empty() ? nullptr : objects_[static_cast<std::size_t>(index)];
}

std::int32_t TStringList::AddLine(std::string_view text) {
    return AddLineWithObject(text, nullptr);
}

std::int32_t TStringList::AddLineWithObject(std::string_view text, TObject* object) {
    if (LineCount() == capacity_) {
        if (capacity_ == INT32_MAX) {
            throw std::bad_alloc();
        }
        capacity_ = GrownCapacity(capacity_);
    }
    // Room first, so that nothing changes unless the entry is added whole.
    auto room = static_cast<std::size_t>(capacity_);
    entries_.reserve(room);
    bool withObjects = !objects_.empty() || object != nullptr;
    if (withObjects) {
        objects_.reserve(room);
        objects_.resize(entries_.size(), nullptr);
    }
    std::uint32_t offset = AppendText(text);
    entries_.push_back(Entry{offset, static_cast<std::uint32_t>(text.size())});
    if (withObjects) {
        objects_.push_back(object);
    }
    liveBytes_ += text.size();
    return LineCount() - 1;
}

std::uint32_t TStringList::AppendText(std::string_view added) {
    std::size_t offset = textSize_;
    if (added.size() > textRoom_ - textSize_) {
        // Growing keeps only the entries' bytes, and leaves room for as many
        // again and a byte per entry, so that the copying is paid for by the
        // bytes added before the buffer next grows. The old buffer stays
        // until `added` is copied, since it may lie there.
        std::uint64_t kept = std::uint64_t{liveBytes_} + added.size();
        if (kept > kLargestBuffer) {
            throw std::bad_alloc();
        }
        auto room =
            static_cast<std::size_t>(std::min(2 * kept + entries_.size() + 64, kLargestBuffer));
        std::unique_ptr<char[]> grown(new char[room]);
        offset = 0;
        for (Entry& entry : entries_) {
            if (entry.length != 0) {
                std::memcpy(grown.get() + offset, text_.get() + entry.offset, entry.length);
            }
            entry.offset = static_cast<std::uint32_t>(offset);
            offset += entry.length;
        }
        if (!added.empty()) {
            std::memcpy(grown.get() + offset, added.data(), added.size());
        }
        text_ = std::move(grown);
        textRoom_ = room;
    } else if (!added.empty()) {
        std::memcpy(text_.get() + offset, added.data(), added.size());
    }
    textSize_ = offset + added.size();
    return static_cast<std::uint32_t>(offset);
}

void TStringList::DeleteLine(std::int32_t index) {
    CheckIndex(index);
    liveBytes_ -= entries_[static_cast<std::size_t>(index)].length;
    entries_.erase(entries_.begin() + index);
    if (!objects_.empty()) {
        objects_.erase(objects_.begin() + index);
    }
}

void TStringList::ClearLines() {
    if (!entries_.empty()) {
        std::vector<Entry>().swap(entries_);
        std::vector<TObject*>().swap(objects_);
        capacity_ = 0;
    }
    text_.reset();
    textSize_ = 0;
    textRoom_ = 0;
    liveBytes_ = 0;
}

bool TStringList::EqualIgnoringCase(std::string_view text1, std::string_view text2) const {
    // A caller's empty view may have no pointer at all.
    const char* data2 = text2.empty() ? "" : text2.data();
    return platform_->text.CompareStringA(platform::kLocaleUserDefault, platform::kNormIgnoreCase,
                                          text1.data(), static_cast<int>(text1.size()), data2,
                                          static_cast<int>(text2.size())) == platform::kCstrEqual;
}

std::int32_t TStringList::IndexOfLine(std::string_view text) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (EqualIgnoringCase(TextOf(entries_[i]), text)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t TStringList::IndexOfKey(std::string_view key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::string_view entry = TextOf(entries_[i]);
        std::size_t separator = FindKeySeparator(*platform_, entry);
        if (separator != std::string_view::npos &&
            EqualIgnoringCase(entry.substr(0, separator), key)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

} // namespace palvex::files
