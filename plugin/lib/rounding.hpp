#pragma once

// The rounding rule of every integer parameter: half away from zero, NaN to 0,
// saturated to the signed 64-bit range, then clamped into the parameter's range.

#include <cstdint>

#include "platform/saturating.hpp"

namespace quorl {

constexpr std::int64_t clamp_i64(std::int64_t value, std::int64_t lo, std::int64_t hi) noexcept {
    return value < lo ? lo : (value > hi ? hi : value);
}

constexpr std::int64_t round_into_range(double value, std::int64_t lo, std::int64_t hi) noexcept {
    return clamp_i64(platform::saturating_round<std::int64_t>(value), lo, hi);
}

}  // namespace quorl
