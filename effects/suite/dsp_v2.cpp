#include "effects/suite/dsp_v2.hpp"

#include <algorithm>

namespace orvel_full_effects_suite {
namespace {

using orvel_effects::clamp_nan_to_low;

float sample_at(std::span<const float> buffer, std::size_t write_index, std::size_t k, std::size_t fill) noexcept {
    if (k > fill) return 0.0f;
    const std::size_t index = write_index >= k ? write_index - k : write_index + buffer.size() - k;
    return buffer[index];
}

}  // namespace

float fractional_read_with_history(std::span<const float> buffer, std::size_t write_index, float delay,
                                   std::size_t fill) noexcept {
    const std::size_t n = buffer.size();
    if (n < 6) {
        const float d = clamp_nan_to_low(delay, 1.0f, static_cast<float>(n - 2));
        const float whole = std::floor(d);
        const std::size_t k = static_cast<std::size_t>(whole);
        const float f = d - whole;
        const float y0 = sample_at(buffer, write_index, k, fill);
        const float y1 = sample_at(buffer, write_index, k + 1, fill);
        return y0 + f * (y1 - y0);
    }
    const float d = clamp_nan_to_low(delay, 2.0f, static_cast<float>(n - 3));
    const float whole = std::floor(d);
    const std::size_t k = static_cast<std::size_t>(whole);
    const float f = d - whole;
    const float ym = sample_at(buffer, write_index, k - 1, fill);
    const float y0 = sample_at(buffer, write_index, k, fill);
    const float y1 = sample_at(buffer, write_index, k + 1, fill);
    const float y2 = sample_at(buffer, write_index, k + 2, fill);
    const float c3 = -0.5f * ym + 1.5f * y0 - 1.5f * y1 + 0.5f * y2;
    const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c1 = 0.5f * (y1 - ym);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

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
