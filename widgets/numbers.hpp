#pragma once

// The kit's numeric rules, one helper each: clamps whose bounds may cross or
// be NaN, rounding half away from zero in f32, saturating float-to-integer
// conversion. (Colour × k is talvo::gui::Rgba::scaled, radii corner_radius.)

#include <cmath>
#include <concepts>
#include <limits>

namespace vantrel_amp_ui {

// max(lo, min(x, hi)): the lower bound wins when the bounds cross, and a NaN
// x gives lo. Never std::clamp, which is undefined for crossed bounds.
constexpr float clamp_between(float x, float lo, float hi) {
    const float upper = hi < x ? hi : x;
    return lo < upper ? upper : lo;
}

// x clamped to 0..1; NaN and both infinities give 0.
inline float clamp01(float x) { return std::isfinite(x) ? clamp_between(x, 0.0f, 1.0f) : 0.0f; }

// Half away from zero, in f32 (NaN stays NaN).
inline float round_half_away(float x) { return std::round(x); }

// Truncates towards zero and saturates to the integer type's range; NaN gives 0.
template <std::integral T>
constexpr T saturate_to(float x) {
    if (x != x) return T{0};
    if (x >= static_cast<float>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (x <= static_cast<float>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(x);
}

// Rounded half away from zero, then saturated (NaN gives 0).
template <std::integral T>
T round_to(float x) {
    return saturate_to<T>(round_half_away(x));
}

}  // namespace vantrel_amp_ui
