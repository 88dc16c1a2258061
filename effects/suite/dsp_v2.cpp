#include "effects/suite/dsp_v2.hpp"

#include <algorithm>
#include <array>

namespace orvel_full_effects_suite {
namespace {

using orvel_effects::clamp_nan_to_low;

}  // namespace

StereoDelayBuffer::StereoDelayBuffer(std::size_t frames)
    : left_(std::max<std::size_t>(frames, 4), 0.0f), right_(std::max<std::size_t>(frames, 4), 0.0f) {}

void split_read_delays(const float* delays, std::size_t n, std::int32_t* whole, float* fraction,
                       std::size_t frames) noexcept {
    const float longest = static_cast<float>(n - 3);
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = clamp_nan_to_low(delays[i], 2.0f, longest);
        // d is positive, so truncation is the floor (and vectorises).
        const auto w = static_cast<std::int32_t>(d);  // 2 ..= n-3
        whole[i] = w;
        fraction[i] = d - static_cast<float>(w);
    }
}

std::size_t frames_readable_ahead(const std::int32_t* shortest_whole, std::size_t frames) noexcept {
    std::size_t count = std::min<std::size_t>(frames, 1);  // the first frame reads written history only
    while (count < frames && shortest_whole[count] >= static_cast<std::int32_t>(count + 2)) ++count;
    return count;
}

void read_taps_ahead(std::span<const float> buffer, std::size_t write_index, std::size_t fill,
                     const std::int32_t* whole, const float* fraction, float* out, std::size_t frames) noexcept {
    constexpr std::size_t k_most = 64;
    const std::size_t n = buffer.size();
    const float* ring = buffer.data();
    for (std::size_t start = 0; start < frames; start += k_most) {
        const std::size_t count = std::min(k_most, frames - start);
        std::array<float, k_most> ym, y0, y1, y2;
        for (std::size_t i = 0; i < count; ++i) {
            // Frame start + i reads at delays k-1 ..= k+2 from write index
            // w + start + i; `newest` (delay k-1) lies in 0 .. 2n-1 because
            // k >= start + i + 2 and w < n.
            const std::size_t newest = write_index + start + i + n + 1 - static_cast<std::size_t>(whole[start + i]);
            const auto wrap = [n](std::size_t at) noexcept { return at >= n ? at - n : at; };
            ym[i] = ring[wrap(newest)];
            y0[i] = ring[wrap(newest - 1)];
            y1[i] = ring[wrap(newest - 2)];
            y2[i] = ring[wrap(newest - 3)];
        }
        if (fill < n) {
            // Never-written history reads as silence.
            for (std::size_t i = 0; i < count; ++i) {
                const auto k = static_cast<std::size_t>(whole[start + i]);
                const std::size_t filled = std::min(n, fill + start + i);
                if (k - 1 > filled) ym[i] = 0.0f;
                if (k > filled) y0[i] = 0.0f;
                if (k + 1 > filled) y1[i] = 0.0f;
                if (k + 2 > filled) y2[i] = 0.0f;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const float f = fraction[start + i];
            const float c3 = -0.5f * ym[i] + 1.5f * y0[i] - 1.5f * y1[i] + 0.5f * y2[i];
            const float c2 = ym[i] - 2.5f * y0[i] + 2.0f * y1[i] - 0.5f * y2[i];
            const float c1 = 0.5f * (y1[i] - ym[i]);
            out[start + i] = y0[i] + f * (c1 + f * (c2 + f * c3));
        }
    }
}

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
