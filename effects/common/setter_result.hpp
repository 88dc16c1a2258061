#pragma once

#include <cmath>
#include <cstdint>

namespace orvel_effects {

// The one-byte result of a fallible setter of the effects.
enum class SetterResult : std::uint8_t { NonFinite = 0, OutOfRange = 1, Success = 2 };

// NaN or infinite is NonFinite, outside lo..=hi is OutOfRange, else Success.
constexpr SetterResult check_setter_value(float value, float lo, float hi) noexcept {
    if (std::isnan(value) || std::isinf(value)) return SetterResult::NonFinite;
    if (value < lo || value > hi) return SetterResult::OutOfRange;
    return SetterResult::Success;
}

}  // namespace orvel_effects
