/*
 * Keeps a line as text until it would pass kKeptLength bytes, then switches to FNV-1a over all its
 * bytes. The digest does not depend on how the bytes were split across Append calls, and equality
 * checks length first.
 */
#include "supervisor/event_line_mark.h"

namespace palvex::supervisor {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t Fnv1a(std::uint64_t digest, std::string_view bytes) {
    for (char byte : bytes) {
        digest = (digest ^ static_cast<std::uint8_t>(byte)) * kFnvPrime;
    }
    return digest;
}

} // namespace

void EventLineMark::Clear() {
    text_.clear();
    length_ = 0;
    digest_ = 0;
}

void EventLineMark::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    // Example: 60 KiB kept and 8 KiB appended make 68 KiB, so the digest first covers the kept 60
    // KiB, then goes on over the new 8 KiB.
    if (length_ + bytes.size() <= kKeptLength) {
        text_.append(bytes);
    } else {
        if (Kept()) {
            // The line outgrows what is kept: the digest starts over its kept bytes.
            digest_ = Fnv1a(kFnvOffsetBasis, text_);
            text_.clear();
        }
        digest_ = Fnv1a(digest_, bytes);
    }
    length_ += bytes.size();
}

bool EventLineMark::operator==(const EventLineMark& other) const {
    if (length_ != other.length_) {
        return false;
    }
    return Kept() ? text_ == other.text_ : digest_ == other.digest_;
}

} // namespace palvex::supervisor
