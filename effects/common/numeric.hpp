#pragma once

// The numeric rules of the effects: one saturating float-to-integer
// conversion (NaN to 0), and clamps whose NaN behaviour is written out.

#include <cstdint>
#include <limits>

namespace orvel_effects {

// Truncates toward zero into 0..=u32::MAX; NaN and everything below 0 give 0.
// Round first (std::round, std::floor) where a rule says how.
constexpr std::uint32_t saturate_to_u32(double value) noexcept {
    if (!(value > 0.0)) return 0;  // NaN, zero and negatives
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// lo when value is below lo or NaN, hi when above hi, else value. Requires lo <= hi.
// Written as two selects, so that loops over it vectorise.
template <typename T>
constexpr T clamp_nan_to_low(T value, T lo, T hi) noexcept {
    const T at_least_lo = value >= lo ? value : lo;
    return at_least_lo > hi ? hi : at_least_lo;
}

}  // namespace orvel_effects
