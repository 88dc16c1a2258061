#pragma once

// Steady tones and the purity of their shifted partials, shared by the pitch
// benchmarks: energy within 3 bins of each partial a shifted tone should hold
// over the energy everywhere else.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "platform/fft/complex_fft.hpp"

namespace quorl_bench {

// A steady tone of partials h * f (amplitude 1/h, up to k_tone_top_hz, phases
// from a sequence of the seed) of the given fundamentals, faded in over 10 ms, the
// same on both channels.
inline constexpr double k_tone_top_hz = 5000.0;
inline constexpr double k_tone_seconds = 3.0;

inline Signal steady_tone(std::uint32_t rate, std::span<const double> fundamentals_hz, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>(k_tone_seconds * rate);
    std::vector<double> sum(frames, 0.0);
    std::uint32_t noise = seed;
    for (double f : fundamentals_hz) {
        for (int h = 1; h * f <= k_tone_top_hz; ++h) {
            noise = noise * 1664525u + 1013904223u;
            const double phase = 2.0 * 3.141592653589793 * static_cast<double>(noise >> 8) / 16777216.0;
            const double step = 2.0 * 3.141592653589793 * h * f / rate;
            for (std::size_t n = 0; n < frames; ++n) sum[n] += std::sin(step * static_cast<double>(n) + phase) / h;
        }
    }
    const double fade = 0.010 * rate;
    Signal out{std::vector<float>(frames), {}};
    for (std::size_t n = 0; n < frames; ++n) {
        const double gain = 0.1 * std::min(1.0, static_cast<double>(n) / fade);
        out.left[n] = static_cast<float>(gain * sum[n]);
    }
    out.right = out.left;
    return out;
}

// Energy within 3 bins (of a 2 s stretch) of each partial the shifted tone
// should hold over the energy everywhere else, in dB, left channel, over 2 s
// of output from 0.5 s on (after the latency), Hann window. The stretch is
// zero-padded to a power of two; the bands keep their width in hertz.
inline constexpr double k_purity_start_s = 0.5;
inline constexpr double k_purity_stretch_s = 2.0;

// The windowed stretch of a shifted tone and its spectrum, with the bins of
// the expected partials' bands marked.
struct PurityStretch {
    std::size_t start = 0;    // first output frame of the stretch
    std::size_t stretch = 0;  // frames
    double bin_hz = 0.0;
    std::vector<double> partials_hz;  // the expected partials, ascending
    std::vector<bool> expected;       // bins 0..length/2
    std::vector<std::complex<double>> spectrum;
};

inline std::optional<PurityStretch> purity_stretch(const Signal& out, std::uint32_t rate,
                                                   std::span<const double> fundamentals_hz, double ratio,
                                                   std::uint64_t latency) {
    PurityStretch s;
    s.stretch = static_cast<std::size_t>(k_purity_stretch_s * rate);
    const std::size_t length = std::bit_ceil(s.stretch);
    const double band_hz = 3.0 * static_cast<double>(rate) / static_cast<double>(s.stretch);
    s.bin_hz = static_cast<double>(rate) / static_cast<double>(length);
    s.expected.assign(length / 2 + 1, false);
    for (double f : fundamentals_hz) {
        for (int h = 1; h * f <= k_tone_top_hz; ++h) {
            const double at = ratio * h * f;
            s.partials_hz.push_back(at);
            const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((at - band_hz) / s.bin_hz)));
            const auto hi = static_cast<std::size_t>(std::floor((at + band_hz) / s.bin_hz));
            for (std::size_t b = lo; b <= hi && b < s.expected.size(); ++b) s.expected[b] = true;
        }
    }
    std::sort(s.partials_hz.begin(), s.partials_hz.end());
    s.start = static_cast<std::size_t>(k_purity_start_s * rate) + latency;
    if (s.start + s.stretch > out.left.size()) return std::nullopt;
    std::vector<std::complex<double>> frame(length);
    s.spectrum.resize(length);
    for (std::size_t i = 0; i < s.stretch; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / s.stretch);
        frame[i] = w * static_cast<double>(out.left[s.start + i]);
    }
    auto fft = platform::ComplexFft64::plan(length).value();
    fft.forward(frame, s.spectrum);
    return s;
}

inline double purity_db(const Signal& out, std::uint32_t rate, std::span<const double> fundamentals_hz, double ratio,
                        std::uint64_t latency) {
    const std::optional<PurityStretch> s = purity_stretch(out, rate, fundamentals_hz, ratio, latency);
    if (!s) return std::nan("");
    double at_partials = 0.0, elsewhere = 0.0;
    for (std::size_t b = 0; b < s->expected.size(); ++b)
        (s->expected[b] ? at_partials : elsewhere) += std::norm(s->spectrum[b]);
    return 10.0 * std::log10(at_partials / elsewhere);
}

struct PurityCase {
    const char* name;
    std::vector<double> fundamentals_hz;
};

inline const std::array<PurityCase, 4>& purity_cases() {
    static const std::array<PurityCase, 4> cases = {{{"a2_harmonic", {110.0}},
                                                     {"e2_b2_power_chord", {82.41, 123.47}},
                                                     {"e4_harmonic", {329.63}},
                                                     {"low_e", {82.41}}}};
    return cases;
}

}  // namespace quorl_bench
