// What the service keeps of the event file's last line to tell whether it
// changed: the line itself while it is at most 64 KiB long, and beyond that
// only its length and a 64-bit FNV-1a digest of its bytes, so that a line of
// any length costs a fixed amount of memory.
//
// Two short lines are compared byte for byte, as texts; two long lines by
// length and digest. A digest can be matched on purpose by whoever writes the
// file, but that writer can as well leave the line as it was: the worst a
// match costs is one notifier start, which the same writer could withhold
// anyway. Nothing here raises but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace palvex::supervisor {

class EventLineMark {
public:
    // Longer lines are kept as length and digest only.
    static constexpr std::size_t kKeptLength = 64 * 1024;

    // Back to the empty line; the memory of a kept text stays for reuse.
    void Clear();
    // Adds bytes to the end of the line.
    void Append(std::string_view bytes);

    std::uint64_t Length() const { return length_; }
    bool Kept() const { return length_ <= kKeptLength; }
    // The line when it is kept, else empty.
    const std::string& Text() const { return text_; }

    bool operator==(const EventLineMark& other) const;
    bool operator!=(const EventLineMark& other) const { return !(*this == other); }

private:
    std::string text_;
    std::uint64_t length_ = 0;
    // Over every byte of the line once it is longer than kKeptLength.
    std::uint64_t digest_ = 0;
};

} // namespace palvex::supervisor
