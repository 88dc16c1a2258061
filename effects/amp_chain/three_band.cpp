/*
 * Computes both low-pass coefficients once at construction, so split() evaluates no exponential
 * per sample.
 */
#include "effects/amp_chain/three_band.hpp"

#include <numbers>

namespace orvel_full_dsp {
namespace {

float one_pole_low_pass(std::uint32_t rate, float hz) noexcept {
    // Worked in double and narrowed last; 200 Hz at 48000 gives about 0.02584.
    return static_cast<float>(1.0 -
                              std::exp(-2.0 * std::numbers::pi * static_cast<double>(hz) / static_cast<double>(rate)));
}

}  // namespace

OnePoleCrossover::OnePoleCrossover(std::uint32_t rate, float low_hz, float middle_hz) noexcept
    : low_c_(one_pole_low_pass(rate, low_hz)), middle_c_(one_pole_low_pass(rate, middle_hz)) {}

}  // namespace orvel_full_dsp
