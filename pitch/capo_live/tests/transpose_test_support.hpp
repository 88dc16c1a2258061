#pragma once

// Signals and a block driver shared by the transposer tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"

namespace capo_live::test {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline TransposeSpec spec_at(std::uint32_t rate, std::uint64_t max_block = 4096) {
    return TransposeSpec::create(rate, max_block, 0).value();
}

// A few decaying partials plus a little deterministic noise: busy enough to
// give the streams peaks to move, different on each side.
inline std::vector<float> plucked_tone(std::size_t frames, std::uint32_t rate, double fundamental_hz,
                                       std::uint32_t seed) {
    std::vector<float> out(frames);
    std::uint32_t state = seed * 2654435761u + 1u;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h) {
            v += std::exp(-1.5 * h * t) * std::sin(two_pi * fundamental_hz * h * t + 0.3 * h) / h;
        }
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.01;
        out[n] = static_cast<float>(0.4 * v + noise);
    }
    return out;
}

inline Stereo stereo_tone(std::size_t frames, std::uint32_t rate) {
    return {plucked_tone(frames, rate, 196.0, 1), plucked_tone(frames, rate, 247.0, 2)};
}

inline std::vector<float> sine(std::size_t frames, std::uint32_t rate, double hz, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
    }
    return out;
}

// A control change applied before the frame at `at` is processed.
struct Change {
    std::size_t at;
    std::function<void(PreparedTranspose&)> apply;
};

// Processes the whole input in blocks of `block` frames, cut also at every
// change so that changes land on the same frame whatever the block size.
inline Stereo run(PreparedTranspose& transpose, const Stereo& input, std::size_t block,
                  const std::vector<Change>& changes = {}) {
    Stereo out = input;
    std::size_t next_change = 0;
    std::size_t pos = 0;
    const std::size_t frames = input.left.size();
    while (pos < frames) {
        while (next_change < changes.size() && changes[next_change].at == pos) {
            changes[next_change++].apply(transpose);
        }
        std::size_t end = std::min(frames, pos + block);
        if (next_change < changes.size()) end = std::min(end, changes[next_change].at);
        auto result = transpose.process_planar_in_place(std::span(out.left).subspan(pos, end - pos),
                                                        std::span(out.right).subspan(pos, end - pos));
        EXPECT_TRUE(result.has_value());
        pos = end;
    }
    return out;
}

inline bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Index of the first bitwise difference, or -1.
inline long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) return static_cast<long>(i);
    }
    return -1;
}

// The energy of a - gain * b over the energy of a, in dB, from frame `from` on.
inline double difference_db(const std::vector<float>& a, const std::vector<float>& b, double gain, std::size_t from) {
    double difference = 0.0, energy = 0.0;
    for (std::size_t i = from; i < a.size() && i < b.size(); ++i) {
        const double d = static_cast<double>(a[i]) - gain * static_cast<double>(b[i]);
        difference += d * d;
        energy += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    }
    return 10.0 * std::log10(difference / energy);
}

}  // namespace capo_live::test
