#pragma once

// Saturating arithmetic: counters that must never wrap, and float-to-integer
// conversions that are defined for every input (NaN gives 0, values beyond
// the integer's range give its minimum or maximum; a plain static_cast is
// undefined there).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace platform {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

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
