#pragma once

// Frequency-domain measurement of the resampler, shared by the quality tests
// and the benchmark: a tone's level at its exact frequency, and the largest
// other component in 0-20 kHz, over 16384 output frames under a Kaiser window
// of beta 20 (its leakage lies far below the levels measured).

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/resample/prepared_mono_resampler.hpp"
#include "platform/fft/real_fft.hpp"

namespace resampler_measurement {

using orvel_resample::ResampleDirection;

inline constexpr std::size_t k_frames = 16384;
inline constexpr double k_amplitude = 0.5;
inline constexpr double k_excluded_bins = 12;  // the window's main lobe is about 6.5 bins each side

inline double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
        term *= (x * x / 4.0) / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

inline const std::vector<double>& analysis_window() {
    static const std::vector<double> w = [] {
        std::vector<double> v(k_frames);
        const double beta = 20.0;
        for (std::size_t n = 0; n < k_frames; ++n) {
            const double r = 2.0 * static_cast<double>(n) / static_cast<double>(k_frames - 1) - 1.0;
            v[n] = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
        }
        return v;
    }();
    return w;
}

inline double window_sum() {
    double s = 0.0;
    for (double w : analysis_window()) s += w;
    return s;
}

// k_frames output frames of a sine of k_amplitude fed at the input rate,
// taken after the filter has filled; empty if the resampler failed.
inline std::vector<float> resampled_tone(ResampleDirection direction, double frequency_hz) {
    const auto& info = orvel_resample::direction_info(direction);
    const double ratio = static_cast<double>(info.output_rate_hz) / info.input_rate_hz;
    const auto skip = static_cast<std::size_t>(std::ceil(200.0 * ratio));
    const auto inputs = static_cast<std::size_t>(static_cast<double>(skip + k_frames) / ratio) + 400;
    auto r = orvel_resample::PreparedMonoResampler::prepare(info.input_rate_hz, info.output_rate_hz, 1024);
    if (!r) return {};
    std::vector<float> input(inputs);
    for (std::size_t n = 0; n < inputs; ++n) {
        input[n] = static_cast<float>(k_amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                             static_cast<double>(n) / info.input_rate_hz));
    }
    std::vector<float> out;
    std::vector<float> block(r->max_output_frames());
    for (std::size_t at = 0; at < inputs; at += 1024) {
        const auto written = r->process(std::span(input).subspan(at, std::min<std::size_t>(1024, inputs - at)), block);
        if (!written) return {};
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*written));
    }
    if (out.size() < skip + k_frames) return {};
    return std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(skip),
                              out.begin() + static_cast<std::ptrdiff_t>(skip + k_frames));
}

// Amplitude of the component at exactly frequency_hz.
inline double tone_amplitude(const std::vector<float>& y, double frequency_hz, double rate_hz) {
    std::complex<double> acc = 0.0;
    const auto& w = analysis_window();
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz;
        acc += w[n] * y[n] * std::complex<double>(std::cos(phase), -std::sin(phase));
    }
    return 2.0 * std::abs(acc) / window_sum();
}

// The largest component in 0..20 kHz farther than the main lobe from
// excluded_hz, in dB relative to a tone of k_amplitude.
inline double worst_other_component_db(const std::vector<float>& y, double rate_hz, double excluded_hz) {
    auto fft = platform::RealFft32::plan(k_frames);
    std::vector<float> windowed(k_frames);
    for (std::size_t n = 0; n < k_frames; ++n) windowed[n] = static_cast<float>(analysis_window()[n] * y[n]);
    std::vector<std::complex<float>> bins(fft->bins());
    fft->forward(windowed, bins);
    const double reference = k_amplitude * window_sum() / 2.0;
    const double bin_hz = rate_hz / static_cast<double>(k_frames);
    const double excluded_bin = excluded_hz / bin_hz;
    double worst = 0.0;
    for (std::size_t k = 0; static_cast<double>(k) * bin_hz <= 20000.0; ++k) {
        if (std::fabs(static_cast<double>(k) - excluded_bin) <= k_excluded_bins) continue;
        worst = std::max(worst, static_cast<double>(std::abs(bins[k])));
    }
    return 20.0 * std::log10(std::max(worst, 1e-30) / reference);
}

}  // namespace resampler_measurement
