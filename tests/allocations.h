// Test support: the program's own operator new and delete, over malloc, so
// that a test can make large allocations fail as they fail in a 32-bit
// process whose address space has no room left for them, and a benchmark can
// learn the most memory a piece of work held at once. Only the programs that
// use it link it: replacing the allocation functions is program-wide.
#pragma once

#include <cstddef>

namespace palvex::test {

// While one lives, every operator new of more than `largest` bytes, on any
// thread, fails with std::bad_alloc. They do not nest.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t largest);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// The most bytes that operator new had handed out and not yet taken back at
// any one time since it was made, less those held when it was made (as the
// allocator rounds them).
class AllocationPeak {
public:
    AllocationPeak();
    std::size_t Bytes() const;

private:
    std::size_t base_;
};

} // namespace palvex::test
