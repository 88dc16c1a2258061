#pragma once

// Signals and measurements shared by the transposer tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace orvel_transpose::test {

inline std::vector<float> sine(double frequency_hz, double amplitude, std::uint32_t rate, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Frequency from the upward zero crossings of the signal, each placed by
// linear interpolation: (crossings - 1) periods between the first and last.
inline double zero_crossing_frequency(std::span<const float> x, std::uint32_t rate) {
    double first = -1.0;
    double last = -1.0;
    std::size_t count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (count == 0) first = at;
            last = at;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return static_cast<double>(count - 1) * rate / (last - first);
}

inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

}  // namespace orvel_transpose::test
