/*
 * Replaces the global operator new and delete so that heap use is counted per thread and can be
 * made to fail on demand. The new operators go through counted_allocate and the delete operators
 * through counted_free, which use the raw C heap and so never re-enter operator new. A guard
 * remembers the counters when it is made and checks the difference when it goes, so it has to be
 * created and destroyed on the thread it watches. AllocationFailureScope steers counted_allocate
 * through a third thread-local value.
 */
#include "platform/test_support/allocation_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/test_support/raw_heap.hpp"

namespace {
// Both counters only grow and guards compare differences, so guards can nest without resetting
// each other.
thread_local std::uint64_t g_allocations = 0;
thread_local std::uint64_t g_deallocations = 0;

void counted_free(void* p) noexcept {
    if (p != nullptr) ++g_deallocations;
    platform::testing::raw_free(p);
}

// Successful allocations left before every allocation fails; -1: no failure.
thread_local std::int64_t g_successes_left = -1;

void* counted_allocate(std::size_t size, std::size_t alignment) {
    // Checked before counting, so a refused allocation does not count as made. With 2 successes
    // left, two calls bring the value to 0 and the third throws; -1 passes both tests unchanged.
    if (g_successes_left == 0) throw std::bad_alloc();
    if (g_successes_left > 0) --g_successes_left;
    ++g_allocations;
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would be taken for exhausted memory below.
    if (size == 0) size = 1;
    void* p = platform::testing::raw_allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return counted_allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t al) {
    return counted_allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
    return counted_allocate(size, static_cast<std::size_t>(al));
}
// The nothrow forms are noexcept, so a bad_alloc leaving them would end the process; it becomes
// null instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size, alignof(std::max_align_t));
    } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size, alignof(std::max_align_t));
    } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size, static_cast<std::size_t>(al));
    } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size, static_cast<std::size_t>(al));
    } catch (...) { return nullptr; }
}
// The size and alignment that some forms receive are dropped, because raw_free needs just the
// pointer.
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace platform::testing {

std::uint64_t allocations_on_this_thread() noexcept { return g_allocations; }
std::uint64_t deallocations_on_this_thread() noexcept { return g_deallocations; }

AllocationGuard::AllocationGuard() noexcept : start_(g_allocations) {}

std::uint64_t AllocationGuard::allocations_so_far() const noexcept { return g_allocations - start_; }

AllocationGuard::~AllocationGuard() {
    // Read before the assertion, whose failure message may itself allocate.
    const std::uint64_t made = g_allocations - start_;
    EXPECT_EQ(made, 0u) << "heap allocations inside an allocation-free region";
}

}  // namespace platform::testing

namespace platform::testing {

HeapActivityGuard::HeapActivityGuard() noexcept
    : allocations_start_(g_allocations), deallocations_start_(g_deallocations) {}

std::uint64_t HeapActivityGuard::allocations_so_far() const noexcept { return g_allocations - allocations_start_; }

std::uint64_t HeapActivityGuard::deallocations_so_far() const noexcept {
    return g_deallocations - deallocations_start_;
}

HeapActivityGuard::~HeapActivityGuard() {
    EXPECT_EQ(allocations_so_far(), 0u) << "heap allocations inside a heap-free region";
    EXPECT_EQ(deallocations_so_far(), 0u) << "heap frees inside a heap-free region";
}

}  // namespace platform::testing

namespace platform::testing {

// The previous limit is saved so that scopes nest: an inner scope replaces the outer limit, and
// its end restores the saved value whatever was allocated in between. With successes 0 the very
// next allocation fails.
AllocationFailureScope::AllocationFailureScope(std::uint64_t successes) noexcept : previous_(g_successes_left) {
    g_successes_left = static_cast<std::int64_t>(successes);
}

AllocationFailureScope::~AllocationFailureScope() { g_successes_left = previous_; }

}  // namespace platform::testing
