#pragma once

// Proves that a region of code performs no heap allocation on this thread.
// Every test binary links the replacement global operator new that counts.
//
//   {
//       platform::testing::AllocationGuard guard;
//       stream.process(...);
//   }   // the test fails here if process allocated

#include <cstdint>

namespace platform::testing {

// Allocations and frees (of a non-null pointer) made by the calling thread
// since it started.
std::uint64_t allocations_on_this_thread() noexcept;
std::uint64_t deallocations_on_this_thread() noexcept;

class AllocationGuard {
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();
    AllocationGuard(const AllocationGuard&) = delete;
    AllocationGuard& operator=(const AllocationGuard&) = delete;

    std::uint64_t allocations_so_far() const noexcept;

private:
    std::uint64_t start_;
};

}  // namespace platform::testing

namespace platform::testing {

// Like AllocationGuard, and also fails the test on any free inside the region
// (code that must leave every buffer where it is, such as an audio thread
// that hands memory back to another thread to free).
class HeapActivityGuard {
public:
    HeapActivityGuard() noexcept;
    ~HeapActivityGuard();
    HeapActivityGuard(const HeapActivityGuard&) = delete;
    HeapActivityGuard& operator=(const HeapActivityGuard&) = delete;

    std::uint64_t allocations_so_far() const noexcept;
    std::uint64_t deallocations_so_far() const noexcept;

private:
    std::uint64_t allocations_start_;
    std::uint64_t deallocations_start_;
};

}  // namespace platform::testing

namespace platform::testing {

// Out of memory on this thread: after `successes` more allocations succeed,
// every allocation fails (operator new throws std::bad_alloc, the nothrow
// forms return null) until the scope ends. Keep test assertions outside it.
class AllocationFailureScope {
public:
    explicit AllocationFailureScope(std::uint64_t successes) noexcept;
    ~AllocationFailureScope();
    AllocationFailureScope(const AllocationFailureScope&) = delete;
    AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;

private:
    std::int64_t previous_;
};

}  // namespace platform::testing
