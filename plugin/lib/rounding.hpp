#pragma once

// The rounding rule of every integer parameter: half away from zero, NaN to 0,
// saturated to the signed 64-bit range, then clamped into the parameter's range.

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorl {

constexpr std::int64_t round_saturating(double value) noexcept {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 2^63 is exact in double; everything at or above it saturates.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

constexpr std::int64_t clamp_i64(std::int64_t value, std::int64_t lo, std::int64_t hi) noexcept {
    return value < lo ? lo : (value > hi ? hi : value);
}

constexpr std::int64_t round_into_range(double value, std::int64_t lo, std::int64_t hi) noexcept {
    return clamp_i64(round_saturating(value), lo, hi);
}

}  // namespace quorl
