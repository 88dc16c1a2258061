#pragma once

// Signals and measures of what a pitch shifter may add to held notes, shared
// by the pitch benchmarks:
// - a note centred between the channels, each channel with its own hiss (the
//   side over the mid of the output, and how much each partial loses when the
//   channels are summed to mono);
// - held low chords (the energy between their partials, 20 to 200 Hz, and
//   below the lowest one, over the whole signal's energy);
// - a plucked note that starts on a fading offset (the strongest line near
//   (1 - ratio) times its lowest partial, over its strongest partial).

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bench/plucked_chord.hpp"
#include "platform/fft/complex_fft.hpp"

namespace quorl_bench {

inline constexpr double k_fault_pi = 3.141592653589793;

// Uniform noise in [-1, 1) from a linear congruential sequence.
inline double lcg_noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
}

// Held notes: partials h * f up to 5 kHz of amplitude 1/h and seeded phases,
// partial h decaying with a time constant of 4 s / (1 + 0.25 h), with a 5 ms
// attack, scaled so that the sum peaks near 0.25. With `ratio`, the same
// partials (same amplitudes, phases and decays) sound at ratio times their
// frequencies: what an ideal shifter would make of the notes.
inline std::vector<double> held_notes(std::uint32_t rate, double seconds, std::span<const double> fundamentals_hz,
                                      std::uint32_t seed, double ratio = 1.0) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<double> sum(frames, 0.0);
    std::uint32_t noise = seed;
    for (double f : fundamentals_hz) {
        for (int h = 1; h * f <= 5000.0; ++h) {
            const double phase = k_fault_pi * lcg_noise(noise);
            const double step = 2.0 * k_fault_pi * h * f * ratio / rate;
            const double decay = std::exp(-(1.0 + 0.25 * h) / (4.0 * rate));
            double gain = 1.0 / h;
            for (std::size_t n = 0; n < frames; ++n) {
                sum[n] += gain * std::sin(step * static_cast<double>(n) + phase);
                gain *= decay;
            }
        }
    }
    const double attack = 0.005 * rate;
    const double scale = 0.25 / (2.0 * static_cast<double>(fundamentals_hz.size()));
    for (std::size_t n = 0; n < frames; ++n) sum[n] *= scale * std::min(1.0, static_cast<double>(n) / attack);
    return sum;
}

// Independent hiss at `dbfs` RMS on each channel.
inline void add_hiss(Signal& s, double dbfs, std::uint32_t seed) {
    const double amplitude = std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0);
    std::uint32_t left = seed, right = seed ^ 0x9e3779b9u;
    for (float& x : s.left) x += static_cast<float>(amplitude * lcg_noise(left));
    for (float& x : s.right) x += static_cast<float>(amplitude * lcg_noise(right));
}

// A note centred between the channels with -75 dBFS hiss of its own on each
// channel; with `after_chord`, it follows 0.6 s of a chord panned apart (one
// string per side) and 0.3 s of hiss alone.
inline constexpr double k_centred_note_start_s = 0.9;
inline constexpr double k_centred_note_seconds = 1.6;

inline Signal centred_hissy_note(std::uint32_t rate, double fundamental_hz, bool after_chord, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>((k_centred_note_start_s + k_centred_note_seconds) * rate);
    const auto start = static_cast<std::size_t>(k_centred_note_start_s * rate);
    Signal s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    const double note[] = {fundamental_hz};
    const std::vector<double> held = held_notes(rate, k_centred_note_seconds, note, seed);
    for (std::size_t n = 0; n < held.size(); ++n) s.left[start + n] = s.right[start + n] = static_cast<float>(held[n]);
    if (after_chord) {
        const double left_string[] = {fundamental_hz * 1.5};
        const double right_string[] = {fundamental_hz * 1.25};
        const std::vector<double> l = held_notes(rate, 0.6, left_string, seed + 1);
        const std::vector<double> r = held_notes(rate, 0.6, right_string, seed + 2);
        for (std::size_t n = 0; n < l.size(); ++n) {
            const double fade = std::min(1.0, static_cast<double>(l.size() - n) / (0.01 * rate));
            s.left[n] = static_cast<float>(fade * (l[n] + 0.3 * r[n]));
            s.right[n] = static_cast<float>(fade * (r[n] + 0.3 * l[n]));
        }
    }
    add_hiss(s, -75.0, seed + 3);
    return s;
}

// Hann-windowed spectrum of `count` samples from `start` (zero-padded to a
// power of two); empty when the signal is too short.
struct StretchSpectrum {
    double bin_hz = 0.0;
    std::vector<std::complex<double>> bins;  // 0..length/2
};

inline StretchSpectrum stretch_spectrum(std::span<const float> x, std::size_t start, std::size_t count,
                                        std::uint32_t rate) {
    StretchSpectrum s;
    if (start + count > x.size()) return s;
    const std::size_t length = std::bit_ceil(count);
    std::vector<std::complex<double>> frame(length), spectrum(length);
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * k_fault_pi * static_cast<double>(i) / static_cast<double>(count));
        frame[i] = w * static_cast<double>(x[start + i]);
    }
    auto fft = platform::ComplexFft64::plan(length).value();
    fft.forward(frame, spectrum);
    s.bin_hz = static_cast<double>(rate) / static_cast<double>(length);
    s.bins.assign(spectrum.begin(), spectrum.begin() + static_cast<std::ptrdiff_t>(length / 2 + 1));
    return s;
}

// Energy of the bins within band_hz of f.
inline double band_energy(const StretchSpectrum& s, double f, double band_hz) {
    double e = 0.0;
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((f - band_hz) / s.bin_hz)));
    const auto hi = static_cast<std::size_t>(std::floor((f + band_hz) / s.bin_hz));
    for (std::size_t b = lo; b <= hi && b < s.bins.size(); ++b) e += std::norm(s.bins[b]);
    return e;
}

// The stereo figures of a shifted centred note over 1 s from 0.4 s into the
// note (after `latency`): the side (L - R) over the mid (L + R) energy in dB,
// and the worst loss of a partial within 30 dB of the strongest when the
// channels are summed, (|L| + |R|)^2 over |L + R|^2 of its band, in dB.
struct StereoFigures {
    double side_mid_db = 0.0;
    double mono_sum_loss_db = 0.0;
};

inline StereoFigures stereo_figures(const Signal& out, std::uint32_t rate, double fundamental_hz, double ratio,
                                    std::uint64_t latency) {
    const auto start = static_cast<std::size_t>((k_centred_note_start_s + 0.4) * rate) + latency;
    const std::size_t count = rate;
    StereoFigures f;
    if (start + count > out.left.size() || start + count > out.right.size()) return {std::nan(""), std::nan("")};
    std::vector<float> mid(count), side(count);
    double side_energy = 0.0, mid_energy = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double l = out.left[start + i], r = out.right[start + i];
        mid[i] = static_cast<float>(l + r);
        side[i] = static_cast<float>(l - r);
        side_energy += (l - r) * (l - r);
        mid_energy += (l + r) * (l + r);
    }
    f.side_mid_db = 10.0 * std::log10(side_energy / mid_energy);
    const StretchSpectrum left = stretch_spectrum(out.left, start, count, rate);
    const StretchSpectrum right = stretch_spectrum(out.right, start, count, rate);
    const StretchSpectrum sum = stretch_spectrum(mid, 0, count, rate);
    const double band_hz = 3.0;
    std::vector<double> energies;
    double strongest = 0.0;
    for (int h = 1; h * fundamental_hz <= 5000.0; ++h) {
        const double e = band_energy(left, ratio * h * fundamental_hz, band_hz) +
                         band_energy(right, ratio * h * fundamental_hz, band_hz);
        energies.push_back(e);
        strongest = std::max(strongest, e);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < energies.size(); ++i) {
        if (energies[i] < strongest * 1e-3) continue;
        const double at = ratio * static_cast<double>(i + 1) * fundamental_hz;
        const double l = std::sqrt(band_energy(left, at, band_hz)), r = std::sqrt(band_energy(right, at, band_hz));
        const double loss = 10.0 * std::log10((l + r) * (l + r) / band_energy(sum, at, band_hz));
        worst = std::max(worst, loss);
    }
    f.mono_sum_loss_db = worst;
    return f;
}

// Held low chords without noise and without an offset, 2 s (with `ratio`,
// ideally shifted: see held_notes).
inline Signal held_low_chord(std::uint32_t rate, std::span<const double> fundamentals_hz, std::uint32_t seed,
                             double ratio = 1.0) {
    const std::vector<double> held = held_notes(rate, 2.0, fundamentals_hz, seed, ratio);
    Signal s{std::vector<float>(held.size()), {}};
    for (std::size_t n = 0; n < held.size(); ++n) s.left[n] = static_cast<float>(held[n]);
    s.right = s.left;
    return s;
}

// The partials of Karplus-Strong strings of the given fundamentals (period
// P = round(rate / f) samples, sounding at h * rate / (P - 1/2)), up to 5 kHz.
inline std::vector<double> plucked_partials(std::uint32_t rate, std::span<const double> strings_hz) {
    std::vector<double> partials;
    for (double f : strings_hz) {
        const double period = static_cast<double>(std::lround(rate / f)) - 0.5;
        for (int h = 1; h * rate / period <= 5000.0; ++h) partials.push_back(h * rate / period);
    }
    std::sort(partials.begin(), partials.end());
    return partials;
}

// The partials of held notes, up to 5 kHz.
inline std::vector<double> held_partials(std::span<const double> fundamentals_hz) {
    std::vector<double> partials;
    for (double f : fundamentals_hz)
        for (int h = 1; h * f <= 5000.0; ++h) partials.push_back(h * f);
    std::sort(partials.begin(), partials.end());
    return partials;
}

// The energy between the partials (each shifted by `ratio`, 4 Hz either side
// kept out) from 20 to 200 Hz, and below the lowest partial from 20 Hz, each
// over the energy of the whole spectrum, in dB, both channels, over 1 s from
// `from_s` (after `latency`).
struct GapFigures {
    double between_db = 0.0;
    double below_db = 0.0;
};

// The same over `count` samples from `start`.
inline GapFigures gap_figures_over(const Signal& out, std::uint32_t rate, std::span<const double> partials_hz,
                                   double ratio, std::size_t start, std::size_t count) {
    double total = 0.0, between = 0.0, below = 0.0;
    constexpr double band_hz = 4.0;
    for (const std::vector<float>* channel : {&out.left, &out.right}) {
        const StretchSpectrum s = stretch_spectrum(*channel, start, count, rate);
        if (s.bins.empty()) return {std::nan(""), std::nan("")};
        const double lowest = ratio * partials_hz.front();
        for (std::size_t b = 0; b < s.bins.size(); ++b) {
            const double f = static_cast<double>(b) * s.bin_hz;
            const double e = std::norm(s.bins[b]);
            total += e;
            if (f < 20.0 || f > 200.0) continue;
            bool near = false;
            for (double p : partials_hz) near = near || std::abs(f - ratio * p) <= band_hz;
            if (near) continue;
            between += e;
            if (f < lowest) below += e;
        }
    }
    return {10.0 * std::log10(between / total), 10.0 * std::log10(below / total)};
}

inline GapFigures gap_figures(const Signal& out, std::uint32_t rate, std::span<const double> partials_hz, double ratio,
                              std::uint64_t latency, double from_s) {
    return gap_figures_over(out, rate, partials_hz, ratio, static_cast<std::size_t>(from_s * rate) + latency, rate);
}

// A plucked Karplus-Strong string (as in plucked_chord) starting on an offset
// of 0.3 that fades with a time constant of 0.15 s, the same on both channels.
inline Signal plucked_offset_string(std::uint32_t rate, double string_hz, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>(2.0 * rate);
    Signal s{std::vector<float>(frames, 0.0f), {}};
    const auto period = static_cast<std::size_t>(std::lround(rate / string_hz));
    std::vector<double> line(period);
    std::uint32_t noise = seed;
    for (double& x : line) x = lcg_noise(noise);
    std::size_t pos = 0;
    const double fade = std::exp(-1.0 / (0.15 * rate));
    double offset = 0.3;
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t next = pos + 1 == period ? 0 : pos + 1;
        const double y = line[pos];
        line[pos] = 0.996 * 0.5 * (line[pos] + line[next]);
        pos = next;
        s.left[n] = static_cast<float>(0.12 * y + offset);
        offset *= fade;
    }
    s.right = s.left;
    return s;
}

// The strongest bin within 2 Hz of (1 - ratio) times the string's lowest
// partial over the strongest bin of any shifted partial, in dB, left channel,
// over 1 s from 0.05 s (after `latency`).
inline double offset_line_db(const Signal& out, std::uint32_t rate, double string_hz, double ratio,
                             std::uint64_t latency) {
    const double strings[] = {string_hz};
    const std::vector<double> partials = plucked_partials(rate, strings);
    const StretchSpectrum s = stretch_spectrum(out.left, static_cast<std::size_t>(0.05 * rate) + latency, rate, rate);
    if (s.bins.empty()) return std::nan("");
    auto strongest_near = [&](double f, double band_hz) {
        double e = 0.0;
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil((f - band_hz) / s.bin_hz)));
        const auto hi = static_cast<std::size_t>(std::floor((f + band_hz) / s.bin_hz));
        for (std::size_t b = lo; b <= hi && b < s.bins.size(); ++b) e = std::max(e, std::norm(s.bins[b]));
        return e;
    };
    double strongest = 0.0;
    for (double p : partials) strongest = std::max(strongest, strongest_near(ratio * p, 2.0));
    return 10.0 * std::log10(strongest_near((1.0 - ratio) * partials.front(), 2.0) / strongest);
}

}  // namespace quorl_bench
