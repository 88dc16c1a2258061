#pragma once

// Saturating counter arithmetic for fault and event counters that must never
// wrap.

#include <cstdint>
#include <limits>

namespace platform {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace platform
