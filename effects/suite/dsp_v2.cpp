#include "effects/suite/dsp_v2.hpp"

#include <algorithm>

namespace orvel_full_effects_suite {
namespace {

using orvel_effects::clamp_nan_to_low;

}  // namespace

StereoDelayBuffer::StereoDelayBuffer(std::size_t frames)
    : left_(std::max<std::size_t>(frames, 4), 0.0f), right_(std::max<std::size_t>(frames, 4), 0.0f) {}

float one_pole_coefficient(std::uint32_t rate, float cutoff_hz) noexcept {
    const float f = clamp_frequency(rate, cutoff_hz);
    constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
    return 1.0f - expf(-k_two_pi * f / static_cast<float>(rate));
}

std::uint32_t duration_frames(std::uint32_t rate, float milliseconds) noexcept {
    const double frames = std::round(static_cast<double>(milliseconds) * static_cast<double>(rate) / 1000.0);
    return std::max<std::uint32_t>(1, orvel_effects::saturate_to_u32(frames));
}

float phaser_coefficient(std::uint32_t rate, float frequency_hz) noexcept {
    const float f = clamp_frequency(rate, frequency_hz);
    const float t = tanf(std::numbers::pi_v<float> * f / static_cast<float>(rate));
    const float c = (1.0f - t) / (1.0f + t);
    return clamp_nan_to_low(c, -0.98f, 0.98f);
}

}  // namespace orvel_full_effects_suite
