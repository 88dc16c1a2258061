/*
 * Runs sines through a prepared transposer and measures what comes out: pitch from interpolated
 * zero crossings, level from RMS. The measuring windows skip the start of the run and the stretch
 * just after a shift change, where the pitch has not settled. The second test also feeds the tone
 * to a bare live stream and demands equal samples, which holds only while no dry signal is mixed
 * in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_live/tests/transpose_test_support.hpp"

namespace capo_live {
namespace {

using test::run;
using test::spec_at;
using test::Stereo;

// Frequency from the rising zero crossings in [begin, end), interpolated
// between samples.
double zero_crossing_hz(const std::vector<float>& x, std::size_t begin, std::size_t end, std::uint32_t rate) {
    // Negative means no crossing seen yet; real crossing times start at 0.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t n = begin + 1; n < end; ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            // Samples -0.25 and 0.75 cross 0.25 of the way along. The signs differ, so the divisor
            // is below zero.
            const double t = static_cast<double>(n - 1) + x[n - 1] / (static_cast<double>(x[n - 1]) - x[n]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // Crossings enclose one period fewer than their count: 11 crossings over 1000 samples at 48000
    // give 10 * 48000 / 1000 = 480 Hz.
    return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

// The range must hold at least one sample, since its length is the divisor.
double rms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n) sum += static_cast<double>(x[n]) * x[n];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// A steady sine comes out at 2^(shift/12) times its frequency, at about its
// level, on both sides.
TEST(PreparedTransposePitch, SineComesOutAtTheShiftedFrequency) {
    struct Case {
        std::uint32_t rate;
        Shift shift;
        double input_hz;
    };
    const Case cases[] = {{48000, -12, 440.0}, {48000, -5, 330.0}, {44100, -1, 196.0}, {96000, -7, 523.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, shift " << int(c.shift));
        const std::size_t frames = c.rate / 2;
        const std::vector<float> tone = test::sine(frames, c.rate, c.input_hz);
        auto transpose = PreparedTranspose::prepare(spec_at(c.rate), true, c.shift);
        const Stereo out = run(transpose, {tone, tone}, 1024);
        const double want = c.input_hz * std::exp2(c.shift / 12.0);
        const std::size_t from = frames / 2;
        // A relative error of 0.003 is about 5 cents.
        EXPECT_NEAR(zero_crossing_hz(out.left, from, frames, c.rate), want, want * 0.003);
        EXPECT_NEAR(rms(out.left, from, frames), rms(tone, from, frames), 0.35 * rms(tone, from, frames));
        EXPECT_EQ(test::first_difference(out.left, out.right), -1);
    }
}

// Between two non-zero shifts the wet share stays whole: the output is the
// live stream's own output throughout (no dip to dry), and the new pitch
// arrives within a latency of the change.
TEST(PreparedTransposePitch, ShiftChangeBetweenNonZeroShiftsMovesThePitchWithoutDry) {
    const std::uint32_t rate = 48000;
    const std::size_t frames = 24000, change = 12000, latency = 512;
    const std::vector<float> tone = test::sine(frames, rate, 440.0);

    auto transpose = PreparedTranspose::prepare(spec_at(rate), true, -5);
    const Stereo out = run(transpose, {tone, tone}, 700, {{change, [](PreparedTranspose& t) { t.set_shift(-12); }}});
    // Both shifts settle at a mix of 1, so the ramp started by set_shift has a step of 0 and the
    // dry share stays 0.
    EXPECT_EQ(transpose.mix(), 1.0);

    auto config = experimental_live::ExperimentalLiveConfig::create(rate, 1024, -5).value();
    // prepare sets this for its left stream too, and equal inputs make the right output a copy of
    // the left.
    config.set_amortize_frame_work(true);
    auto stream = experimental_live::ExperimentalLiveStream::prepare(config).value();
    std::vector<float> wet(frames);
    // The change at 12000 is a multiple of 1000, so it falls exactly on a block start.
    for (std::size_t pos = 0; pos < frames; pos += 1000) {
        if (pos == change) stream.set_configured_shift(-12);
        const std::size_t n = std::min<std::size_t>(1000, frames - pos);
        ASSERT_TRUE(stream.process(std::span(tone).subspan(pos, n), std::span(wet).subspan(pos, n)).has_value());
    }
    for (std::size_t n = 0; n < frames; ++n) ASSERT_EQ(out.left[n], wet[n]) << n;

    const double before = 440.0 * std::exp2(-5.0 / 12.0), after = 220.0;
    EXPECT_NEAR(zero_crossing_hz(out.left, change - 4800, change, rate), before, before * 0.003);
    EXPECT_NEAR(zero_crossing_hz(out.left, change + latency + 256, change + latency + 4800, rate), after,
                after * 0.003);
    const double level = rms(out.left, change - 4800, change);
    // A 220 Hz period is about 218 samples, so 128 frames hold little more than half of one and
    // their RMS varies with phase; hence the loose bound.
    for (std::size_t block = change; block + 128 <= change + 2048; block += 128) {
        EXPECT_GT(rms(out.left, block, block + 128), 0.5 * level) << block;
    }
}

}  // namespace
}  // namespace capo_live
