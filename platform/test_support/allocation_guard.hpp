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

// Allocations made by the calling thread since it started.
std::uint64_t allocations_on_this_thread() noexcept;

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
