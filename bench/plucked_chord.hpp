#pragma once

// Synthesised stereo guitar shared by the benchmarks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorl_bench {

struct Signal {
    std::vector<float> left;
    std::vector<float> right;
};

// Karplus-Strong strings: a noise burst circulating in a delay line of one
// period through a two-tap average with a little loss. A chord of the given
// strings is strummed every two seconds (12 ms between strings); each string
// sits at a slightly different place between the two channels.
inline Signal strummed_chord(std::uint32_t rate, double seconds, std::span<const double> strings_hz,
                             std::uint32_t seed) {
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    Signal out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    std::uint32_t noise = seed;
    const std::size_t strum_period = 2 * rate;
    const double spread = static_cast<double>(strings_hz.size() - 1) / 2.0;
    for (std::size_t strum = 0; strum * strum_period < frames; ++strum) {
        for (std::size_t s = 0; s < strings_hz.size(); ++s) {
            const std::size_t period = static_cast<std::size_t>(std::lround(rate / strings_hz[s]));
            std::vector<double> line(period);
            for (double& x : line) {
                noise = noise * 1664525u + 1013904223u;
                x = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            }
            const double pan = 0.5 + 0.08 * (static_cast<double>(s) - spread) / spread;
            const std::size_t start = strum * strum_period + s * static_cast<std::size_t>(0.012 * rate);
            std::size_t pos = 0;
            for (std::size_t n = start; n < std::min(frames, start + strum_period); ++n) {
                const std::size_t next = pos + 1 == period ? 0 : pos + 1;
                const double y = line[pos];
                line[pos] = 0.996 * 0.5 * (line[pos] + line[next]);
                pos = next;
                out.left[n] += static_cast<float>(0.12 * (1.0 - pan) * y);
                out.right[n] += static_cast<float>(0.12 * pan * y);
            }
        }
    }
    return out;
}

// The open G chord strummed.
inline constexpr std::array<double, 6> k_open_g_chord_hz = {98.00, 123.47, 146.83, 196.00, 246.94, 392.00};

inline Signal plucked_chord(std::uint32_t rate, double seconds, std::uint32_t seed) {
    return strummed_chord(rate, seconds, k_open_g_chord_hz, seed);
}

}  // namespace quorl_bench
