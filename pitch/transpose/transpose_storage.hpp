#pragma once

// Storage and sample hygiene shared by the transposer and the pass-through.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/aligned_buffer.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_transpose {

// A zeroed buffer of `count` values; running out of memory ends the program.
template <typename T>
platform::AlignedBuffer<T> zeroed_storage(std::uint64_t count) {
    auto buffer = platform::AlignedBuffer<T>::allocate(static_cast<std::size_t>(count));
    if (count != 0 && buffer.data() == nullptr) platform::fatal("transposer storage", platform::to_text(count));
    return buffer;
}

// The sample itself, or 0 for NaN and infinities, counting the replacement
// (the counter saturates).
inline float sanitized(float x, std::uint64_t& counter) noexcept {
    if (std::isfinite(x)) return x;
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
    return 0.0f;
}

}  // namespace orvel_transpose
