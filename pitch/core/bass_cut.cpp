/*
 * Removes bass with a second-order Butterworth high-pass at 80 Hz. Preparation derives the
 * coefficients from the sample rate, and processing filters in place, carrying the last two inputs
 * and outputs from block to block.
 */
#include "pitch/core/bass_cut.hpp"

#include <cmath>

namespace orvel_core {

namespace {

constexpr double k_80_pi = 251.32741228718345;
constexpr float k_flush = 1e-20f;

float flushed(float x) noexcept { return std::fabs(x) < k_flush ? 0.0f : x; }

}  // namespace

PreparedBassCut PreparedBassCut::prepare(const AudioSpec& spec) noexcept {
    const double fs = static_cast<double>(spec.sample_rate_hz());
    const double k = 2.0 * fs;
    // Prewarps the cutoff so that the bilinear transform puts it at exactly 80 Hz.
    const double w = k * std::tan(k_80_pi / fs);
    const double root2_kw = std::sqrt(2.0) * k * w;
    const double a0 = w * w + k * k + root2_kw;
    const Coefficients c{
        .b0 = static_cast<float>(k * k / a0),
        .b1 = static_cast<float>(-2.0 * k * k / a0),
        .b2 = static_cast<float>(k * k / a0),
        .a1 = static_cast<float>((2.0 * w * w - 2.0 * k * k) / a0),
        .a2 = static_cast<float>((w * w + k * k - root2_kw) / a0),
    };
    return PreparedBassCut(spec, c);
}

void PreparedBassCut::process_block(std::span<float> samples) noexcept {
    const Coefficients c = coefficients_;
    float x1 = state_[0], x2 = state_[1], y1 = state_[2], y2 = state_[3];
    for (float& sample : samples) {
        // A NaN or infinity let through would stay in the feedback and spoil every later sample.
        const float x = std::isfinite(sample) ? sample : 0.0f;
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        // Flushing the history keeps decaying tails from lingering as slow denormal numbers.
        x1 = flushed(x);
        y2 = y1;
        y1 = flushed(y);
        sample = y;
    }
    state_ = {x1, x2, y1, y2};
}

}  // namespace orvel_core
