/*
 * Takes blocks from malloc or, for stricter alignments, from aligned_alloc; free releases both
 * kinds.
 */
#include "platform/test_support/raw_heap.hpp"

#include <cstdlib>

namespace platform::testing {

void* raw_allocate(std::size_t size, std::size_t alignment) noexcept {
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // C11 aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

void raw_free(void* block) noexcept { std::free(block); }

}  // namespace platform::testing
