#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "effects/suite/dsp_v2.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_effects_suite {
namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

TEST(LinearRamp, RetargetNextSnapAndRest) {
    LinearRamp ramp = LinearRamp::at(0.0f);
    ramp.retarget(1.0f, 3);
    EXPECT_EQ(ramp.next(), 1.0f / 3.0f);  // the first next has already moved
    EXPECT_FALSE(ramp.at_rest_at(1.0f));
    ramp.retarget(1.0f, 100);  // same target: the running ramp continues
    EXPECT_EQ(ramp.remaining, 2u);
    ramp.next();
    EXPECT_EQ(bits(ramp.next()), bits(1.0f));
    EXPECT_TRUE(ramp.at_rest_at(1.0f));
    EXPECT_EQ(ramp.step, 0.0f);
    EXPECT_EQ(ramp.next(), 1.0f);

    ramp.retarget(0.25f, 0);  // zero frames jumps
    EXPECT_EQ(ramp.current, 0.25f);
    EXPECT_TRUE(ramp.at_rest_at(0.25f));

    ramp.retarget(-0.0f, 5);
    ramp.snap();
    EXPECT_TRUE(ramp.at_rest_at(0.0f));  // -0.0 compares as 0
}

// For ramps of many lengths and awkward values: bit-equal to the target on
// frame n and not before it moved by one step on the first frame.
TEST(LinearRamp, LandsExactlyOnTheTargetOnFrameN) {
    const float starts[] = {0.0f, 0.1f, -0.7f, 0.33333334f};
    const float targets[] = {1.0f, 0.3f, 1e-7f, -0.123456f};
    const std::uint32_t lengths[] = {1, 2, 7, 882, 960, 1920};
    for (float start : starts)
        for (float target : targets)
            for (std::uint32_t n : lengths) {
                LinearRamp ramp = LinearRamp::at(start);
                ramp.retarget(target, n);
                const float step = (target - start) / static_cast<float>(n);
                const float first = ramp.next();
                if (n > 1) { EXPECT_EQ(bits(first), bits(start + step)); }
                for (std::uint32_t i = 1; i < n; ++i) ramp.next();
                EXPECT_EQ(bits(ramp.current), bits(target)) << start << " " << target << " " << n;
                EXPECT_TRUE(ramp.at_rest_at(target));
            }
}

// Taking many values at once gives those of next() one by one: at rest,
// while gliding, and when the glide lands inside the span.
TEST(LinearRamp, NextIntoEqualsNextOneByOne) {
    const struct {
        std::uint32_t glide;
        std::size_t frames;
    } cases[] = {{0, 32}, {960, 32}, {20, 32}, {32, 32}, {33, 32}, {1, 1}, {5, 0}};
    for (const auto& c : cases) {
        LinearRamp bulk = LinearRamp::at(0.3f), single = LinearRamp::at(0.3f);
        bulk.retarget(-0.7f, c.glide);
        single.retarget(-0.7f, c.glide);
        for (int round = 0; round < 3; ++round) {
            std::vector<float> values(c.frames + 1, 9.0f);
            bulk.next_into(values.data(), c.frames);
            for (std::size_t i = 0; i < c.frames; ++i)
                ASSERT_EQ(bits(values[i]), bits(single.next())) << c.glide << " " << round << " " << i;
            EXPECT_EQ(values[c.frames], 9.0f);
            EXPECT_EQ(bits(bulk.current), bits(single.current));
            EXPECT_EQ(bulk.remaining, single.remaining);
        }
    }
}

// The four-point read against a plain history (newest first, silence
// beyond what was written): while filling, across every position of the
// wrap, after a clear, and with delays clamped at both ends.
TEST(StereoDelayBuffer, InterpolatedReadsFollowTheWrittenHistory) {
    StereoDelayBuffer buffer(50);
    std::vector<float> history;  // newest first
    const float delays[] = {2.0f,  2.5f,  3.25f, 7.75f, 25.0f,
                            46.5f, 47.0f, 1.0f,  60.0f, std::numeric_limits<float>::quiet_NaN()};
    std::uint32_t seed = 3;
    for (int frame = 0; frame < 260; ++frame) {
        if (frame == 130) {
            buffer.clear();
            history.clear();
        }
        seed = seed * 1664525u + 1013904223u;
        const float x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        buffer.write(x, -x);
        history.insert(history.begin(), x);
        for (const float delay : delays) {
            const float d = std::isnan(delay) ? 2.0f : std::clamp(delay, 2.0f, 47.0f);
            const auto k = static_cast<std::size_t>(d);
            const float f = d - static_cast<float>(k);
            const auto at = [&](std::size_t j) { return j <= history.size() ? history[j - 1] : 0.0f; };
            const float ym = at(k - 1), y0 = at(k), y1 = at(k + 1), y2 = at(k + 2);
            const float c3 = -0.5f * ym + 1.5f * y0 - 1.5f * y1 + 0.5f * y2;
            const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c1 = 0.5f * (y1 - ym);
            const float expected = y0 + f * (c1 + f * (c2 + f * c3));
            ASSERT_EQ(bits(buffer.read_left(delay)), bits(expected)) << "frame " << frame << " delay " << delay;
        }
    }
}

// Writing a block leaves the buffer as writing its frames one by one:
// blocks that stop short of the ring's end, end on it, cross it, and span the
// ring more than once, while filling and after.
TEST(StereoDelayBuffer, BlockWritesEqualFrameWrites) {
    StereoDelayBuffer blocks(50), frames(50);
    std::uint32_t seed = 5;
    float value = 0.0f;
    for (const std::size_t count : {0u, 7u, 43u, 1u, 49u, 50u, 3u, 120u, 64u, 2u}) {
        std::vector<float> left(count), right(count);
        for (std::size_t i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            value = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            left[i] = value;
            right[i] = -0.5f * value;
        }
        blocks.write_block(left.data(), right.data(), count);
        for (std::size_t i = 0; i < count; ++i) frames.write(left[i], right[i]);
        ASSERT_EQ(blocks.write_index(), frames.write_index()) << count;
        ASSERT_EQ(blocks.fill(), frames.fill()) << count;
        for (std::size_t i = 0; i < blocks.length(); ++i) {
            ASSERT_EQ(bits(blocks.left()[i]), bits(frames.left()[i])) << count << " at " << i;
            ASSERT_EQ(bits(blocks.right()[i]), bits(frames.right()[i])) << count << " at " << i;
        }
    }
}

// Every count up to a few groups of eight, so that each mix of whole groups
// and tails of 4, 2 and 1 is copied: the samples arrive in order and nothing
// beyond them is touched.
TEST(DspHelpers, CopySamplesCopiesExactlyTheCount) {
    for (std::size_t count = 0; count <= 40; ++count) {
        std::vector<float> from(count), to(count + 3, 7.0f);
        for (std::size_t i = 0; i < count; ++i) from[i] = static_cast<float>(i) + 0.5f;
        copy_samples(from.data(), count, to.data());
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(to[i], from[i]) << count << " at " << i;
        for (std::size_t i = count; i < to.size(); ++i) ASSERT_EQ(to[i], 7.0f) << count << " at " << i;
    }
}

TEST(StereoDelayBuffer, ShortBufferReadsLinearlyWithSilentHistory) {
    StereoDelayBuffer buffer(4);
    buffer.write(1.0f, 1.0f);
    EXPECT_EQ(buffer.read_left(1.0f), 1.0f);
    EXPECT_EQ(buffer.read_left(1.5f), 0.5f);
    EXPECT_EQ(buffer.read_left(2.0f), 0.0f);
    EXPECT_EQ(buffer.read_right(1.0f), 1.0f);
    EXPECT_EQ(StereoDelayBuffer(1).length(), 4u);
}

TEST(StereoDelayBuffer, CubicReadClampsAndNeverReadsUnwrittenHistory) {
    StereoDelayBuffer buffer(10);
    buffer.write(1.0f, -1.0f);
    EXPECT_EQ(buffer.read_left(2.0f), 0.0f);
    EXPECT_EQ(buffer.read_left(1.0f), buffer.read_left(2.0f));  // clamped to 2
    EXPECT_EQ(buffer.read_left(std::numeric_limits<float>::quiet_NaN()), buffer.read_left(2.0f));
    EXPECT_EQ(buffer.read_left(-5.0f), buffer.read_left(2.0f));
    EXPECT_EQ(buffer.read_left(1e30f), buffer.read_left(7.0f));  // clamped to n - 3

    // Memory from before a clear reads as silence.
    for (int i = 0; i < 20; ++i) buffer.write(5.0f, 5.0f);
    EXPECT_EQ(buffer.read_left(3.0f), 5.0f);
    buffer.clear();
    EXPECT_EQ(buffer.fill(), 0u);
    EXPECT_EQ(buffer.read_left(3.0f), 0.0f);
    buffer.write(2.0f, 2.0f);
    buffer.write(3.0f, 3.0f);
    EXPECT_EQ(buffer.read_left(2.0f), 2.0f);
    EXPECT_EQ(buffer.read_left(3.0f), 0.0f);
}

// Catmull-Rom reproduces straight lines: integer ramps read back exactly at
// quarter delays, across the wrap of the circular index.
TEST(StereoDelayBuffer, CubicReadReproducesLines) {
    StereoDelayBuffer buffer(16);
    for (int i = 1; i <= 37; ++i) buffer.write(static_cast<float>(i), static_cast<float>(-3 * i));
    // The newest sample (delay 1) is 37; delay d reads 38 - d.
    for (float whole = 2.0f; whole < 13.0f; whole += 1.0f)
        for (float frac : {0.0f, 0.25f, 0.5f, 0.75f}) {
            const float d = whole + frac;
            EXPECT_EQ(buffer.read_left(d), 38.0f - d) << d;
            EXPECT_EQ(buffer.read_right(d), -3.0f * (38.0f - d)) << d;
        }
}

// Reading ahead gives, for every frame it says can be read ahead, the bits a
// read at that frame gives after the frames before it are written: while the
// buffer fills, across its wrap, after a clear (old memory reads as silence)
// and with delays from below the minimum (and NaN) to beyond the maximum. The
// stretch stops exactly at the first frame whose delay reaches into it.
// Frames that share one whole delay are read as a run straight from the
// ring: delays held over whole stretches and over parts of them, whose runs
// start, end and cross the ring's end anywhere, give the same bits.
TEST(StereoDelayBuffer, ReadingAheadMatchesReadingFrameByFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> pattern;
        std::size_t held;  // frames each delay is held for, its fraction creeping
        bool some_stretches_shortened;
    } cases[] = {
        {{2.0f, 2.75f, 9.5f, 1e9f, 5.25f, nan, 30.0f, 31.9f, 3.0f, 17.1f, 4.5f, 46.9f, 6.0f, 7.01f, 12.5f, 40.0f, -3.0f,
          8.2f},
         1,
         true},
        {{14.0f, 20.25f, 33.5f, 46.0f, 13.5f, 27.0f, 45.5f}, 12, false},
        {{14.0f, 20.25f, 33.5f, 46.0f, 13.5f, 27.0f, 45.5f}, 5, false},
        {{13.0f, 3.5f, 26.25f, 9.0f, 44.75f}, 7, true},
    };
    for (const auto& c : cases) {
        StereoDelayBuffer buffer(50);
        std::uint32_t seed = 7;
        const auto next_sample = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        };
        std::size_t stretches = 0, shortened = 0, at = 0;
        bool cleared = false;
        for (std::size_t frame = 0; frame < 400; ++stretches) {
            if (!cleared && frame >= 200) {
                buffer.clear();
                cleared = true;
            }
            constexpr std::size_t k_frames = 12;
            std::vector<float> delays(k_frames);
            for (float& d : delays) {
                d = c.pattern[(at / c.held) % c.pattern.size()] + 0.03f * static_cast<float>(at % c.held);
                ++at;
            }
            std::vector<std::int32_t> whole(k_frames);
            std::vector<float> fraction(k_frames), ahead(k_frames);
            split_read_delays(delays.data(), buffer.length(), whole.data(), fraction.data(), k_frames);
            const std::size_t count = frames_readable_ahead(whole.data(), k_frames);
            ASSERT_GE(count, 1u);
            for (std::size_t i = 0; i < count; ++i) ASSERT_GE(whole[i], static_cast<std::int32_t>(i + 2));
            if (count < k_frames) {
                ASSERT_LT(whole[count], static_cast<std::int32_t>(count + 2));
                ++shortened;
            }
            read_taps_ahead(buffer.left(), buffer.write_index(), buffer.fill(), whole.data(), fraction.data(),
                            ahead.data(), count);
            for (std::size_t i = 0; i < count; ++i, ++frame) {
                ASSERT_EQ(bits(ahead[i]), bits(buffer.read_left(delays[i])))
                    << "held " << c.held << " frame " << frame << " delay " << delays[i] << " fill " << buffer.fill();
                const float x = next_sample();
                buffer.write(x, -x);
            }
        }
        if (c.some_stretches_shortened)
            EXPECT_GT(shortened, stretches / 4);
        else
            EXPECT_EQ(shortened, 0u);
    }
}

TEST(DspHelpers, DurationAndPhaserCoefficient) {
    EXPECT_EQ(duration_frames(48000, 20.0f), 960u);
    EXPECT_EQ(duration_frames(44100, 0.001f), 1u);
    EXPECT_EQ(duration_frames(44100, 0.0f), 1u);
    EXPECT_EQ(duration_frames(48000, std::numeric_limits<float>::quiet_NaN()), 1u);
    EXPECT_EQ(duration_frames(96000, 1e30f), 4294967295u);
    EXPECT_EQ(duration_frames(44100, 10.0f), 441u);

    EXPECT_EQ(bits(phaser_coefficient(48000, 5.0f)), bits(phaser_coefficient(48000, 10.0f)));
    EXPECT_EQ(bits(phaser_coefficient(48000, 30000.0f)), bits(phaser_coefficient(48000, 21600.0f)));
    EXPECT_NE(bits(phaser_coefficient(48000, 21000.0f)), bits(phaser_coefficient(48000, 21600.0f)));
    EXPECT_LE(phaser_coefficient(48000, 21600.0f), 0.98f);
    EXPECT_GE(phaser_coefficient(48000, 21600.0f), -0.98f);
    EXPECT_EQ(phaser_coefficient(48000, 10.0f), 0.98f);  // (1 - t)/(1 + t) is above 0.98 at 10 Hz
    const double t = std::tan(std::numbers::pi * 1000.0 / 48000.0);
    EXPECT_NEAR(phaser_coefficient(48000, 1000.0f), (1.0 - t) / (1.0 + t), 1e-6);
}

TEST(OnePoleLowpass, CoefficientClampsAndRamps) {
    const float expected = 1.0f - expf(-2.0f * std::numbers::pi_v<float> * 1000.0f / 48000.0f);
    OnePoleLowpass lp(48000, 1000.0f);
    EXPECT_EQ(lp.coefficient().current, expected);
    EXPECT_EQ(one_pole_coefficient(48000, 1.0f), one_pole_coefficient(48000, 10.0f));
    EXPECT_EQ(one_pole_coefficient(48000, 40000.0f), one_pole_coefficient(48000, 21600.0f));

    lp.set_cutoff(48000, 1000.0f, 100);  // same rate and cutoff: nothing
    EXPECT_TRUE(lp.coefficient().at_rest());
    lp.set_cutoff(48000, 2000.0f, 4);
    EXPECT_EQ(lp.coefficient().remaining, 4u);
    EXPECT_EQ(lp.coefficient().target, one_pole_coefficient(48000, 2000.0f));

    // A constant input converges to itself.
    OnePoleLowpass dc(48000, 500.0f);
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i) y = dc.process(0.75f);
    EXPECT_NEAR(y, 0.75f, 1e-6f);
}

// Peaking section of the audio cookbook, designed in double.
BiquadCoefficients peaking(double rate, double f0, double gain_db, double q) {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha / a;
    return {static_cast<float>((1.0 + alpha * a) / a0), static_cast<float>(-2.0 * cw / a0),
            static_cast<float>((1.0 - alpha * a) / a0), static_cast<float>(-2.0 * cw / a0),
            static_cast<float>((1.0 - alpha / a) / a0)};
}

double response_db(const BiquadCoefficients& c, double rate, double f) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h =
        (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) / (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// Amplitude of a steady sine of a known period, by projection on sine and
// cosine over whole periods.
double measured_gain_db(SmoothedBiquad& filter, double rate, double f, int period_frames) {
    const int settle = static_cast<int>(rate);
    const int measure = period_frames * 200;
    double s = 0.0, c = 0.0;
    for (int n = 0; n < settle + measure; ++n) {
        const double phase = 2.0 * std::numbers::pi * f * n / rate;
        const float y = filter.process(static_cast<float>(0.5 * std::sin(phase)));
        if (n >= settle) {
            s += y * std::sin(phase);
            c += y * std::cos(phase);
        }
    }
    const double amplitude = 2.0 * std::hypot(s, c) / measure;
    return 20.0 * std::log10(amplitude / 0.5);
}

TEST(SmoothedBiquad, SteadySineGainMatchesTheTransferFunction) {
    const double rate = 48000.0;
    struct Case {
        double f;
        int period;
    };
    const Case cases[] = {{1000.0, 48}, {3000.0, 16}, {250.0, 192}, {12000.0, 4}};
    const BiquadCoefficients c = peaking(rate, 1000.0, 9.0, 1.4);
    for (const Case& k : cases) {
        SmoothedBiquad filter(c);
        EXPECT_NEAR(measured_gain_db(filter, rate, k.f, k.period), response_db(c, rate, k.f), 0.001) << k.f;
    }
}

TEST(SmoothedBiquad, RampsToNewCoefficientsAndResets) {
    SmoothedBiquad filter;  // identity
    for (float x : {0.5f, -0.25f, 1.0f}) EXPECT_EQ(filter.process(x), x);
    const BiquadCoefficients c = peaking(48000.0, 2000.0, -6.0, 0.7);
    filter.set_coefficients(c, 10);
    EXPECT_FALSE(filter.ramps_at_rest());
    for (int i = 0; i < 10; ++i) filter.process(0.1f);
    EXPECT_TRUE(filter.ramps_at_rest());
    EXPECT_EQ(filter.current(), c);

    // After reset the filter behaves like a fresh one with the same targets.
    filter.set_coefficients(peaking(48000.0, 500.0, 3.0, 2.0), 50);
    for (int i = 0; i < 7; ++i) filter.process(0.3f);
    filter.reset();
    SmoothedBiquad fresh(peaking(48000.0, 500.0, 3.0, 2.0));
    for (int i = 0; i < 100; ++i) {
        const float x = std::sin(0.01f * i);
        EXPECT_EQ(bits(filter.process(x)), bits(fresh.process(x)));
    }
}

TEST(DspPrimitives, ProcessingDoesNotAllocate) {
    StereoDelayBuffer buffer(2000);
    SmoothedBiquad filter(peaking(48000.0, 1000.0, 6.0, 1.0));
    OnePoleLowpass lp(48000, 3000.0f);
    LinearRamp ramp;
    platform::testing::AllocationGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        buffer.write(0.1f * static_cast<float>(i % 7), 0.0f);
        acc += buffer.read_left(100.5f) + filter.process(acc * 1e-3f) + lp.process(0.2f);
        ramp.retarget(static_cast<float>(i % 3), 16);
        acc += ramp.next();
        lp.set_cutoff(48000, 1000.0f + static_cast<float>(i), 32);
    }
    buffer.clear();
    EXPECT_TRUE(std::isfinite(acc));
}

}  // namespace
}  // namespace orvel_full_effects_suite
