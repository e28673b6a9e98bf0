/*
 * Replaces the global new and delete with functions over malloc. These refuse any request above a
 * shared limit and keep a running total of bytes held, with its highest value. Each block is
 * counted at its usable size, so the totals include the allocator's rounding. AllocationLimit sets
 * the limit and puts it back to the largest size_t. AllocationPeak resets the peak to the current
 * total and reports the rise above it.
 */
#include "allocations.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace palvex::test {
namespace {

// The allocation functions are program-wide, so what they count is too.
std::atomic<std::size_t> largestAllowed{static_cast<std::size_t>(-1)};
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

void* Allocate(std::size_t size) noexcept {
    if (size > largestAllowed.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    // malloc(0) may return null, so a request for zero bytes asks for one to keep new from
    // failing.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory != nullptr) {
        std::size_t held = malloc_usable_size(memory);
        std::size_t now = inUse.fetch_add(held) + held;
        std::size_t highest = peak.load();
        // Raises the peak only while the new total is higher; a failed exchange reloads highest,
        // so threads racing here leave the largest total.
        while (now > highest && !peak.compare_exchange_weak(highest, now)) {
        }
    }
    return memory;
}

void Release(void* memory) noexcept {
    if (memory != nullptr) {
        // Subtracts the same usable size that Allocate added, so inUse returns to where it was
        // once every block is freed.
        inUse.fetch_sub(malloc_usable_size(memory));
        std::free(memory);
    }
}

} // namespace

AllocationLimit::AllocationLimit(std::size_t largest) {
    largestAllowed.store(largest);
}

AllocationLimit::~AllocationLimit() {
    largestAllowed.store(static_cast<std::size_t>(-1));
}

AllocationPeak::AllocationPeak() : base_(inUse.load()) {
    // Starts the peak at the current total, so Bytes begins at 0.
    peak.store(base_);
}

std::size_t AllocationPeak::Bytes() const {
    return peak.load() - base_;
}

} // namespace palvex::test

void* operator new(std::size_t size) {
    if (void* memory = palvex::test::Allocate(size)) {
        return memory;
    }
    // A null result, from the limit or from malloc, is turned into the std::bad_alloc that a
    // throwing new must raise.
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return palvex::test::Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return palvex::test::Allocate(size);
}

void operator delete(void* memory) noexcept {
    palvex::test::Release(memory);
}

void operator delete[](void* memory) noexcept {
    palvex::test::Release(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    palvex::test::Release(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    palvex::test::Release(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    palvex::test::Release(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    palvex::test::Release(memory);
}
