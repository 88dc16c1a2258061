/*
 * Builds a timing only from three finite values within their ranges, so whoever holds one can
 * divide by its attack or release time, though not by its hold, which may be 0.
 */
#include "pitch/core/gate_timing.hpp"

#include <cmath>

namespace orvel_core {

std::string to_string(GateTimingError error) {
    switch (error) {
        case GateTimingError::NonFinite: return "NonFinite";
        case GateTimingError::OutOfRange: return "OutOfRange";
    }
    return "GateTimingError";
}

std::expected<GateTiming, GateTimingError> GateTiming::create(float attack_ms, float hold_ms,
                                                              float release_ms) noexcept {
    // NaN has to be caught here: both comparisons in `outside` are false for it, so it would pass
    // as in range.
    for (const float v : {attack_ms, hold_ms, release_ms}) {
        if (std::isnan(v) || std::isinf(v)) return std::unexpected(GateTimingError::NonFinite);
    }
    const auto outside = [](float v, float low, float high) { return v < low || v > high; };
    if (outside(attack_ms, 0.05f, 100.0f) || outside(hold_ms, 0.0f, 1000.0f) || outside(release_ms, 0.5f, 2000.0f)) {
        return std::unexpected(GateTimingError::OutOfRange);
    }
    return GateTiming(attack_ms, hold_ms, release_ms);
}

}  // namespace orvel_core
