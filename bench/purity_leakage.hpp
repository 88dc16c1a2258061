#pragma once

// Where the leakage of a shifted steady tone sits (bench/steady_tone_purity.hpp
// gives its stretch), for the pitch benchmarks' leakage section.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "bench/steady_tone_purity.hpp"
#include "platform/fft/complex_fft.hpp"

namespace quorl_bench {

// The energy outside the partials' bands of a purity stretch, split by where
// it lies: within k_skirt_hz of a partial (slow wander of the partials) or
// farther (between them); near each partial (the nearest one); in the bands
// of the sidebands m * rate / hop (m = 1, 2) of every partial, the frame rate
// of the live streams; in the bands where a partial lands when it is moved by
// a neighbouring partial's shift (h f moved as (h -+ 1) f is: ratio h f +-
// (1 - ratio) f); and, in time, the residual's power at each place of the
// hop (output frame mod hop, 0 the first sample a frame start queues), from
// the middle half of the stretch. Beside it the pitch: the largest error of
// the partials that hold at least k_pitch_partial_share of the partials'
// energy, each partial's frequency the power-weighted mean over its band
// (partials whose bands overlap another's aside).
inline constexpr double k_skirt_hz = 10.0;
inline constexpr std::size_t k_leakage_lines = 8;
inline constexpr double k_pitch_partial_share = 0.01;

struct Leakage {
    double partials = 0.0, skirts = 0.0, between = 0.0, sidebands = 0.0, neighbour_shifts = 0.0;
    std::vector<double> near_partial;              // by partial, ascending
    std::vector<double> hop_power;                 // by place in the hop
    std::vector<std::pair<double, double>> lines;  // strongest leakage lines: hertz, energy
    double worst_cents = 0.0;                      // largest pitch error of the partials that count
    double worst_partial_hz = 0.0;
};

inline Leakage measure_leakage(const PurityStretch& s, std::span<const double> fundamentals_hz, double ratio,
                               double frame_rate_hz, std::size_t hop) {
    Leakage l;
    l.near_partial.assign(s.partials_hz.size(), 0.0);
    const std::size_t half = s.expected.size() - 1;
    const double band_hz = 3.0 * s.bin_hz * static_cast<double>(2 * half) / static_cast<double>(s.stretch);
    auto mark = [&](std::vector<bool>& bands, double at) {
        if (at <= 0.0) return;
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((at - band_hz) / s.bin_hz)));
        const auto hi = static_cast<std::size_t>(std::floor((at + band_hz) / s.bin_hz));
        for (std::size_t b = lo; b <= hi && b <= half; ++b) bands[b] = true;
    };
    std::vector<bool> sideband(half + 1, false), neighbour_shift(half + 1, false);
    for (const double p : s.partials_hz) {
        for (const double m : {-2.0, -1.0, 1.0, 2.0}) mark(sideband, p + m * frame_rate_hz);
    }
    for (const double f : fundamentals_hz) {
        for (int h = 1; h * f <= k_tone_top_hz; ++h) {
            mark(neighbour_shift, ratio * h * f - (1.0 - ratio) * f);
            mark(neighbour_shift, ratio * h * f + (1.0 - ratio) * f);
        }
    }
    std::vector<double> leak(half + 1, 0.0);
    for (std::size_t b = 0; b <= half; ++b) {
        const double e = std::norm(s.spectrum[b]);
        if (s.expected[b]) {
            l.partials += e;
            continue;
        }
        leak[b] = e;
        const double f = static_cast<double>(b) * s.bin_hz;
        const auto above = std::lower_bound(s.partials_hz.begin(), s.partials_hz.end(), f);
        std::size_t nearest = static_cast<std::size_t>(above - s.partials_hz.begin());
        if (nearest == s.partials_hz.size() || (nearest > 0 && f - s.partials_hz[nearest - 1] < *above - f)) --nearest;
        l.near_partial[nearest] += e;
        (std::fabs(f - s.partials_hz[nearest]) <= k_skirt_hz ? l.skirts : l.between) += e;
        if (sideband[b]) l.sidebands += e;
        if (neighbour_shift[b]) l.neighbour_shifts += e;
    }
    // Each partial's power-weighted mean frequency over its band.
    std::vector<double> energy(s.partials_hz.size(), 0.0), moment(s.partials_hz.size(), 0.0);
    for (std::size_t j = 0; j < s.partials_hz.size(); ++j) {
        const double p = s.partials_hz[j];
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((p - band_hz) / s.bin_hz)));
        const auto hi = static_cast<std::size_t>(std::floor((p + band_hz) / s.bin_hz));
        for (std::size_t b = lo; b <= hi && b <= half; ++b) {
            const double e = std::norm(s.spectrum[b]);
            energy[j] += e;
            moment[j] += e * static_cast<double>(b) * s.bin_hz;
        }
    }
    for (std::size_t j = 0; j < s.partials_hz.size(); ++j) {
        if (!(energy[j] >= k_pitch_partial_share * l.partials)) continue;
        const bool crowded = (j > 0 && s.partials_hz[j] - s.partials_hz[j - 1] <= 2.0 * band_hz) ||
                             (j + 1 < s.partials_hz.size() && s.partials_hz[j + 1] - s.partials_hz[j] <= 2.0 * band_hz);
        if (crowded) continue;
        const double cents = 1200.0 * std::log2(moment[j] / energy[j] / s.partials_hz[j]);
        if (std::fabs(cents) > std::fabs(l.worst_cents)) {
            l.worst_cents = cents;
            l.worst_partial_hz = s.partials_hz[j];
        }
    }

    // The strongest local maxima of the leakage, each with the 3 bins either side.
    std::vector<std::pair<double, double>> maxima;
    for (std::size_t b = 1; b < half; ++b) {
        if (!(leak[b] > leak[b - 1] && leak[b] >= leak[b + 1])) continue;
        double e = 0.0;
        for (std::size_t j = b - std::min<std::size_t>(b, 3); j <= std::min(half, b + 3); ++j) e += leak[j];
        maxima.emplace_back(static_cast<double>(b) * s.bin_hz, e);
    }
    std::sort(maxima.begin(), maxima.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    maxima.resize(std::min(maxima.size(), k_leakage_lines));
    l.lines = maxima;

    // The residual in time: the spectrum without the partials' bands (both
    // halves), back through the transform, unwindowed where the window is
    // above one half.
    const std::size_t length = s.spectrum.size();
    std::vector<std::complex<double>> residual(s.spectrum);
    for (std::size_t b = 0; b <= half; ++b) {
        if (!s.expected[b]) continue;
        residual[b] = 0.0;
        residual[(length - b) % length] = 0.0;
    }
    auto fft = platform::ComplexFft64::plan(length).value();
    fft.inverse(residual, residual);
    l.hop_power.assign(hop, 0.0);
    std::vector<double> counts(hop, 0.0);
    for (std::size_t i = s.stretch / 4; i < 3 * s.stretch / 4; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * static_cast<double>(i) / s.stretch);
        const double r = residual[i].real() / static_cast<double>(length) / w;
        l.hop_power[(s.start + i) % hop] += r * r;
        counts[(s.start + i) % hop] += 1.0;
    }
    for (std::size_t j = 0; j < hop; ++j) l.hop_power[j] /= counts[j];
    return l;
}

inline double db(double ratio) { return 10.0 * std::log10(ratio); }

inline void print_leakage_of(const char* signal, const char* engine, const Leakage& l,
                             std::span<const double> partials_hz, double frame_rate_hz) {
    const double leak = l.skirts + l.between;
    std::printf(
        "leakage[%s] %s: purity %.2f dB; leakage %.1f %% in the skirts (<= %.0f Hz from a partial), %.1f %% "
        "between the partials, %.1f %% in the sidebands at +-1, 2 x %.1f Hz, %.1f %% where partials moved by a "
        "neighbour's shift land; pitch error %+.3f cents (at %.1f Hz, the largest of the partials with %.0f %% of "
        "the energy, apart from others)\n",
        signal, engine, db(l.partials / leak), 100.0 * l.skirts / leak, k_skirt_hz, 100.0 * l.between / leak,
        100.0 * l.sidebands / leak, frame_rate_hz, 100.0 * l.neighbour_shifts / leak, l.worst_cents, l.worst_partial_hz,
        100.0 * k_pitch_partial_share);
    // Share of the leakage by nearest partial (k-th partial, ascending): in
    // thirds of the partials, then the heaviest partials.
    const std::size_t count = partials_hz.size();
    std::printf("  by nearest partial (index from 1):");
    for (std::size_t third = 0; third < 3; ++third) {
        const std::size_t from = third * count / 3, to = (third + 1) * count / 3;
        double e = 0.0;
        for (std::size_t j = from; j < to; ++j) e += l.near_partial[j];
        std::printf(" %zu..%zu %.1f %%;", from + 1, to, 100.0 * e / leak);
    }
    std::vector<std::size_t> order(count);
    for (std::size_t j = 0; j < count; ++j) order[j] = j;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return l.near_partial[a] > l.near_partial[b]; });
    std::printf(" heaviest:");
    for (std::size_t j = 0; j < std::min<std::size_t>(8, count); ++j)
        std::printf(" %zu (%.0f Hz) %.1f %%", order[j] + 1, partials_hz[order[j]],
                    100.0 * l.near_partial[order[j]] / leak);
    std::printf("\n  strongest leakage lines (Hz, dB below the partials, nearest partial):");
    for (const auto& [hz, e] : l.lines) {
        const auto nearest = std::min_element(partials_hz.begin(), partials_hz.end(), [hz](double a, double b) {
            return std::fabs(a - hz) < std::fabs(b - hz);
        });
        std::printf(" %.1f %.1f (%td %+.1f Hz);", hz, db(l.partials / e), nearest - partials_hz.begin() + 1,
                    hz - *nearest);
    }
    if (!l.hop_power.empty()) {
        const auto [low, high] = std::minmax_element(l.hop_power.begin(), l.hop_power.end());
        double mean = 0.0;
        for (const double p : l.hop_power) mean += p;
        mean /= static_cast<double>(l.hop_power.size());
        std::printf(
            "\n  residual power over the hop: highest %.2f dB above the mean at place %td, lowest %.2f dB below "
            "at place %td; by eighths of the hop (dB from the mean):",
            db(*high / mean), high - l.hop_power.begin(), -db(*low / mean), low - l.hop_power.begin());
        const std::size_t eighth = l.hop_power.size() / 8;
        for (std::size_t part = 0; part < 8; ++part) {
            double e = 0.0;
            for (std::size_t j = part * eighth; j < (part + 1) * eighth; ++j) e += l.hop_power[j];
            std::printf(" %+.2f", db(e / static_cast<double>(eighth) / mean));
        }
    }
    std::printf("\n");
}

}  // namespace quorl_bench
