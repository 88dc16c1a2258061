/*
 * Allocates the two lines zeroed and clears them again, so a new or cleared delay starts with
 * silence.
 */
#include "pitch/transpose/stereo_dry_delay.hpp"

#include <algorithm>

#include "pitch/transpose/transpose_storage.hpp"

namespace orvel_transpose {

// A length of 0 becomes 1, since exchange always needs a slot.
StereoDryDelay::StereoDryDelay(std::uint64_t length)
    : left_(zeroed_storage<float>(std::max<std::uint64_t>(length, 1))),
      right_(zeroed_storage<float>(std::max<std::uint64_t>(length, 1))),
      length_(std::max<std::uint64_t>(length, 1)) {}

void StereoDryDelay::clear() noexcept {
    std::fill(left_.data(), left_.data() + left_.size(), 0.0f);
    std::fill(right_.data(), right_.data() + right_.size(), 0.0f);
    index_ = 0;
}

}  // namespace orvel_transpose
