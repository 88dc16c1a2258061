#pragma once

// Helpers shared by the amp-chain tests: specs, signals, responses of f32
// sections, and a driver that runs a stage in blocks of a given split.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "effects/amp_chain/section.hpp"
#include "pitch/core/audio_spec.hpp"

namespace orvel_full_dsp::testing {

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

inline orvel_core::AudioSpec spec(std::uint32_t rate, std::uint64_t block, std::uint16_t lanes) {
    auto s = orvel_core::AudioSpec::create(rate, block, lanes);
    EXPECT_TRUE(s.has_value());
    return *s;
}

inline std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

inline std::vector<float> sine(std::size_t frames, double frequency_hz, double rate, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * i / rate));
    }
    return out;
}

// |H| in dB of the f32 coefficients at f, evaluated in double.
inline double response_db(const SectionCoefficients& c, double frequency_hz, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h =
        (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) / (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The amplitude of the component at f in x (correlation with sin and cos
// over a whole number of its periods).
inline double amplitude_at(std::span<const float> x, double frequency_hz, double rate) {
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz * i / rate);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

// Runs frames [0, total) as `process(at, frames)` in pieces of at most
// `split` frames that never cross `change_at`, and calls `change()` just
// before frame `change_at`: the same changes land on the same frames
// whatever the split.
template <typename Process, typename Change>
void in_pieces(std::size_t total, std::size_t split, std::size_t change_at, Process&& process, Change&& change) {
    for (std::size_t at = 0; at < total;) {
        if (at == change_at) change();
        std::size_t end = std::min(total, at + split);
        if (at < change_at && end > change_at) end = change_at;
        process(at, end - at);
        at = end;
    }
}

}  // namespace orvel_full_dsp::testing
