#include "platform/test_support/raw_heap.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>

namespace platform::testing {

// Every block is an aligned one, so one free serves them all.
void* raw_allocate(std::size_t size, std::size_t alignment) noexcept {
    return ::_aligned_malloc(size, std::max(alignment, alignof(std::max_align_t)));
}

void raw_free(void* block) noexcept { ::_aligned_free(block); }

}  // namespace platform::testing
