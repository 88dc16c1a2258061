// Independent measurements of the shifted signal: frequency (FFT peak with a
// log-parabola refinement) and level of the output after it has settled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "pitch/live_stream/experimental_live_stream.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "pitch/live_stream/tests/live_stream_support.hpp"

namespace experimental_live {
namespace {

using test::cents;
using test::hann_spectrum;
using test::make_stream;
using test::peak_frequency;
using test::rms;
using test::run;
using test::sine;
using test::Spectrum;
using Access = testing::LiveStreamAccess;

constexpr double k_amplitude = 0.5;

// The strongest bin magnitude within 2 Hz of `hz`.
double strongest_near(const Spectrum& s, double hz) {
    double m = 0.0;
    for (std::size_t k = 0; k < s.magnitude.size(); ++k) {
        if (std::fabs(static_cast<double>(k) * s.bin_hz - hz) <= 2.0) m = std::max(m, s.magnitude[k]);
    }
    return m;
}

// Settles for 0.1 s after the latency, then measures 0.2 s of output.
struct Measured {
    double frequency;
    double level_db;
};

Measured shift_sine(ExperimentalLiveStream& stream, double rate, double frequency, double expected) {
    stream.reset();
    const std::size_t settle = stream.latency_frames() + static_cast<std::size_t>(0.1 * rate);
    const std::size_t measure = static_cast<std::size_t>(0.2 * rate);
    const std::vector<float> input = sine(frequency, rate, settle + measure, k_amplitude);
    const std::vector<float> output = run(stream, input);
    const std::span<const float> tail = std::span<const float>(output).subspan(settle);
    const auto spectrum = hann_spectrum(tail, rate);
    Measured m;
    m.frequency = peak_frequency(spectrum, expected * 0.9, expected * 1.1);
    m.level_db = 20.0 * std::log10(rms(tail) / (k_amplitude / std::numbers::sqrt2));
    return m;
}

TEST(LiveStreamPitch, SineComesOutAtTheShiftedFrequencyAndLevel) {
    struct Case {
        std::uint32_t rate;
        std::int8_t shift;
        std::vector<double> frequencies;
    };
    const Case cases[] = {
        {48000, -12, {82.41, 1000.0}},
        {48000, -7, {146.8}},
        {48000, -5, {110.0, 659.3}},
        {48000, -1, {440.0}},
        {96000, -12, {82.41}},
        {88200, -9, {587.3}},
        {48000, 12, {440.0}},  // the stream itself also shifts
                               // upwards
        {48000, 7, {300.0}},
    };
    for (const Case& c : cases) {
        auto stream = make_stream(c.rate, c.shift, true);
        const double ratio = std::exp2(c.shift / 12.0);
        for (double f : c.frequencies) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, shift " << int{c.shift} << ", " << f << " Hz");
            const Measured m = shift_sine(stream, c.rate, f, f * ratio);
            EXPECT_NEAR(cents(m.frequency, f * ratio), 0.0, 3.0) << m.frequency;
            EXPECT_NEAR(m.level_db, 0.0, 1.5);
        }
    }
}

TEST(LiveStreamPitch, OctaveDownOfA1000HzSineIs500Hz) {
    auto stream = make_stream(48000, -12, false);
    const Measured m = shift_sine(stream, 48000.0, 1000.0, 500.0);
    EXPECT_NEAR(m.frequency, 500.0, 0.5);
    // Nothing of the original is left.
    const std::vector<float> input = sine(1000.0, 48000.0, 24000, k_amplitude);
    stream.reset();
    const std::vector<float> output = run(stream, input);
    const auto spectrum = hann_spectrum(std::span<const float>(output).subspan(8000), 48000.0);
    const auto level_at = [&](double hz) {
        const std::size_t k = static_cast<std::size_t>(std::round(hz / spectrum.bin_hz));
        double best = 0.0;
        for (std::size_t i = k - 40; i <= k + 40; ++i) best = std::max(best, spectrum.magnitude[i]);
        return best;
    };
    EXPECT_LT(level_at(1000.0), 0.01 * level_at(500.0));
}

TEST(LiveStreamPitch, SawtoothHarmonicsMoveTogether) {
    // A band-limited 110 Hz sawtooth has far more than 12 peaks: only the 12
    // strongest are modelled, but every region moves.
    const double rate = 48000.0;
    const std::size_t length = 30000;
    std::vector<float> saw(length, 0.0f);
    for (int h = 1; h * 110.0 < 8000.0; ++h) {
        for (std::size_t i = 0; i < length; ++i) {
            saw[i] += static_cast<float>(0.3 / h * std::sin(2.0 * std::numbers::pi * 110.0 * h * i / rate));
        }
    }
    auto stream = make_stream(48000, -5, true);
    const std::vector<float> output = run(stream, saw);
    EXPECT_GT(Access::peak_count(stream), 12u);
    // The modelled peaks are the 12 strongest, listed in bin order.
    ASSERT_EQ(Access::selected_count(stream), 12u);
    const auto peaks = Access::peaks(stream);
    const auto selected = Access::selected_peaks(stream);
    const auto magnitudes = Access::magnitudes(stream);
    EXPECT_TRUE(std::is_sorted(selected.begin(), selected.end()));
    double weakest_selected = magnitudes[peaks[selected[0]]];
    for (std::uint64_t index : selected) weakest_selected = std::min(weakest_selected, magnitudes[peaks[index]]);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        if (std::find(selected.begin(), selected.end(), i) == selected.end()) {
            EXPECT_LE(magnitudes[peaks[i]], weakest_selected) << "peak at bin " << peaks[i];
        }
    }

    const auto spectrum = hann_spectrum(std::span<const float>(output).subspan(length - 19200), rate);
    const double ratio = std::exp2(-5.0 / 12.0);
    for (int h = 1; h <= 3; ++h) {
        const double expected = 110.0 * h * ratio;
        SCOPED_TRACE(h);
        EXPECT_NEAR(cents(peak_frequency(spectrum, expected * 0.97, expected * 1.03), expected), 0.0, 5.0);
    }
    // The original fundamental is gone.
    const auto magnitude_at = [&](double hz) {
        return spectrum.magnitude[static_cast<std::size_t>(std::round(hz / spectrum.bin_hz))];
    };
    EXPECT_LT(magnitude_at(110.0), 0.05 * magnitude_at(110.0 * ratio));
}

// Energy within 3 bins (of the stretch) of the expected partials over the
// energy elsewhere, in dB, of a Hann-windowed stretch zero-padded to 2^17.
double purity_db(std::span<const float> stretch, double rate, std::span<const double> partials_hz) {
    const auto spectrum = hann_spectrum(stretch, rate, std::size_t{1} << 17);
    const double band_hz = 3.0 * rate / static_cast<double>(stretch.size());
    double at_partials = 0.0, elsewhere = 0.0;
    for (std::size_t k = 0; k < spectrum.magnitude.size(); ++k) {
        const double hz = static_cast<double>(k) * spectrum.bin_hz;
        const bool near =
            std::any_of(partials_hz.begin(), partials_hz.end(), [&](double p) { return std::fabs(hz - p) <= band_hz; });
        (near ? at_partials : elsewhere) += spectrum.magnitude[k] * spectrum.magnitude[k];
    }
    return 10.0 * std::log10(at_partials / elsewhere);
}

TEST(LiveStreamPitch, CloseHarmonicsStayOnTheirPartials) {
    // Steady tones, partials of amplitude 1/h up to 5 kHz, lowered by 5: A2's
    // partials lie 9.4 bins apart at 4096 samples (as many at 8192 and 96
    // kHz), low E's 7, closer than the moved regions resolve, and only the 12
    // strongest are modelled: the skirts of the others reach into their
    // neighbours' regions and must still move with their own partials. Low
    // E's upper partials lie 30 to 36 dB under its fundamental: each of them
    // must still move as a partial of its own. Measured over 1 s after 0.5 s.
    struct Case {
        std::uint32_t rate;
        double fundamental_hz;
        double least_purity_db;
    };
    const Case cases[] = {
        {48000, 110.0, 34.0}, {96000, 110.0, 34.0}, {44100, 82.41, 28.0}, {48000, 82.41, 27.5}, {96000, 82.41, 27.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.fundamental_hz << " Hz");
        const double rate = c.rate;
        const std::size_t length = static_cast<std::size_t>(1.6 * rate);
        std::vector<double> sum(length, 0.0);
        std::vector<double> partials_hz;
        const double ratio = std::exp2(-5.0 / 12.0);
        for (int h = 1; h * c.fundamental_hz <= 5000.0; ++h) {
            partials_hz.push_back(c.fundamental_hz * h * ratio);
            const double phase = 0.7 * h * h;
            for (std::size_t i = 0; i < length; ++i)
                sum[i] +=
                    std::sin(2.0 * std::numbers::pi * c.fundamental_hz * h * static_cast<double>(i) / rate + phase) / h;
        }
        std::vector<float> input(length);
        for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<float>(0.1 * sum[i]);
        auto stream = make_stream(c.rate, -5, true);
        const std::vector<float> output = run(stream, input);
        const std::size_t start = static_cast<std::size_t>(0.5 * rate) + stream.latency_frames();
        const auto stretch = std::span<const float>(output).subspan(start, static_cast<std::size_t>(rate));
        EXPECT_GT(purity_db(stretch, rate, partials_hz), c.least_purity_db);
    }
}

// A weak partial far above a strong one (a high overtone of a dark low
// string, a quiet note over a loud one): it is a peak of its own down to 40
// dB under the strongest and moves by its own shift. Moved along with the
// region of the strong partial below it, it would sound (1 - ratio) times
// the strong one's frequency under where it was, not at ratio times its
// own: the output must hold it within 2 Hz of ratio times its frequency at
// its own level (within 3 dB) and nothing within 2 Hz of the wrong place
// stronger than 30 dB under it. Measured over 0.5 s from 0.3 s after the
// latency.
TEST(LiveStreamPitch, AWeakPartialFarFromTheStrongestMovesByItsOwnShift) {
    struct Case {
        std::uint32_t rate;
        std::int8_t shift;
        double weak_db;  // under the strong partial
    };
    const Case cases[] = {{48000, -5, -36.0}, {48000, -5, -40.0}, {48000, -12, -40.0},
                          {44100, -2, -40.0}, {96000, -5, -40.0}, {96000, -12, -36.0}};
    constexpr double strong_hz = 110.0, weak_hz = 1830.0, strong = 0.4;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, shift " << int{c.shift} << ", " << c.weak_db << " dB");
        const double rate = c.rate;
        auto stream = make_stream(c.rate, c.shift, true);
        const std::size_t latency = stream.latency_frames();
        const std::size_t from = static_cast<std::size_t>(0.3 * rate), count = c.rate / 2;
        const double weak = strong * std::pow(10.0, c.weak_db / 20.0);
        std::vector<float> input(latency + from + count, 0.0f);
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            input[i] = static_cast<float>(strong * std::sin(2.0 * std::numbers::pi * strong_hz * t) +
                                          weak * std::sin(2.0 * std::numbers::pi * weak_hz * t + 1.0));
        }
        const std::vector<float> output = run(stream, input);
        const double ratio = std::exp2(c.shift / 12.0);
        const auto level = [&](std::span<const float> x, double hz) {
            return 20.0 * std::log10(strongest_near(hann_spectrum(x, rate), hz));
        };
        const std::span<const float> in = std::span<const float>(input).subspan(from, count);
        const std::span<const float> out = std::span<const float>(output).subspan(latency + from, count);
        const double own_db = level(out, ratio * weak_hz);
        EXPECT_NEAR(own_db, level(in, weak_hz), 3.0);
        EXPECT_LT(level(out, weak_hz - (1.0 - ratio) * strong_hz), own_db - 30.0);
    }
}

// The frequency of the line near `nominal_hz` from how far its phase turns
// between the first and the second half of `x`, each half Hann-windowed and
// turned down by the nominal frequency (neighbours tens of hertz away fall
// deep into the window's sidelobes).
double line_frequency(std::span<const float> x, double rate, double nominal_hz) {
    const std::size_t half = x.size() / 2;
    auto phasor = [&](std::size_t first) {
        std::complex<double> sum = 0.0;
        for (std::size_t i = 0; i < half; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / half);
            const double t = static_cast<double>(first + i) / rate;
            sum += w * static_cast<double>(x[first + i]) * std::polar(1.0, -2.0 * std::numbers::pi * nominal_hz * t);
        }
        return sum;
    };
    const double turn = std::arg(phasor(half) * std::conj(phasor(0)));
    return nominal_hz + turn / (2.0 * std::numbers::pi * static_cast<double>(half) / rate);
}

TEST(LiveStreamPitch, APartialBesideAStrongerNeighbourKeepsItsPitch) {
    // An E2-B2 power chord (partials h f, amplitude 1/h up to 5 kHz) at 48
    // kHz: E2's second partial lies 3.5 bins (at 4096 samples) from the
    // stronger B2, which swings the frequency measured for it from frame to
    // frame. Lowered by 5 and by 12 it still comes out at ratio times its
    // frequency within a cent. Measured over 2 s after 0.5 s.
    const double rate = 48000.0;
    const double partial_hz = 2.0 * 82.41;
    const std::size_t start = static_cast<std::size_t>(0.5 * rate) + make_stream(48000, -5, true).latency_frames();
    const std::size_t length = start + static_cast<std::size_t>(2.0 * rate);
    std::vector<double> sum(length, 0.0);
    for (const double f : {82.41, 123.47}) {
        for (int h = 1; h * f <= 5000.0; ++h) {
            const double phase = 0.7 * h * h + f;
            for (std::size_t i = 0; i < length; ++i)
                sum[i] += std::sin(2.0 * std::numbers::pi * f * h * static_cast<double>(i) / rate + phase) / h;
        }
    }
    std::vector<float> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<float>(0.1 * sum[i]);
    for (const std::int8_t shift : {std::int8_t{-5}, std::int8_t{-12}}) {
        SCOPED_TRACE(int{shift});
        auto stream = make_stream(48000, shift, true);
        const std::vector<float> output = run(stream, input);
        const double expected = std::exp2(shift / 12.0) * partial_hz;
        const double measured = line_frequency(std::span<const float>(output).subspan(start), rate, expected);
        EXPECT_LT(std::fabs(cents(measured, expected)), 1.0) << measured << " Hz";
    }
}

TEST(LiveStreamPitch, SteadyPartialAccumulatesItsPhaseOffsetEveryHop) {
    // 1000 Hz at 48 kHz lies at bin 85.33; an octave down it falls behind its
    // unshifted self by 2 pi (0.5 - 1) 85.33 128 / 4096 radians per hop.
    auto stream = make_stream(48000, -12, false);
    const std::vector<float> input = sine(1000.0, 48000.0, 128 * 60, k_amplitude);
    run(stream, std::span<const float>(input).first(128 * 40), 128);
    const double per_hop = 2.0 * std::numbers::pi * (0.5 - 1.0) * (1000.0 / (48000.0 / 4096.0)) * 128.0 / 4096.0;
    const auto wrapped = [](double x) { return std::remainder(x, 2.0 * std::numbers::pi); };
    double previous = Access::phase_offsets(stream)[85];
    for (int frame = 0; frame < 10; ++frame) {
        run(stream, std::span<const float>(input).subspan(128 * (40 + frame), 128), 128);
        const double now = Access::phase_offsets(stream)[85];
        EXPECT_NEAR(wrapped(now - previous - per_hop), 0.0, 0.02) << "frame " << frame;
        EXPECT_GE(now, -std::numbers::pi);
        EXPECT_LT(now, std::numbers::pi);
        previous = now;
    }
}

TEST(LiveStreamPitch, ExtremeShiftsKeepTheOutputFinite) {
    // Far below 0 Hz everything folds back; far above N/2 everything is dropped.
    std::vector<float> input = sine(220.0, 48000.0, 6000, 0.4);
    const std::vector<float> high = sine(9000.0, 48000.0, 6000, 0.2);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += high[i];
    for (std::int8_t shift : {std::int8_t{-128}, std::int8_t{-100}, std::int8_t{60}, std::int8_t{127}}) {
        auto stream = make_stream(48000, shift, true);
        const std::vector<float> output = run(stream, input);
        for (float v : output) ASSERT_TRUE(std::isfinite(v)) << int{shift};
    }
}

TEST(LiveStreamPitch, AnOffsetStaysAtZeroHertz) {
    // A 300 Hz sine over a constant offset. The offset is a line at 0 Hz,
    // nearer 0 Hz than the sine's peak: it stays where it is. Moved and
    // turned along with the sine it would vanish and sound instead as a
    // line at (1 - ratio) * 300 Hz, about 10 dB under the shifted sine.
    // Measured over 0.5 s after settling.
    constexpr double k_offset = 0.1;
    constexpr double k_sine_hz = 300.0;
    for (std::uint32_t rate : {48000u, 96000u}) {
        for (std::int8_t shift : {std::int8_t{-5}, std::int8_t{-7}}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, shift " << int{shift});
            const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
            auto stream = make_stream(rate, shift, true);
            const std::size_t settle = stream.latency_frames() + static_cast<std::size_t>(0.2 * rate);
            const std::size_t measure = static_cast<std::size_t>(0.5 * rate);
            std::vector<float> input = sine(k_sine_hz, rate, settle + measure, k_amplitude);
            for (float& x : input) x += static_cast<float>(k_offset);
            const std::vector<float> output = run(stream, input);
            const std::span<const float> tail = std::span<const float>(output).subspan(settle);
            double mean = 0.0;
            for (float v : tail) mean += static_cast<double>(v) / static_cast<double>(tail.size());
            EXPECT_NEAR(mean, k_offset, 0.005);
            const auto spectrum = hann_spectrum(tail, rate);
            const double line_hz = (1.0 - ratio) * k_sine_hz;
            double sine_peak = 0.0, line_peak = 0.0;
            for (std::size_t k = 0; k < spectrum.magnitude.size(); ++k) {
                const double hz = static_cast<double>(k) * spectrum.bin_hz;
                if (std::fabs(hz - ratio * k_sine_hz) < 4.0) sine_peak = std::max(sine_peak, spectrum.magnitude[k]);
                if (std::fabs(hz - line_hz) < 4.0) line_peak = std::max(line_peak, spectrum.magnitude[k]);
            }
            const double line_db = 20.0 * std::log10(line_peak / sine_peak);
            EXPECT_LT(line_db, -40.0);
        }
    }
}

// Held notes (harmonics h f up to 5 kHz at 1 / h, seeded phases) leave the
// spectrum between their partials as quiet after the shift as before: the
// energy from 20 to 200 Hz outside 4 Hz of every (shifted) partial, over the
// whole spectrum's, measured over 1 s from 0.3 s, may rise by at most `limit`
// dB over the input's. A frame-to-frame scatter of the fitted partials turns
// into a noise bed there. In the chords (an open E and an open A), partials a
// few bins apart beat with each other's skirts: a weaker partial's phase
// advance swings by a bin, it stops being a local maximum for a frame, and
// it changes places in the model with others of about its level. The close
// pair (G2 and B2, fundamentals about two bins apart) is where each
// partial's frequency read from its bin's phase advance lands far from the
// partial: a fit started there settles between the two and plays a share of
// one at the other's pitch. The bright low E chord (its first three partials
// at a quarter of the 1 / sqrt(h) the others follow, as a plucked string's
// soon fall under its overtones) is where a fit of the strongest partials
// alone leaves the low ones to the move, whose skirts then move with their
// neighbours' shifts.
TEST(LiveStreamPitch, HeldLowNotesLeaveTheGapsBetweenTheirPartialsQuiet) {
    struct Case {
        std::int8_t shift;
        std::vector<double> fundamentals;
        double limit_db;
        bool bright = false;
    };
    const std::vector<double> two_strings = {110.0, 164.81};
    const std::vector<double> low_chord = {82.41, 123.47, 164.81, 207.65, 246.94, 329.63};
    const std::vector<double> a_chord = {110.0, 164.81, 220.0, 277.18, 329.63};
    const std::vector<double> close_pair = {98.0, 123.47};
    const std::vector<double> low_e = {82.41, 123.47, 164.81};
    const Case cases[] = {
        {-5, two_strings, 1.5},  {-2, two_strings, 0.6},  {-12, two_strings, 3.0}, {-5, low_chord, 8.0},
        {-2, low_chord, 6.0},    {-12, low_chord, 11.0},  {-5, a_chord, 6.5},      {-2, a_chord, 4.0},
        {-12, a_chord, 10.0},    {-5, close_pair, 7.0},   {-2, close_pair, 7.0},   {-12, close_pair, 11.0},
        {-5, low_e, 28.0, true}, {-2, low_e, 27.0, true},
    };
    constexpr std::uint32_t rate = 48000;
    const auto gap_db = [](std::span<const float> x, std::span<const double> partials, double ratio) {
        const Spectrum s = hann_spectrum(x, rate, std::size_t{1} << 16);
        double total = 0.0, between = 0.0;
        for (std::size_t k = 0; k < s.magnitude.size(); ++k) {
            const double f = static_cast<double>(k) * s.bin_hz;
            const double e = s.magnitude[k] * s.magnitude[k];
            total += e;
            if (f < 20.0 || f > 200.0) continue;
            bool near = false;
            for (double p : partials) near = near || std::abs(f - ratio * p) <= 4.0;
            if (!near) between += e;
        }
        return 10.0 * std::log10(between / total);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shift " << int{c.shift} << ", " << c.fundamentals.size() << " notes");
        auto stream = make_stream(rate, c.shift, true);
        const std::size_t latency = stream.latency_frames();
        const std::size_t from = static_cast<std::size_t>(0.3 * rate), count = rate;
        std::vector<float> input(latency + from + count, 0.0f);
        std::vector<double> partials;
        std::uint32_t state = 7u;
        for (double f : c.fundamentals) {
            for (int h = 1; h * f <= 5000.0; ++h) {
                partials.push_back(h * f);
                state = state * 1664525u + 1013904223u;
                const double phase = std::numbers::pi * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
                const double gain = c.bright ? (h <= 3 ? 0.25 : 1.0) / std::sqrt(static_cast<double>(h)) : 1.0 / h;
                const double amplitude = 0.25 / (2.0 * static_cast<double>(c.fundamentals.size())) * gain;
                for (std::size_t i = 0; i < input.size(); ++i) {
                    input[i] += static_cast<float>(
                        amplitude * std::sin(2.0 * std::numbers::pi * h * f * static_cast<double>(i) / rate + phase));
                }
            }
        }
        const std::vector<float> output = run(stream, input);
        const double ratio = std::exp2(c.shift / 12.0);
        const double in_db = gap_db(std::span<const float>(input).subspan(from, count), partials, 1.0);
        const double out_db = gap_db(std::span<const float>(output).subspan(latency + from, count), partials, ratio);
        EXPECT_LE(out_db - in_db, c.limit_db) << "input " << in_db << " dB, output " << out_db << " dB";
    }
}

// A partial about two bins from a stronger one shows in the frame's spectrum
// as a shoulder of the stronger one's peak, not as a peak of its own. It
// must still sound at its own shifted pitch, not moved along with its
// neighbour (which would put a line (ratio - 1) times their distance away
// from where it belongs): the strongest line between and around the two
// shifted partials, 20 to 200 Hz outside 4 Hz of each, stays `limit_db`
// under the weaker partial.
TEST(LiveStreamPitch, APartialOnTheSkirtOfAStrongerOneKeepsItsOwnPitch) {
    struct Case {
        std::int8_t shift;
        double weak_hz, strong_hz, strong_over_weak, phase;
    };
    const Case cases[] = {
        {-5, 98.06, 123.6, 2.0, 1.0}, {-12, 98.06, 123.6, 2.0, 1.0}, {-2, 98.06, 123.6, 2.0, 1.0},
        {-5, 98.06, 123.6, 1.5, 2.5}, {-5, 123.6, 98.06, 2.0, 0.3},  {-12, 123.6, 98.06, 3.0, 0.3},
    };
    constexpr std::uint32_t rate = 48000;
    constexpr double limit_db = -20.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shift " << int{c.shift} << ", " << c.weak_hz << " Hz under "
                                          << c.strong_hz << " Hz, " << c.strong_over_weak << " times stronger");
        auto stream = make_stream(rate, c.shift, true);
        const std::size_t latency = stream.latency_frames();
        const std::size_t from = static_cast<std::size_t>(0.3 * rate), count = rate;
        std::vector<float> input(latency + from + count, 0.0f);
        constexpr double weak = 0.04;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            input[i] = static_cast<float>(weak * std::sin(2.0 * std::numbers::pi * c.weak_hz * t) +
                                          weak * c.strong_over_weak *
                                              std::sin(2.0 * std::numbers::pi * c.strong_hz * t + c.phase));
        }
        const std::vector<float> output = run(stream, input);
        const double ratio = std::exp2(c.shift / 12.0);
        const Spectrum s =
            hann_spectrum(std::span<const float>(output).subspan(latency + from, count), rate, std::size_t{1} << 16);
        double at_weak = 0.0, strongest_elsewhere = 0.0, elsewhere_hz = 0.0;
        for (std::size_t k = 0; k < s.magnitude.size(); ++k) {
            const double f = static_cast<double>(k) * s.bin_hz;
            const double e = s.magnitude[k] * s.magnitude[k];
            if (std::abs(f - ratio * c.weak_hz) <= 4.0) {
                at_weak = std::max(at_weak, e);
            } else if (f >= 20.0 && f <= 200.0 && std::abs(f - ratio * c.strong_hz) > 4.0 && e > strongest_elsewhere) {
                strongest_elsewhere = e;
                elsewhere_hz = f;
            }
        }
        EXPECT_LE(10.0 * std::log10(strongest_elsewhere / at_weak), limit_db) << "a line at " << elsewhere_hz << " Hz";
    }
}

// A plucked low string that starts on a strong offset fading under it (a
// pickup's or an input stage's settling): harmonics h f up to 5 kHz at 1 / h,
// seeded phases, each decaying with a time constant of 1.5 s / h, over an
// offset of 0.3 fading with a time constant of 0.15 s. The offset must stay
// an offset: when the shift takes part of it along with the lowest partial,
// it sounds as a line at (1 - ratio) f, which the input does not hold. The
// strongest bin within 2 Hz of that line, over the strongest bin within 2 Hz
// of any shifted partial, over 1 s from 0.05 s after the latency, must stay
// under -40 dB (the input's own level there lies under -50 dB).
TEST(LiveStreamPitch, AFadingOffsetUnderAPluckedStringLeavesNoLine) {
    struct Case {
        std::uint32_t rate;
        std::int8_t shift;
    };
    const Case cases[] = {{44100, -5}, {44100, -7}, {48000, -5}, {48000, -7}, {96000, -5}, {96000, -7}};
    constexpr double string_hz = 98.0;
    const auto line_db = [&](std::span<const float> x, double rate, double ratio) {
        const Spectrum s = hann_spectrum(x, rate);
        double strongest = 0.0;
        for (int h = 1; h * string_hz <= 5000.0; ++h)
            strongest = std::max(strongest, strongest_near(s, ratio * h * string_hz));
        return 20.0 * std::log10(strongest_near(s, (1.0 - ratio) * string_hz) / strongest);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, shift " << int{c.shift});
        const double rate = c.rate;
        auto stream = make_stream(c.rate, c.shift, true);
        const std::size_t latency = stream.latency_frames();
        const std::size_t from = static_cast<std::size_t>(0.05 * rate), count = c.rate;
        std::vector<float> input(latency + from + count, 0.0f);
        std::uint32_t state = 11u;
        for (int h = 1; h * string_hz <= 5000.0; ++h) {
            state = state * 1664525u + 1013904223u;
            const double phase = std::numbers::pi * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
            for (std::size_t i = 0; i < input.size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                input[i] += static_cast<float>(0.05 / h * std::exp(-t * h / 1.5) *
                                               std::sin(2.0 * std::numbers::pi * h * string_hz * t + phase));
            }
        }
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] += static_cast<float>(0.3 * std::exp(-static_cast<double>(i) / (0.15 * rate)));
        const std::vector<float> output = run(stream, input);
        const double ratio = std::exp2(c.shift / 12.0);
        const double in_db = line_db(std::span<const float>(input).subspan(from, count), rate, ratio);
        ASSERT_LT(in_db, -50.0) << "the input holds the line itself";
        const double out_db = line_db(std::span<const float>(output).subspan(latency + from, count), rate, ratio);
        EXPECT_LT(out_db, -40.0) << "input " << in_db << " dB";
    }
}

// A low string whose fundamental is weaker than a dozen of its overtones
// (a bright pick near the bridge, a high-gain pickup): partials h f for
// h = 2 .. 13 at 0.02 (1 - 0.02 h), the fundamental at 0.01, steady. The
// fundamental's skirt reaches into the bins of its neighbours: whatever of it
// the move shifts and turns with the second partial sounds at
// (2 ratio - 1) f, and whatever it leaves below the fundamental's bins stays
// at f. The input holds no line there, nor does the shifted string: each
// must stay 40 dB under the strongest shifted partial, over 0.5 s from 0.3 s
// after the latency.
TEST(LiveStreamPitch, AWeakFundamentalUnderStrongOvertonesMovesWhole) {
    struct Case {
        std::uint32_t rate;
        std::int8_t shift;
    };
    const Case cases[] = {{44100, -5}, {44100, -7}, {48000, -5}, {48000, -7}, {96000, -5}, {96000, -7}};
    constexpr double string_hz = 98.0;
    constexpr int k_partials = 13;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, shift " << int{c.shift});
        const double rate = c.rate;
        auto stream = make_stream(c.rate, c.shift, true);
        const std::size_t latency = stream.latency_frames();
        const std::size_t from = static_cast<std::size_t>(0.3 * rate), count = c.rate / 2;
        std::vector<float> input(latency + from + count, 0.0f);
        std::uint32_t state = 5u;
        for (int h = 1; h <= k_partials; ++h) {
            state = state * 1664525u + 1013904223u;
            const double phase = std::numbers::pi * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
            const double amplitude = h == 1 ? 0.01 : 0.02 * (1.0 - 0.02 * h);
            for (std::size_t i = 0; i < input.size(); ++i) {
                const double t = static_cast<double>(i) / rate;
                input[i] +=
                    static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * h * string_hz * t + phase));
            }
        }
        const std::vector<float> output = run(stream, input);
        const double ratio = std::exp2(c.shift / 12.0);
        const Spectrum s = hann_spectrum(std::span<const float>(output).subspan(latency + from, count), rate);
        double strongest = 0.0;
        for (int h = 1; h <= k_partials; ++h) strongest = std::max(strongest, strongest_near(s, ratio * h * string_hz));
        for (const double line_hz : {(2.0 * ratio - 1.0) * string_hz, string_hz}) {
            const double db = 20.0 * std::log10(strongest_near(s, line_hz) / strongest);
            EXPECT_LT(db, -40.0) << "a line at " << line_hz << " Hz: " << db << " dB";
        }
    }
}

TEST(LiveStreamPitch, SilenceStaysSilent) {
    auto stream = make_stream(48000, -12, true);
    const std::vector<float> zeros(5000, 0.0f);
    const std::vector<float> output = run(stream, zeros);
    for (float v : output) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Access::peak_count(stream), 0u);
}

}  // namespace
}  // namespace experimental_live

namespace experimental_live {
namespace {

TEST(LiveStreamFrameAnalysis, PeakMatchingContinuesOrRestartsThePhaseOffset) {
    // A sine at exactly bin 100; the previous frame's peaks and magnitudes are
    // rewritten before the analysis step so each matching rule can be seen.
    struct Case {
        const char* name;
        std::int8_t shift;
        std::vector<std::uint64_t> previous_peaks;
        double previous_magnitude;
        int continued_from;  // previous bin whose offset continues, or -1 for a restart at 0
    };
    const Case cases[] = {
        {"two bins away continues", -12, {98}, 1e9, 98},
        {"three bins away restarts", -12, {97}, 1e9, -1},
        {"of two at distance 1 the lower wins", -12, {99, 101}, 1e9, 99},
        {"a strictly closer second wins", -12, {99, 100}, 1e9, 100},
        {"candidates come from around the bin", -12, {40, 60, 99, 130, 200}, 1e9, 99},
        {"no previous peaks restarts", -12, {}, 1e9, -1},
        {"an onset restarts", -12, {100}, 0.0, -1},
        {"shift 0 keeps no offset", 0, {100}, 1e9, -1},
    };
    constexpr double rate = 48000.0;
    const std::vector<float> input = sine(100.0 * rate / 4096.0, rate, 128 * 40, 0.5);
    auto shifting = make_stream(48000, -12, true);
    auto unshifted = make_stream(48000, 0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentalLiveStream& stream = c.shift == 0 ? unshifted : shifting;
        stream.reset();
        run(stream, input, 128);
        ASSERT_EQ(Access::frame_step(stream), FrameStep::Analysis);
        Access::set_previous_frame(stream, c.previous_peaks, c.previous_magnitude);
        std::span<double> inherited = Access::inherited_phase_offsets(stream);
        for (std::size_t k = 0; k < inherited.size(); ++k) inherited[k] = 0.001 * static_cast<double>(k);

        // The analysis: the transform, the peaks and the phases' two calls.
        for (int step = 0; step < 4; ++step) Access::run_frame_step(stream);
        ASSERT_EQ(Access::frame_step(stream), FrameStep::Fit);
        ASSERT_EQ(Access::peak_count(stream), 1u);
        ASSERT_EQ(Access::peaks(stream)[0], 100u);
        const double f = Access::bin_frequencies(stream)[100];
        EXPECT_NEAR(f, 100.0, 0.01);
        const double offset = Access::phase_offsets(stream)[100];
        if (c.continued_from < 0) {
            EXPECT_EQ(offset, 0.0);
        } else {
            const double alpha = 2.0 * std::numbers::pi * 128.0 / 4096.0;
            const double ratio = std::exp2(c.shift / 12.0);
            const double expected =
                std::remainder(alpha * f * (ratio - 1.0) + 0.001 * c.continued_from, 2.0 * std::numbers::pi);
            EXPECT_NEAR(offset, expected, 1e-12);
        }
    }
}

}  // namespace
}  // namespace experimental_live
