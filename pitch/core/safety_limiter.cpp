/*
 * Builds a limiter around a finite, positive ceiling and clamps samples in place, keeping no state
 * between blocks.
 */
#include "pitch/core/safety_limiter.hpp"

#include <cmath>

namespace orvel_core {

std::expected<SafetyLimiter, ControlValueError> SafetyLimiter::create(float ceiling) noexcept {
    if (std::isnan(ceiling) || std::isinf(ceiling)) return std::unexpected(ControlValueError::NonFinite);
    if (!(ceiling > 0.0f)) return std::unexpected(ControlValueError::OutOfRange);
    return SafetyLimiter(ceiling);
}

void SafetyLimiter::process_block(std::span<float> samples) const noexcept {
    const float high = ceiling_;
    const float low = -ceiling_;
    for (float& x : samples) {
        // This test comes first because NaN fails both comparisons below and would pass through,
        // while an infinity would become a full-ceiling sample.
        if (!std::isfinite(x)) {
            x = 0.0f;
        } else if (x > high) {
            x = high;
        } else if (x < low) {
            x = low;
        }
    }
}

}  // namespace orvel_core
