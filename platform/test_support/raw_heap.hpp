#pragma once

// The C runtime's heap under the counting operator new of the test programs:
// one source per platform (Windows' runtime has no aligned_alloc, and its
// aligned blocks need their own free).

#include <cstddef>

namespace platform::testing {

// Null when the memory is not there. alignment is a power of two.
void* raw_allocate(std::size_t size, std::size_t alignment) noexcept;
void raw_free(void* block) noexcept;

}  // namespace platform::testing
