/*
 * Runs PreparedTranspose on synthetic tones and checks three things: the exact frame on which each
 * state change happens, bit equality wherever the output should be the delayed input or match
 * another run, and pitch and level where the signal is transposed. Setter calls are placed on
 * exact frames by run, which cuts its blocks there, so expected frame numbers can be worked out by
 * hand. Pitch measurements drop the first quarter second, or the time up to the end of a shift
 * change, so that only the settled tone counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "pitch/transpose/prepared_transpose.hpp"
#include "pitch/transpose/tests/transpose_test_support.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_transpose {
namespace {

// At this rate and quality 0 the frame N is 1024 and the ramp R is 960 frames. The frame numbers
// written out in the tests below rest on these two values.
constexpr std::uint32_t k_rate = 48000;

TransposeSpec spec_at(std::uint32_t rate, std::uint8_t quality) { return *TransposeSpec::create(rate, 4096, quality); }

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// A setter call applied just before the frame it names.
struct Change {
    std::size_t frame;
    std::function<void(PreparedTranspose&)> apply;
};

// Runs the whole signal in blocks of `block` frames, cutting blocks at the
// change frames so that every change lands before the same frame.
Stereo run(PreparedTranspose& t, Stereo signal, std::size_t block, const std::vector<Change>& changes = {}) {
    std::size_t at = 0;
    std::size_t next_change = 0;
    const std::size_t frames = signal.left.size();
    while (at < frames) {
        while (next_change < changes.size() && changes[next_change].frame == at) changes[next_change++].apply(t);
        std::size_t end = std::min(frames, at + block);
        // With blocks of 333 and a change at 1000, the blocks end at 333, 666, 999, 1000 and 1333:
        // the block is cut short and the next starts at the change.
        if (next_change < changes.size()) end = std::min(end, changes[next_change].frame);
        const std::size_t n = end - at;
        EXPECT_TRUE(t.process_planar_in_place({signal.left.data() + at, n}, {signal.right.data() + at, n}));
        at = end;
    }
    return signal;
}

Stereo tone(double hz, std::size_t frames) {
    // The right tone is 1 % higher, 444.4 Hz beside 440, so swapped or mixed channels do not
    // compare equal.
    return {test::sine(hz, 0.5, k_rate, frames), test::sine(hz * 1.01, 0.5, k_rate, frames)};
}

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN equal itself.
bool bit_equal(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Returns the size of a when all samples match, which is what the callers expect; on a failure the
// result is the first differing frame. b must be at least as long as a.
std::size_t first_difference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!bit_equal(a[i], b[i])) return i;
    }
    return a.size();
}

TEST(OrvelTranspose, TrySetShiftAcceptsTheLiveRangeOnly) {
    auto t = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
    // 1 and -13 lie just outside the live range; 127 and -128 are the ends of the type.
    for (Shift s : {Shift{1}, Shift{127}, Shift{-13}, Shift{-128}}) {
        auto refused = t.try_set_shift(s);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), (TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, s}));
        EXPECT_EQ(t.requested_shift(), -5);
        EXPECT_EQ(t.engine_change(), EngineChangeState{});
    }
    for (int s = -12; s <= 0; ++s) {
        // A new transposer for each shift, because an accepted shift arms a change and the next
        // one would then start from Armed. Only -5 equals the active shift and stays Idle.
        auto fresh = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
        ASSERT_TRUE(fresh.try_set_shift(static_cast<Shift>(s)).has_value()) << s;
        EXPECT_EQ(fresh.requested_shift(), s);
        EXPECT_EQ(fresh.engine_change().state, s == -5 ? EngineChange::Idle : EngineChange::Armed);
    }
}

TEST(OrvelTranspose, DryPathsAreTheInputDelayedByTheFrameLengthBitForBit) {
    struct Case {
        bool enabled;
        Shift shift;
        std::uint8_t quality;
    };
    // In each case settled_mix is 0, either because the shift is 0 or because the switch is off.
    // The engines still run, but their output is dropped. Shift 100 is outside the live range and
    // can be given here because prepare does not validate it.
    for (const Case& c : {Case{true, 0, 0}, Case{false, -5, 0}, Case{false, -12, 1}, Case{false, 100, 0}}) {
        const TransposeSpec spec = spec_at(k_rate, c.quality);
        auto t = PreparedTranspose::prepare(spec, c.enabled, c.shift);
        const Stereo in = tone(440.0, 12000);
        const Stereo out = run(t, in, 512);
        const std::size_t n = spec.analysis_frames();
        for (std::size_t i = 0; i < in.left.size(); ++i) {
            // The first n frames are the zeros the delay was made with.
            ASSERT_TRUE(bit_equal(out.left[i], i < n ? 0.0f : in.left[i - n])) << i;
            ASSERT_TRUE(bit_equal(out.right[i], i < n ? 0.0f : in.right[i - n])) << i;
        }
    }
}

struct Measured {
    double hz;
    double level_db;
};

Measured measure_after_quarter_second(Shift shift, std::uint8_t quality = 0) {
    auto t = PreparedTranspose::prepare(spec_at(k_rate, quality), true, shift);
    const Stereo out = run(t, tone(440.0, k_rate), 4096);
    // Skips 12000 frames, well past the 1024 or 2048 frames of latency and the start of the tone,
    // and leaves 36000 to measure.
    const std::span<const float> tail(out.left.data() + k_rate / 4, out.left.size() - k_rate / 4);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so an unchanged level
    // reads as 0 dB.
    return {test::zero_crossing_frequency(tail, k_rate), 20.0 * std::log10(test::rms(tail) / (0.5 / std::sqrt(2.0)))};
}

TEST(OrvelTranspose, LowersASineToTheShiftedPitch) {
    struct Case {
        Shift shift;
        double hz;
    };
    // The targets are 440 x 2^(shift / 12): -12 halves it to 220, and -5 gives 329.63.
    const Case cases[] = {{-12, 220.0}, {-5, 329.63}, {-1, 415.30}};
    for (const Case& c : cases) {
        for (std::uint8_t quality : {std::uint8_t{0}, std::uint8_t{1}}) {
            const Measured m = measure_after_quarter_second(c.shift, quality);
            EXPECT_NEAR(test::cents(m.hz, c.hz), 0.0, 1.0) << int(c.shift) << ": " << m.hz << " Hz";
            EXPECT_NEAR(m.level_db, 0.0, 1.0) << int(c.shift);
        }
    }
}

// A steady sine keeps its level whatever its note, shift and rate: each
// peak moves with its bins' phases in step, so no two bins of one partial
// cancel where they meet. Pitch within a cent, down to tones that land
// within a bin of 0 Hz.
TEST(OrvelTranspose, LevelAndPitchHoldAcrossNotesShiftsAndRates) {
    std::vector<double> tones = {80.0, 330.0, 440.0, 880.0, 1500.0};
    // Adds 17 tones spaced by a factor of 1.18, so they fall at varied places between the bin
    // centres and not only on familiar notes. The lowest tone, 80 Hz, goes to 40 Hz an octave
    // down, which is less than one bin of 44100 / 1024 = 43 Hz.
    for (double hz = 92.0; hz < 1500.0; hz *= 1.18) tones.push_back(hz);
    struct Setting {
        std::uint32_t rate;
        std::uint8_t quality;
        std::vector<Shift> shifts;
    };
    const Setting settings[] = {{44100, 0, {-1, -5, -12}}, {48000, 0, {-1, -5, -12}}, {88200, 0, {-1, -5, -12}},
                                {96000, 0, {-1, -5, -12}}, {44100, 1, {-12}},         {96000, 1, {-12}}};
    for (const Setting& setting : settings) {
        const std::uint32_t rate = setting.rate;
        const TransposeSpec spec = spec_at(rate, setting.quality);
        for (const Shift shift : setting.shifts) {
            for (const double hz : tones) {
                SCOPED_TRACE(::testing::Message() << hz << " Hz, shift " << int(shift) << " at " << rate << ", quality "
                                                  << int(setting.quality));
                auto t = PreparedTranspose::prepare(spec, true, shift);
                // Three quarters of a second: the first quarter is dropped below and half a second
                // is measured, 24000 frames at 48 kHz.
                const std::size_t frames = rate * 3 / 4;
                std::vector<float> left = test::sine(hz, 0.5, rate, frames);
                std::vector<float> right = left;
                for (std::size_t at = 0; at < frames; at += 4096) {
                    const std::size_t n = std::min<std::size_t>(4096, frames - at);
                    ASSERT_TRUE(t.process_planar_in_place({left.data() + at, n}, {right.data() + at, n}));
                }
                const std::span<const float> tail(left.data() + rate / 4, frames - rate / 4);
                const double expected = hz * std::exp2(static_cast<double>(shift) / 12.0);
                const double level_db = 20.0 * std::log10(test::rms(tail) / (0.5 / std::sqrt(2.0)));
                EXPECT_NEAR(level_db, 0.0, 1.0);
                EXPECT_NEAR(test::cents(test::zero_crossing_frequency(tail, rate), expected), 0.0, 1.0);
                // Both channels had the same input but went through separate vocoders, so their
                // last samples must agree to the bit.
                EXPECT_TRUE(bit_equal(left[frames - 1], right[frames - 1]));
            }
        }
    }
}

// Two tones a twelfth apart (f and 3f, 0.25 each) through a transposer at
// `shift`: each partial's pitch error in cents and its level in dB, 0 for
// the input's level.
struct TwoTones {
    double cents[2];
    double level_db[2];
};

TwoTones two_tones_a_twelfth_apart(std::uint32_t rate, std::uint8_t quality, Shift shift, double f) {
    auto t = PreparedTranspose::prepare(spec_at(rate, quality), true, shift);
    const std::size_t frames = rate * 3 / 4;
    std::vector<float> left = test::sine(f, 0.25, rate, frames);
    const std::vector<float> upper = test::sine(3.0 * f, 0.25, rate, frames);
    // The two amplitudes of 0.25 add up to at most 0.5, so the sum stays within full scale.
    for (std::size_t i = 0; i < frames; ++i) left[i] += upper[i];
    std::vector<float> right = left;
    for (std::size_t at = 0; at < frames; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        EXPECT_TRUE(t.process_planar_in_place({left.data() + at, n}, {right.data() + at, n}));
    }
    const std::span<const float> tail(left.data() + rate / 4, frames - rate / 4);
    TwoTones out{};
    for (int p = 0; p < 2; ++p) {
        // For 220 Hz an octave down the two targets are 110 and 330 Hz.
        const double want = (p == 0 ? f : 3.0 * f) * std::exp2(static_cast<double>(shift) / 12.0);
        // The partials are about 1902 cents apart, so a search of 250 cents to either side cannot
        // find the other one.
        const test::Partial got = test::strongest_partial_near(tail, rate, want, 250.0);
        out.cents[p] = test::cents(got.hz, want);
        // Each partial went in at 0.25, so that amplitude is 0 dB.
        out.level_db[p] = 20.0 * std::log10(got.amplitude / 0.25);
    }
    return out;
}

// Bins between two peaks go between the moved peaks; none lands on the
// other tone's moved peak with its own peak's frequency. A twelfth apart,
// an octave down, the edge of one tone's region used to land right on the
// other's moved peak (220 + 660 Hz: +2.6 and -9.7 cents, 110 + 330 Hz at
// the larger frame: +57 cents). Where the frame resolves the two tones
// well (2 f above about 390 Hz in the smaller frame, 220 Hz in the larger)
// both stay within a cent and near their level.
TEST(OrvelTranspose, TwoTonesATwelfthApartKeepTheirPitches) {
    struct Case {
        std::uint8_t quality;
        std::vector<double> tones;
    };
    // The lowest tone of each row sits at the limit given above: 2 x 196 = 392 Hz for the smaller
    // frame and 2 x 110 = 220 Hz for the larger.
    const Case cases[] = {{0, {196.0, 220.0, 329.63}}, {1, {110.0, 146.83, 220.0, 329.63}}};
    for (const Case& c : cases) {
        for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
            for (const Shift shift : {Shift{-12}, Shift{-7}, Shift{-5}}) {
                for (const double f : c.tones) {
                    SCOPED_TRACE(::testing::Message() << f << " + " << 3.0 * f << " Hz, shift " << int(shift) << " at "
                                                      << rate << ", quality " << int(c.quality));
                    const TwoTones got = two_tones_a_twelfth_apart(rate, c.quality, shift, f);
                    for (int p = 0; p < 2; ++p) {
                        EXPECT_NEAR(got.cents[p], 0.0, 1.0) << "partial " << p;
                        // The level bounds are wider than for a single sine, from -6 to 3 dB,
                        // while the pitch must still hold within one cent.
                        EXPECT_GT(got.level_db[p], -6.0) << "partial " << p;
                        EXPECT_LT(got.level_db[p], 3.0) << "partial " << p;
                    }
                }
            }
        }
    }
}

TEST(OrvelTranspose, EngineChangeArmsWaitsCrossfadesAndSettles) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    auto t = PreparedTranspose::prepare(spec, true, -5);
    // 48000 x 20 / 1000.
    ASSERT_EQ(t.ramp_frames(), 960u);
    Stereo signal = tone(440.0, 3 * k_rate);
    // Only the state machine is looked at here, so a constant input will do.
    auto step = [&](std::size_t frames) {
        std::vector<float> l(frames, 0.1f), r(frames, 0.1f);
        ASSERT_TRUE(t.process_planar_in_place(l, r).has_value());
    };
    step(4000);
    t.set_shift(-7);
    // The length is still 0 because it is set when the fade starts, not when the change is armed.
    EXPECT_EQ(t.engine_change(), (EngineChangeState{EngineChange::Armed, -7, 1024, 0, 0, false, 0}));
    // 1023 frames bring the wait from 1024 down to 1, which is still Armed. The next frame
    // switches the state without blending, so the position is 0.
    step(1023);
    EXPECT_EQ(t.engine_change().state, EngineChange::Armed);
    step(1);
    EXPECT_EQ(t.engine_change().state, EngineChange::Crossfading);
    EXPECT_EQ(t.engine_change().position, 0u);
    EXPECT_EQ(t.engine_change().length, 960u);
    // One frame short of the fade's end the old shift must still be the active one; it changes on
    // the 960th frame together with the return to Idle.
    step(959);
    EXPECT_EQ(t.engine_change().state, EngineChange::Crossfading);
    EXPECT_EQ(t.active_shift(), -5);
    step(1);
    EXPECT_EQ(t.engine_change().state, EngineChange::Idle);
    EXPECT_EQ(t.active_shift(), -7);

    // The tone after the change is at the new pitch.
    auto u = PreparedTranspose::prepare(spec, true, -5);
    const Stereo out = run(u, signal, 4096, {{4000, [](PreparedTranspose& p) { p.set_shift(-7); }}});
    // 1984 is the wait of 1024 plus the fade of 960. A further quarter second lets the tone settle
    // before one second of it is measured against 440 x 2^(-7 / 12) = 293.66 Hz.
    const std::span<const float> tail(out.left.data() + 4000 + 1984 + k_rate / 4, k_rate);
    EXPECT_NEAR(test::cents(test::zero_crossing_frequency(tail, k_rate), 293.66), 0.0, 2.0);
}

TEST(OrvelTranspose, ChangesDuringAChangeQueueCancelOrReArm) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    std::vector<float> l(1500, 0.1f), r(1500, 0.1f);
    auto into_crossfade = [&](PreparedTranspose& t) {
        t.set_shift(-7);
        // Exactly N frames use up the wait and leave the fade at position 0, so the 960 frames
        // processed later end on its last frame. The buffers are overwritten and used again, which
        // is fine as only the state is checked.
        ASSERT_TRUE(t.process_planar_in_place({l.data(), 1024}, {r.data(), 1024}).has_value());
        ASSERT_EQ(t.engine_change().state, EngineChange::Crossfading);
    };
    {  // Queued during the crossfade, re-armed with a wait of N when it ends.
        auto t = PreparedTranspose::prepare(spec, true, -5);
        into_crossfade(t);
        t.set_shift(-9);
        EXPECT_TRUE(t.engine_change().queued);
        EXPECT_EQ(t.engine_change().queued_shift, -9);
        ASSERT_TRUE(t.process_planar_in_place({l.data(), 960}, {r.data(), 960}).has_value());
        EXPECT_EQ(t.active_shift(), -7);
        EXPECT_EQ(t.engine_change().state, EngineChange::Armed);
        EXPECT_EQ(t.engine_change().pending_shift, -9);
        // The queued shift is armed on the fade's last frame, after that frame's step, so the full
        // wait is still ahead.
        EXPECT_EQ(t.engine_change().wait_frames, 1024u);
        EXPECT_FALSE(t.engine_change().queued);
    }
    {  // Asking for the shift being faded to clears the queue.
        auto t = PreparedTranspose::prepare(spec, true, -5);
        into_crossfade(t);
        t.set_shift(-9);
        t.set_shift(-7);
        EXPECT_FALSE(t.engine_change().queued);
        ASSERT_TRUE(t.process_planar_in_place({l.data(), 960}, {r.data(), 960}).has_value());
        EXPECT_EQ(t.engine_change().state, EngineChange::Idle);
        EXPECT_EQ(t.active_shift(), -7);
    }
    {  // The active shift while armed cancels; the pending one changes nothing.
        auto t = PreparedTranspose::prepare(spec, true, -5);
        t.set_shift(-7);
        ASSERT_TRUE(t.process_planar_in_place({l.data(), 100}, {r.data(), 100}).has_value());
        t.set_shift(-7);
        // 1024 - 100 = 924: asking again for the pending shift must not start the wait over, or
        // repeated calls could put the change off without end.
        EXPECT_EQ(t.engine_change().wait_frames, 924u);
        // The active engine never stopped, so a change that is only armed can be dropped at once,
        // without a fade.
        t.set_shift(-5);
        EXPECT_EQ(t.engine_change().state, EngineChange::Idle);
        EXPECT_EQ(t.active_shift(), -5);
        EXPECT_EQ(t.requested_shift(), -5);
    }
}

TEST(OrvelTranspose, FromNoShiftStaysDryUntilTheCrossfadeEndsThenRampsToWet) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    const Stereo in = tone(440.0, 8000);
    auto t = PreparedTranspose::prepare(spec, true, 0);
    const Stereo out = run(t, in, 333, {{1000, [](PreparedTranspose& p) { p.set_shift(-5); }}});
    // The crossfade ends on frame 1000 + 1024 + 959; the wet ramp takes its
    // first step on that same frame.
    const std::size_t crossfade_end = 1000 + 1024 + 959;
    // Both engines run through the wait and the fade, yet the mix share is exactly 0 until the
    // fade ends, so the output stays the delayed input to the bit.
    for (std::size_t i = 1024; i < crossfade_end; ++i) ASSERT_TRUE(bit_equal(out.left[i], in.left[i - 1024])) << i;
    EXPECT_FALSE(bit_equal(out.left[crossfade_end], in.left[crossfade_end - 1024]));
    // The ramp ends at frame 2983 + 959 = 3942, well inside the 8000 frames.
    EXPECT_EQ(t.mix(), 1.0f);
    EXPECT_EQ(t.active_shift(), -5);

    // The wet ramp starts when the crossfade ends and reaches 1 after 960 frames.
    auto ramp = PreparedTranspose::prepare(spec, true, 0);
    // Stops just before the fade's last frame, frame 2983, so the next single frame shows the
    // ramp's first step alone.
    run(ramp, Stereo{std::vector<float>(crossfade_end, 0.1f), std::vector<float>(crossfade_end, 0.1f)}, 4096,
        {{1000, [](PreparedTranspose& p) { p.set_shift(-5); }}});
    EXPECT_EQ(ramp.mix_target(), 0.0f);
    EXPECT_EQ(ramp.mix(), 0.0f);
    // 1 + 958 frames make 959 of the 960 steps, one short of the end; the last single frame must
    // then give exactly 1, not a sum close to it.
    std::vector<float> l(958, 0.1f), r(958, 0.1f);
    ASSERT_TRUE(ramp.process_planar_in_place({l.data(), 1}, {r.data(), 1}).has_value());
    EXPECT_EQ(ramp.mix_target(), 1.0f);
    EXPECT_EQ(ramp.mix(), 1.0f / 960.0f);
    ASSERT_TRUE(ramp.process_planar_in_place(l, r).has_value());
    EXPECT_LT(ramp.mix(), 1.0f);
    ASSERT_TRUE(ramp.process_planar_in_place({l.data(), 1}, {r.data(), 1}).has_value());
    EXPECT_EQ(ramp.mix(), 1.0f);
}

TEST(OrvelTranspose, DisablingEndsExactlyOnDryAfterTheRamp) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    const Stereo in = tone(440.0, 8000);
    auto t = PreparedTranspose::prepare(spec, true, -5);
    const Stereo out = run(t, in, 256, {{3000, [](PreparedTranspose& p) { p.set_enabled(false); }}});
    // The ramp covers frames 3000 to 3959. Frame 3958 is its 959th step and still holds a little
    // wet signal; from 3959 on the share is exactly 0 and the output is the delayed input.
    EXPECT_FALSE(bit_equal(out.left[3000 + 958], in.left[3000 + 958 - 1024]));
    for (std::size_t i = 3000 + 959; i < in.left.size(); ++i) {
        ASSERT_TRUE(bit_equal(out.left[i], in.left[i - 1024])) << i;
        ASSERT_TRUE(bit_equal(out.right[i], in.right[i - 1024])) << i;
    }
    EXPECT_EQ(t.mix(), 0.0f);
}

TEST(OrvelTranspose, BlockSizesAndTheCacheDoNotChangeTheOutput) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    const Stereo in = tone(440.0, 20000);
    // The list takes the machine through its paths. The fade to -7 runs over frames 2524 to 3483,
    // so the call at 2900 is queued. The switch comes back on at 9500, midway through the ramp
    // begun at 9000, and has to reverse it. The shift to 0 ends in a ramp to dry, and the one to
    // -12 in a ramp back to wet that finishes before frame 20000.
    const std::vector<Change> changes = {
        {1500, [](PreparedTranspose& p) { p.set_shift(-7); }},
        {2900, [](PreparedTranspose& p) { p.set_shift(-9); }},  // queued in the crossfade
        {9000, [](PreparedTranspose& p) { p.set_enabled(false); }},
        {9500, [](PreparedTranspose& p) { p.apply_parameters(true, 0); }},
        {15000, [](PreparedTranspose& p) { p.set_shift(-12); }},
    };
    auto reference = PreparedTranspose::prepare(spec, true, -5);
    // run cuts blocks at the changes, so a block of 4096 is only the upper limit here too.
    const Stereo want = run(reference, in, 4096, changes);
    for (std::size_t block : {1u, 7u, 256u}) {
        auto t = PreparedTranspose::prepare(spec, true, -5);
        const Stereo got = run(t, in, block, changes);
        EXPECT_EQ(first_difference(got.left, want.left), in.left.size()) << block;
        EXPECT_EQ(first_difference(got.right, want.right), in.right.size()) << block;
    }
    auto bypassed = PreparedTranspose::prepare(spec, true, -5);
    // The cache is used only while both engines run, which the shift changes in the list bring
    // about. Without it each engine computes its own spectra, and the result must match to the
    // bit.
    bypassed.bypass_spectrum_cache_for_tests(true);
    const Stereo got = run(bypassed, in, 4096, changes);
    EXPECT_EQ(first_difference(got.left, want.left), in.left.size());
    EXPECT_EQ(first_difference(got.right, want.right), in.right.size());
}

TEST(OrvelTranspose, ResetEqualsAFreshPrepareAtTheRequestedShift) {
    const TransposeSpec spec = spec_at(k_rate, 0);
    const Stereo in = tone(440.0, 6000);
    auto used = PreparedTranspose::prepare(spec, true, -5);
    Stereo junk = tone(300.0, 2500);
    junk.left[7] = std::numeric_limits<float>::infinity();
    // The fade to -3 ends on frame 100 + 1024 + 959 = 2083, before the 2500 frames are over. The
    // two engines have therefore swapped roles by the time reset is called, and the infinity has
    // left a count to clear.
    run(used, junk, 512, {{100, [](PreparedTranspose& p) { p.set_shift(-3); }}});
    used.reset();
    EXPECT_EQ(used.nonfinite_counts(), NonFiniteCounts{});
    EXPECT_EQ(used.active_shift(), -3);
    EXPECT_EQ(used.engine_change(), EngineChangeState{});
    // Prepared at -3, the last shift asked for, not at the -5 the used one was made with.
    auto fresh = PreparedTranspose::prepare(spec, true, -3);
    const Stereo a = run(used, in, 512);
    const Stereo b = run(fresh, in, 512);
    EXPECT_EQ(first_difference(a.left, b.left), in.left.size());
    EXPECT_EQ(first_difference(a.right, b.right), in.right.size());
}

TEST(OrvelTranspose, NonFiniteInputsBecomeZeroAndAreCounted) {
    auto t = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
    Stereo in = tone(440.0, 6000);
    in.left[10] = std::numeric_limits<float>::quiet_NaN();
    in.right[20] = std::numeric_limits<float>::infinity();
    in.right[21] = -std::numeric_limits<float>::infinity();
    const Stereo out = run(t, in, 4096);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        // A NaN that reached a vocoder could spread over whole frames of output, so every sample
        // is checked and not only those near the bad input.
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
    // One bad sample on the left, two on the right, and none on either output.
    EXPECT_EQ(t.nonfinite_counts(), (NonFiniteCounts{1, 2, 0, 0}));
}

TEST(OrvelTranspose, RefusesBadBlocksWithoutTouchingAnything) {
    auto t = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
    std::vector<float> left(4097, 0.25f), right(4097, 0.5f);
    auto mismatch = t.process_planar_in_place({left.data(), 256}, {right.data(), 255});
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), TransposeProcessError::channel_length_mismatch(256, 255));
    auto too_large = t.process_planar_in_place(left, right);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), TransposeProcessError::input_block_too_large(4097, 4096));
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.25f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.5f; }));
    ASSERT_TRUE(t.process_planar_in_place({}, {}).has_value());
    // Nothing moved: the same as a fresh transposer.
    auto fresh = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
    // Comparing later output finds changes the spans cannot show, such as a delay index or an
    // engine moved on by a refused or empty block.
    const Stereo in = tone(440.0, 3000);
    const Stereo a = run(t, in, 1000);
    const Stereo b = run(fresh, in, 1000);
    EXPECT_EQ(first_difference(a.left, b.left), in.left.size());
}

TEST(OrvelTranspose, SettersResetAndProcessNeverAllocate) {
    auto t = PreparedTranspose::prepare(spec_at(k_rate, 0), true, -5);
    std::vector<float> left(4096, 0.25f), right(4096, std::numeric_limits<float>::quiet_NaN());
    // Comes after prepare and the vectors, which may allocate; everything from here to the end of
    // the test is covered.
    platform::testing::AllocationGuard guard;
    ASSERT_TRUE(t.process_planar_in_place(left, right).has_value());
    t.set_shift(-7);
    ASSERT_TRUE(t.try_set_shift(-8).has_value());
    ASSERT_FALSE(t.try_set_shift(3).has_value());
    t.set_enabled(false);
    t.apply_parameters(true, -2);
    // The last request, -2, was armed just before. Its wait and fade take 1984 frames, so this
    // block of 4096 covers the arming, the whole crossfade and its end.
    ASSERT_TRUE(t.process_planar_in_place(left, right).has_value());
    ASSERT_TRUE(t.process_planar_in_place(left, right).has_value());
    ASSERT_FALSE(t.process_planar_in_place({left.data(), 2}, {right.data(), 1}).has_value());
    t.reset();
    ASSERT_TRUE(t.process_planar_in_place(left, right).has_value());
}

}  // namespace
}  // namespace orvel_transpose
