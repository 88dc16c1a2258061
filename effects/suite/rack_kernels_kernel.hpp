#pragma once

// The rack kernels as plain loops, compiled in every translation unit that
// includes this file with that unit's flags: the baseline (rack_kernels.cpp)
// and each instruction set's version (rack_kernels_vector.cpp, see
// quorl_simd_sources). Everything is in an anonymous namespace, so no
// instance is shared between units compiled with different flags.

#include <cmath>
#include <cstddef>
#include <numbers>

namespace orvel_full_effects_suite {
namespace {

void interpolate_run_block(const float* oldest, const float* fraction, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float y2 = oldest[i];
        const float y1 = oldest[i + 1];
        const float y0 = oldest[i + 2];
        const float ym = oldest[i + 3];
        const float f = fraction[i];
        const float c3 = -0.5f * ym + 1.5f * y0 - 1.5f * y1 + 0.5f * y2;
        const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c1 = 0.5f * (y1 - ym);
        out[i] = y0 + f * (c1 + f * (c2 + f * c3));
    }
}

void write_line_clamped_block(const float* injection, const float* feedback, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = 0.21f * injection[i] + feedback[i];
        // std::clamp(v, -6, 6), spelled out so that it vectorises.
        out[i] = v < -6.0f ? -6.0f : (6.0f < v ? 6.0f : v);
    }
}

void write_line_soft_block(const float* injection, const float* feedback, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float v = 0.21f * injection[i] + feedback[i];
        out[i] = v / (1.0f + 1.1f * std::fabs(v));
    }
}

// Frame by frame, the lines side by side, so that their recursions overlap.
void lfo_arguments_block(float* phase, const float* step, float* arguments, std::size_t row, std::size_t lines,
                         std::size_t frames) noexcept {
    constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t l = 0; l < lines; ++l) {
            arguments[l * row + t] = k_two_pi * phase[l];
            const float next = phase[l] + step[l];
            phase[l] = next >= 1.0f ? next - 1.0f : next;
        }
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite
