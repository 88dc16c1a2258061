#pragma once

// Signals and measurements shared by the transposer tests.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "platform/test_support/golden_section.hpp"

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

struct Partial {
    double hz;
    double amplitude;  // of the sine, 1 for a full-scale one
};

// The strongest partial of x within `span_cents` of `near_hz`: the peak of
// the Blackman-Harris windowed spectrum (side lobes below -92 dB, so a
// partial a few dozen Hz away barely moves it), found on a grid of a
// quarter of the resolution and then by golden-section search. The
// amplitude is the peak's magnitude over the window's mean.
inline Partial strongest_partial_near(std::span<const float> x, std::uint32_t rate, double near_hz, double span_cents) {
    const double pi = std::numbers::pi;
    const std::size_t n = x.size();
    std::vector<double> windowed(n);
    double window_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
        windowed[i] = w * x[i];
        window_sum += w;
    }
    const auto magnitude = [&](double hz) {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi * hz / rate);
        std::complex<double> turn = 1.0;
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += windowed[i] * turn;
            turn *= step;
            if ((i & 1023) == 1023) turn /= std::abs(turn);
        }
        return std::abs(sum);
    };
    const double low = near_hz * std::exp2(-span_cents / 1200.0);
    const double high = near_hz * std::exp2(span_cents / 1200.0);
    const double grid = 0.25 * rate / static_cast<double>(n);
    double best = low;
    double best_magnitude = -1.0;
    for (double hz = low; hz <= high; hz += grid) {
        const double m = magnitude(hz);
        if (m > best_magnitude) {
            best = hz;
            best_magnitude = m;
        }
    }
    const double hz = platform::testing::golden_section_maximum(magnitude, best - grid, best + grid, 1e-7 * near_hz);
    return {hz, 2.0 * magnitude(hz) / window_sum};
}

}  // namespace orvel_transpose::test
