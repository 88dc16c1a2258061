/*
 * Builds configured streams, pushes generated signals through them in blocks, and measures what
 * comes out. A test typically passes a sine or noise buffer to `run`, then takes the level of a
 * stretch with `rms`, or its pitch by handing the result of `hann_spectrum` to `peak_frequency`
 * and comparing in `cents`. The only state carried between calls is inside the stream, so
 * consecutive `run` calls on one stream continue the same signal.
 */
#pragma once

// Helpers shared by the live stream tests: building streams, feeding signals in
// blocks, and measuring the frequency and level of a stretch of output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "pitch/live_stream/experimental_live_stream.hpp"
#include "platform/fft/complex_fft.hpp"

namespace experimental_live::test {

inline ExperimentalLiveStream make_stream(std::uint32_t rate, std::int8_t shift, bool amortized,
                                          std::uint64_t hop_offset = 0, std::uint64_t max_block = 1024,
                                          bool staggered = false) {
    auto config = ExperimentalLiveConfig::create(rate, max_block, shift);
    EXPECT_TRUE(config.has_value());
    config->set_amortize_frame_work(amortized);
    config->set_staggered(staggered);
    auto stream = ExperimentalLiveStream::prepare_with_hop_offset(*config, hop_offset);
    if (!stream) ADD_FAILURE() << to_string(stream.error());
    return std::move(*stream);
}

// Runs `input` through the stream in blocks of at most `block` samples.
inline std::vector<float> run(ExperimentalLiveStream& stream, std::span<const float> input, std::size_t block = 1024) {
    // Zero-filled up front and the same length as the input, so after a failed block the rest of
    // the result reads as silence.
    std::vector<float> output(input.size());
    // `block` must be non-zero or the loop never advances. The last block may be shorter: 2500
    // samples at 1024 go in as 1024, 1024 and 452.
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        auto done = stream.process(input.subspan(at, n), std::span<float>(output).subspan(at, n));
        if (!done) {
            ADD_FAILURE() << to_string(done.error());
            break;
        }
    }
    return output;
}

inline std::vector<float> sine(double frequency, double rate, std::size_t length, double amplitude = 0.5,
                               double phase = 0.0) {
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The phase is computed from the index instead of accumulated, so rounding error does not
        // build up over long signals.
        out[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    }
    return out;
}

// Deterministic white-ish noise in [-amplitude, amplitude].
inline std::vector<float> noise(std::size_t length, std::uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> out(length);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& v : out) {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits, the least random in this kind of generator, leaves 24, which a
        // float holds exactly. Dividing by 2^23 and subtracting 1 maps them to [-1, 1).
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

// An empty span gives NaN, since it divides zero by zero.
inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Magnitude spectrum of a Hann-windowed stretch, zero-padded to `padded` points.
struct Spectrum {
    std::vector<double> magnitude;
    double bin_hz;
};

// `x` must hold no more than `padded` samples. Magnitudes are not normalised for window or length,
// so compare levels only between stretches of equal size.
inline Spectrum hann_spectrum(std::span<const float> x, double rate, std::size_t padded = 1 << 18) {
    auto fft = platform::ComplexFft64::plan(padded).value();
    std::vector<std::complex<double>> buffer(padded);
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        buffer[i] = {w * x[i], 0.0};
    }
    fft.forward(buffer, buffer);
    Spectrum s;
    // Padding narrows the bin spacing: 48000 Hz over 262144 points is about 0.18 Hz.
    s.bin_hz = rate / static_cast<double>(padded);
    // The input is real, so the upper half would only mirror these bins.
    s.magnitude.resize(padded / 2);
    for (std::size_t k = 0; k < padded / 2; ++k) s.magnitude[k] = std::abs(buffer[k]);
    return s;
}

// Frequency of the strongest peak between lo_hz and hi_hz, refined by a
// parabola through the log magnitudes of the three bins around it.
inline double peak_frequency(const Spectrum& s, double lo_hz, double hi_hz) {
    const std::size_t lo = static_cast<std::size_t>(lo_hz / s.bin_hz);
    // Stopping at size - 2, and starting at bin 1 or above below, keeps both neighbours of a peak
    // found by the scan inside the array.
    const std::size_t hi = std::min(static_cast<std::size_t>(hi_hz / s.bin_hz), s.magnitude.size() - 2);
    std::size_t best = std::max<std::size_t>(lo, 1);
    for (std::size_t k = best; k <= hi; ++k) {
        if (s.magnitude[k] > s.magnitude[best]) best = k;
    }
    const double a = std::log(s.magnitude[best - 1]);
    const double b = std::log(s.magnitude[best]);
    const double c = std::log(s.magnitude[best + 1]);
    // Vertex of the parabola, in bins from `best`. Logs of 1, 3 and 2 give 0.5 * -1 / -3, about
    // 0.17 towards the larger neighbour.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + offset) * s.bin_hz;
}

// Positive when `measured` is sharp; 880 against 440 gives 1200, one octave. Both frequencies must
// be positive.
inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

}  // namespace experimental_live::test
