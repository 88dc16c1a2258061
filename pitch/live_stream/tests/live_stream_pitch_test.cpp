// Independent measurements of the shifted signal: frequency (FFT peak with a
// log-parabola refinement) and level of the output after it has settled.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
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
using Access = testing::LiveStreamAccess;

constexpr double k_amplitude = 0.5;

// Settles for 0.1 s after the latency, then measures 0.25 s of output.
struct Measured {
    double frequency;
    double level_db;
};

Measured shift_sine(ExperimentalLiveStream& stream, double rate, double frequency, double expected) {
    stream.reset();
    const std::size_t settle = stream.latency_frames() + static_cast<std::size_t>(0.1 * rate);
    const std::size_t measure = static_cast<std::size_t>(0.25 * rate);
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
        {48000, -12, {82.41, 440.0, 1000.0}},
        {48000, -7, {146.8, 1000.0}},
        {48000, -5, {110.0, 659.3}},
        {48000, -1, {98.0, 440.0}},
        {44100, -3, {392.0}},
        {96000, -12, {82.41}},
        {88200, -9, {587.3}},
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
    EXPECT_EQ(Access::selected_count(stream), 12u);
    EXPECT_GT(Access::peak_count(stream), 12u);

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

TEST(LiveStreamPitch, SilenceStaysSilent) {
    auto stream = make_stream(48000, -12, true);
    const std::vector<float> zeros(5000, 0.0f);
    const std::vector<float> output = run(stream, zeros);
    for (float v : output) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Access::peak_count(stream), 0u);
}

}  // namespace
}  // namespace experimental_live
