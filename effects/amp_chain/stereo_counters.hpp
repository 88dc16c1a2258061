#pragma once

// The repair counters of the amp chain's stereo wet stages (echo, doubler),
// and the input rule they share.

#include "effects/common/saturating_counter.hpp"

#include <cmath>

namespace orvel_full_dsp {

struct StereoEffectCounters {
    orvel_effects::SaturatingCounter non_finite_left_inputs;
    orvel_effects::SaturatingCounter non_finite_left_outputs;
    orvel_effects::SaturatingCounter non_finite_right_inputs;
    orvel_effects::SaturatingCounter non_finite_right_outputs;
    orvel_effects::SaturatingCounter faults;
};

// x when finite, else 0.0 and one more on the counter.
inline float finite_or_counted_zero(float x, orvel_effects::SaturatingCounter& counter) noexcept {
    if (std::isfinite(x)) return x;
    counter.increment();
    return 0.0f;
}

}  // namespace orvel_full_dsp
