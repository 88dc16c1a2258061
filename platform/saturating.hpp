#pragma once

// Float-to-integer conversions that are defined for every input: NaN gives 0,
// values beyond the integer's range give its minimum or maximum. (A plain
// static_cast is undefined there.)

#include <cmath>
#include <concepts>
#include <limits>

namespace platform {

// `whole` truncated toward zero, saturated.
template <std::signed_integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float whole) noexcept {
    if (std::isnan(whole)) return 0;
    // -min() is a power of two, exact in every floating-point type used here.
    constexpr Float limit = -static_cast<Float>(std::numeric_limits<Int>::min());
    if (whole >= limit) return std::numeric_limits<Int>::max();
    if (whole < -limit) return std::numeric_limits<Int>::min();
    return static_cast<Int>(whole);
}

// Rounded half away from zero, saturated.
template <std::signed_integral Int, std::floating_point Float>
constexpr Int saturating_round(Float value) noexcept {
    return saturating_cast<Int>(std::round(value));
}

// Rounded toward minus infinity, saturated.
template <std::signed_integral Int, std::floating_point Float>
constexpr Int saturating_floor(Float value) noexcept {
    return saturating_cast<Int>(std::floor(value));
}

}  // namespace platform
