#pragma once

// Synthesised rich stereo material shared by the benchmarks: many more
// spectral peaks per frame than a plucked chord.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/plucked_chord.hpp"

namespace quorl_bench {

// Six-note sawtooth chords: every note restarts every two seconds (12 ms
// between notes) with an exponential decay (time constant 0.8 s); the right
// channel's notes sit 4 cents above the left's. The sawtooth is the plain
// phase ramp, so its partials reach the top of the band.
inline Signal sawtooth_chords(std::uint32_t rate, double seconds) {
    const std::array<double, 6> notes_hz = {82.41, 123.47, 164.81, 207.65, 246.94, 329.63};
    constexpr double k_detune = 1.0023131618421727;  // 2^(4/1200)
    constexpr double k_decay_seconds = 0.8;
    constexpr double k_level = 0.07;
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    Signal out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const std::size_t period = 2 * rate;
    const double decay = std::exp(-1.0 / (k_decay_seconds * rate));
    for (std::size_t chord = 0; chord * period < frames; ++chord) {
        for (std::size_t s = 0; s < notes_hz.size(); ++s) {
            const std::size_t start = chord * period + s * static_cast<std::size_t>(0.012 * rate);
            const double step_left = notes_hz[s] / rate;
            const double step_right = k_detune * notes_hz[s] / rate;
            double phase_left = 0.0, phase_right = 0.0, level = k_level;
            for (std::size_t n = start; n < std::min(frames, start + period); ++n) {
                out.left[n] += static_cast<float>(level * (2.0 * phase_left - 1.0));
                out.right[n] += static_cast<float>(level * (2.0 * phase_right - 1.0));
                phase_left += step_left;
                if (phase_left >= 1.0) phase_left -= 1.0;
                phase_right += step_right;
                if (phase_right >= 1.0) phase_right -= 1.0;
                level *= decay;
            }
        }
    }
    return out;
}

}  // namespace quorl_bench
