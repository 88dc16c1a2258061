/*
 * Pins down how the transposer behaves as seen by its caller: which settings and blocks it
 * accepts, how it reports errors, its latency, its wet and dry mixing, its stereo handling and its
 * reset. Many tests prepare two or more transposers from the same spec, send input through them in
 * blocks with parameter changes at chosen frames, and compare the outputs bit for bit. An output
 * depends on everything processed before it, so two transposers are comparable only when they have
 * had the same history. The two input builders and the change list in the middle of the file are
 * shared by the block-size, swap and reset tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_live/tests/transpose_test_support.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace capo_live {
namespace {

using test::Change;
using test::difference_db;
using test::first_difference;
using test::run;
using test::spec_at;
using test::Stereo;

// The row with rate 32000 and block 0 breaks both rules and must report the rate, which fixes the
// order of the two checks. The block rule is 1 to 4096 frames: the rows sit on both limits and on
// the first value outside each.
TEST(TransposeSpec, ChecksRateThenMaximumBlock) {
    using K = TransposePrepareError::Kind;
    // Accepted rows leave kind and value at their defaults and refused rows leave latency at 0,
    // because the loop reads only the fields that belong to the row's outcome.
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
        std::uint8_t quality;
        bool ok;
        K kind;
        std::uint64_t value;
        std::uint64_t latency;
    };
    // The latency doubles with the higher rates: 512 frames at 44100 and 48000 Hz, 1024 at 88200
    // and 96000 Hz. The quality 7 row shows that the number is carried through and leaves the
    // latency at 1024.
    const Case cases[] = {
        {48000, 4096, 0, true, {}, 0, 512},
        {44100, 1, 0, true, {}, 0, 512},
        {88200, 4096, 0, true, {}, 0, 1024},
        {96000, 1, 7, true, {}, 0, 1024},
        {32000, 0, 0, false, K::UnsupportedSampleRate, 32000, 0},
        {48001, 512, 0, false, K::UnsupportedSampleRate, 48001, 0},
        {44100, 0, 0, false, K::UnsupportedMaximumBlockFrames, 0, 0},
        {44100, 4097, 0, false, K::UnsupportedMaximumBlockFrames, 4097, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << ", " << c.block);
        auto spec = TransposeSpec::create(c.rate, c.block, c.quality);
        // This has to be an ASSERT: the lines below read either the error or the value, and
        // reading the one that is not held is undefined.
        ASSERT_EQ(spec.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(spec.error(), (TransposePrepareError{c.kind, c.value}));
            continue;
        }
        EXPECT_EQ(spec->sample_rate_hz(), c.rate);
        EXPECT_EQ(spec->max_block_frames(), c.block);
        EXPECT_EQ(spec->quality(), c.quality);
        EXPECT_EQ(spec->latency_frames(), c.latency);
        EXPECT_EQ(spec->live_config().sample_rate_hz(), c.rate);
        // The live configuration has a block limit of its own, 1024 frames, whether the spec was
        // created for blocks of 1 or of 4096.
        EXPECT_EQ(spec->live_config().max_block_frames(), 1024u);
        // The spec carries no shift, so its live configuration holds 0; the shift is first given
        // to prepare, as in the last check with -3, and does not alter the latency.
        EXPECT_EQ(spec->live_config().shift(), 0);
        EXPECT_TRUE(spec->live_config().amortize_frame_work());
        EXPECT_EQ(PreparedTranspose::prepare(*spec, true, -3).latency_frames(), c.latency);
    }
}

// The texts are compared whole, so a change in spacing, field order or punctuation fails here.
// Errors with a single number print it in parentheses, and the process errors print named fields
// in braces.
TEST(TransposeErrors, TextForms) {
    using P = TransposePrepareError::Kind;
    EXPECT_EQ(to_string(TransposeSpec::create(32000, 0, 0).error()), "UnsupportedSampleRate(32000)");
    EXPECT_EQ(to_string(TransposeSpec::create(44100, 4097, 0).error()), "UnsupportedMaximumBlockFrames(4097)");
    EXPECT_EQ(to_string(TransposePrepareError{P::UnsupportedMaximumBlockFrames, 0}),
              "UnsupportedMaximumBlockFrames(0)");
    EXPECT_EQ(to_string(TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, -13}),
              "ShiftOutsideRange(-13)");
    EXPECT_EQ(to_string(TransposeProcessError::channel_length_mismatch(100, 99)),
              "ChannelLengthMismatch { left_frames: 100, right_frames: 99 }");
    EXPECT_EQ(to_string(TransposeProcessError::input_block_too_large(4097, 4096)),
              "InputBlockTooLarge { input_frames: 4097, maximum_block_frames: 4096 }");
}

// Whenever no wet share is due, the output is the input delayed by exactly
// the latency, bit for bit, on each side.
TEST(PreparedTranspose, DrySettingsGiveTheInputDelayedByTheLatency) {
    struct Case {
        std::uint32_t rate;
        bool enabled;
        Shift shift;
    };
    // Two different settings call for no wet share: switched on with a shift of 0, and switched
    // off with a shift of -12 or -5 still set. The latency applies to both, so switching never
    // moves the dry signal in time.
    const Case cases[] = {
        {44100, true, 0}, {48000, true, 0}, {88200, true, 0}, {96000, true, 0}, {48000, false, -12}, {96000, false, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " enabled " << c.enabled << " shift " << int(c.shift));
        auto transpose = PreparedTranspose::prepare(spec_at(c.rate), c.enabled, c.shift);
        const std::size_t latency = transpose.latency_frames();
        EXPECT_EQ(latency, c.rate <= 48000 ? 512u : 1024u);
        // Three latencies and 77 frames make 1613 frames at 48 kHz, which is no multiple of the
        // 300-frame blocks. The delay therefore has to hold across block edges that do not line up
        // with it.
        const Stereo input = test::stereo_tone(3 * latency + 77, c.rate);
        const Stereo out = run(transpose, input, 300);
        // The first latency frames have no input to show yet and must be zero; from there on frame
        // n carries input frame n - latency, so at 48 kHz output frame 512 is input frame 0.
        for (std::size_t n = 0; n < input.left.size(); ++n) {
            const float want_l = n < latency ? 0.0f : input.left[n - latency];
            const float want_r = n < latency ? 0.0f : input.right[n - latency];
            ASSERT_TRUE(test::same_bits(out.left[n], want_l)) << n;
            ASSERT_TRUE(test::same_bits(out.right[n], want_r)) << n;
        }
    }
}

// Refused calls are made to one transposer in the middle of a stream while its twin gets none. If
// a refused block had entered the history or moved a position, the second halves would differ.
TEST(PreparedTranspose, RefusedBlocksTouchNothing) {
    auto refused = PreparedTranspose::prepare(spec_at(48000), true, -7);
    auto reference = PreparedTranspose::prepare(spec_at(48000), true, -7);
    struct Case {
        std::size_t left, right;
        TransposeProcessError error;
    };
    // The last row breaks both rules and must report the mismatch, so lengths are compared before
    // the maximum is checked. The 0 and 1 row shows that one empty channel does not count as an
    // empty block.
    const Case cases[] = {
        {100, 99, TransposeProcessError::channel_length_mismatch(100, 99)},
        {0, 1, TransposeProcessError::channel_length_mismatch(0, 1)},
        {4097, 4097, TransposeProcessError::input_block_too_large(4097, 4096)},
        {4097, 4096, TransposeProcessError::channel_length_mismatch(4097, 4096)},
    };
    const Stereo input = test::stereo_tone(6000, 48000);
    // Cutting at frame 3000 means both transposers already hold signal when the refusals come;
    // straight after prepare, a disturbed history could still be all zeros and go unnoticed.
    Stereo first_half{std::vector<float>(input.left.begin(), input.left.begin() + 3000),
                      std::vector<float>(input.right.begin(), input.right.begin() + 3000)};
    Stereo second_half{std::vector<float>(input.left.begin() + 3000, input.left.end()),
                       std::vector<float>(input.right.begin() + 3000, input.right.end())};
    run(refused, first_half, 512);
    run(reference, first_half, 512);
    for (const Case& c : cases) {
        // The channels get different fill values, so a write to either one or an exchange of the
        // two would show in the comparisons below.
        std::vector<float> left(c.left, 0.25f), right(c.right, -0.5f);
        auto result = refused.process_planar_in_place(left, right);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(left, std::vector<float>(c.left, 0.25f));
        EXPECT_EQ(right, std::vector<float>(c.right, -0.5f));
    }
    // An empty block is accepted and changes nothing either.
    EXPECT_TRUE(refused.process_planar_in_place({}, {}).has_value());
    EXPECT_TRUE(refused.stereo_identical() == reference.stereo_identical());
    const Stereo a = run(refused, second_half, 512);
    const Stereo b = run(reference, second_half, 512);
    EXPECT_EQ(first_difference(a.left, b.left), -1);
    EXPECT_EQ(first_difference(a.right, b.right), -1);
}

// The live range runs from -12 to 0. The refused values are the nearest neighbours 1 and -13 and
// the far ends 127 and -128, and each refusal must leave the shift in force and start no ramp.
TEST(PreparedTranspose, TrySetShiftRefusesOutsideTheLiveRange) {
    auto transpose = PreparedTranspose::prepare(spec_at(48000), true, -5);
    for (Shift bad : {Shift{1}, Shift{-13}, Shift{127}, Shift{-128}}) {
        auto result = transpose.try_set_shift(bad);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, bad}));
        EXPECT_EQ(transpose.shift(), -5);
        EXPECT_FALSE(transpose.ramp_running());
    }
    // The shift in force succeeds without starting a ramp; another valid one applies.
    EXPECT_TRUE(transpose.try_set_shift(-5).has_value());
    EXPECT_FALSE(transpose.ramp_running());
    EXPECT_TRUE(transpose.try_set_shift(0).has_value());
    EXPECT_EQ(transpose.shift(), 0);
    EXPECT_TRUE(transpose.ramp_running());
    // The mix target follows from the switch and the shift together: with the switch still on, a
    // shift of 0 wants only the dry signal, target 0.0, and -12 brings the target back to 1.0.
    // That second change is made while the first ramp is still running.
    EXPECT_EQ(transpose.mix_target(), 0.0);
    EXPECT_TRUE(transpose.try_set_shift(-12).has_value());
    EXPECT_EQ(transpose.mix_target(), 1.0);
}

// EXPECT_DEATH runs its statement in a child process, so the transposer prepared here survives the
// first fatal call and serves the next ones. Unlike try_set_shift, these calls end the process
// when the shift is out of range.
TEST(PreparedTransposeDeathTest, ShiftOutsideTheLiveRangeIsFatal) {
    const TransposeSpec spec = spec_at(48000);
    EXPECT_DEATH(PreparedTranspose::prepare(spec, true, -13),
                 "validated compatibility shift: OutsideLiveRange\\(-13\\)");
    auto transpose = PreparedTranspose::prepare(spec, true, -2);
    EXPECT_DEATH(transpose.set_shift(-13), "validated compatibility shift: OutsideLiveRange\\(-13\\)");
    EXPECT_DEATH(transpose.apply_parameters(true, 1), "validated compatibility shift: OutsideLiveRange\\(1\\)");
    // The range is checked even when the same call switches the transposer off, where the shift
    // would have no audible effect.
    EXPECT_DEATH(transpose.apply_parameters(false, -100), "validated compatibility shift: OutsideLiveRange\\(-100\\)");
}

TEST(PreparedTransposeDeathTest, StreamStorageFailureIsFatal) {
    const TransposeSpec spec = spec_at(44100);
    // The refusal is armed inside the statement, so it takes effect in the child process only and
    // cannot leak into later tests. Switched off and with shift 0, prepare still requests the
    // stream's storage, hence the failure.
    EXPECT_DEATH(
        {
            experimental_live::testing::refuse_storage_request(0);
            PreparedTranspose::prepare(spec, false, 0);
        },
        "experimental prepared storage: Stream\\(StorageUnavailable \\{ requested_samples: 4096 \\}\\)");
}

TEST(PreparedTranspose, MixRampLastsAFiftiethOfASecond) {
    // The ramp is the rate divided by 50: 44100 / 50 = 882 frames, 96000 / 50 = 1920.
    const std::pair<std::uint32_t, std::size_t> cases[] = {{44100, 882}, {48000, 960}, {88200, 1764}, {96000, 1920}};
    for (const auto& [rate, ramp] : cases) {
        SCOPED_TRACE(rate);
        auto transpose = PreparedTranspose::prepare(spec_at(rate), false, -4);
        transpose.set_enabled(true);
        // One frame less than the ramp must leave the mix short of 1, at 48 kHz after 959 of 960
        // frames. The single frame that follows must end the ramp on exactly 1.0, which catches a
        // ramp that is one frame too long or too short.
        std::vector<float> left(ramp - 1, 0.1f), right(ramp - 1, 0.1f);
        ASSERT_TRUE(transpose.process_planar_in_place(left, right).has_value());
        EXPECT_TRUE(transpose.ramp_running());
        EXPECT_LT(transpose.mix(), 1.0);
        std::vector<float> one_left(1, 0.1f), one_right(1, 0.1f);
        ASSERT_TRUE(transpose.process_planar_in_place(one_left, one_right).has_value());
        EXPECT_FALSE(transpose.ramp_running());
        EXPECT_EQ(transpose.mix(), 1.0);
    }
}

// Switching on crossfades linearly from the delayed dry signal to the
// shifted one over 960 frames at 48 kHz and then equals a transposer that was
// on all along; switching off ends exactly on dry.
TEST(PreparedTranspose, SwitchingCrossfadesLinearlyBetweenDryAndWet) {
    const std::uint32_t rate = 48000;
    // The first ramp ends at frame 4960, before the switch-off at 7000, and the second ends at
    // 7960, before the input does. All five stretches (dry, rising, wet, falling, dry) therefore
    // occur.
    const std::size_t ramp = 960, on_at = 4000, off_at = 7000, frames = 9000;
    // The reference is on from the start, yet the switched transposer must match it bit for bit
    // once its ramp is over. That works only if the wet stream also runs while the switch is off,
    // so its history is complete when it is faded in.
    auto switched = PreparedTranspose::prepare(spec_at(rate), false, -12);
    auto wet_reference = PreparedTranspose::prepare(spec_at(rate), true, -12);
    const Stereo input = test::stereo_tone(frames, rate);
    const Stereo out = run(switched, input, 1000,
                           {{on_at, [](PreparedTranspose& t) { t.apply_parameters(true, -12); }},
                            {off_at, [](PreparedTranspose& t) { t.set_enabled(false); }}});
    const Stereo wet = run(wet_reference, input, 1000);
    const std::size_t latency = 512;

    // A failed ASSERT in here leaves only the lambda, so the right side is still checked when the
    // left one fails.
    auto check_side = [&](const std::vector<float>& in, const std::vector<float>& got, const std::vector<float>& w) {
        double largest_ratio_error = 0.0;
        int ratios_checked = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const float dry = n < latency ? 0.0f : in[n - latency];
            double share;  // the wet share due at frame n
            if (n < on_at) {
                share = 0.0;
            } else if (n < on_at + ramp) {
                // The frame of the switch already has a share of 1/960. The last ramp frame, 4959,
                // has 960/960 = 1 and so falls under the bitwise comparison with the wet signal
                // below.
                share = static_cast<double>(n - on_at + 1) / ramp;
            } else if (n < off_at) {
                share = 1.0;
            } else if (n < off_at + ramp) {
                // The falling ramp mirrors the rising one: frame 7000 has 959/960, and frame 7959
                // has exactly 0 and must equal the dry signal bit for bit.
                share = 1.0 - static_cast<double>(n - off_at + 1) / ramp;
            } else {
                share = 0.0;
            }
            if (share == 0.0) {
                ASSERT_TRUE(test::same_bits(got[n], dry)) << n;
            } else if (share == 1.0) {
                ASSERT_TRUE(test::same_bits(got[n], w[n])) << n;
            } else {
                const double exact = share * w[n] + (1.0 - share) * dry;
                // The mix is rounded to float, so the tolerance grows with the size of the two
                // signals being mixed instead of being one fixed number.
                ASSERT_NEAR(got[n], exact, 1.5e-7 * (std::abs(w[n]) + std::abs(dry)) + 1e-30) << n;
                const double gap = static_cast<double>(w[n]) - dry;
                // Dividing by a small gap would magnify the rounding: an error of 1e-7 over a gap
                // of 0.05 is 2e-6 in the ratio, still under the 1e-5 limit, but over a gap of
                // 0.001 it would be 1e-4.
                if (std::abs(gap) > 0.05) {
                    const double ratio = (static_cast<double>(got[n]) - dry) / gap;
                    largest_ratio_error = std::max(largest_ratio_error, std::abs(ratio - share));
                    ++ratios_checked;
                }
            }
        }
        EXPECT_LT(largest_ratio_error, 1e-5);
        EXPECT_GT(ratios_checked, 200);  // the shifted signal really differs from dry
    };
    check_side(input.left, out.left, wet.left);
    check_side(input.right, out.right, wet.right);
}

// Repeating the values in force changes nothing, even in the middle of a ramp.
TEST(PreparedTranspose, UnchangedParametersLeaveARunningRamp) {
    const std::uint32_t rate = 48000;
    const Stereo input = test::stereo_tone(5000, rate);
    auto once = PreparedTranspose::prepare(spec_at(rate), false, -9);
    auto repeated = PreparedTranspose::prepare(spec_at(rate), false, -9);
    auto turn_on = [](PreparedTranspose& t) { t.apply_parameters(true, -9); };
    const Stereo a = run(once, input, 256, {{1500, turn_on}});
    // The ramp begun at frame 1500 lasts 960 frames, to 2460, so all four repeats land inside it.
    // If any of them restarted the ramp, the mix from that frame on would differ from the single
    // switch-on.
    const Stereo b = run(repeated, input, 256,
                         {{1500, turn_on},
                          {1800, turn_on},
                          {1900, [](PreparedTranspose& t) { t.set_enabled(true); }},
                          {2000, [](PreparedTranspose& t) { t.set_shift(-9); }},
                          {2100, [](PreparedTranspose& t) { ASSERT_TRUE(t.try_set_shift(-9).has_value()); }}});
    EXPECT_EQ(first_difference(a.left, b.left), -1);
    EXPECT_EQ(first_difference(a.right, b.right), -1);
}

// Bitwise identical inputs run one stream and give identical outputs; from the
// first differing sample on, each side equals a transposer fed that side on
// both channels from the start.
TEST(PreparedTranspose, StereoShortcutKeepsEachSideExact) {
    const std::uint32_t rate = 48000;
    const std::size_t frames = 6000;
    const std::vector<float> base = test::plucked_tone(frames, rate, 110.0, 3);
    struct Case {
        const char* name;
        std::size_t from;
        bool negative_zero;  // else a real difference from `from` on
    };
    // In the first case a single frame differs, and only in the sign of zero: 0.0f == -0.0f is
    // true, so an ordinary comparison would miss it and just the bits tell the channels apart.
    const Case cases[] = {{"negative zero", 2500, true}, {"quieter right side", 1500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stereo input{base, base};
        if (c.negative_zero) {
            input.left[c.from] = 0.0f;
            input.right[c.from] = -0.0f;
        } else {
            for (std::size_t n = c.from; n < frames; ++n) input.right[n] *= 0.9f;
        }
        auto pair = PreparedTranspose::prepare(spec_at(rate), true, -7);
        auto left_only = PreparedTranspose::prepare(spec_at(rate), true, -7);
        auto right_only = PreparedTranspose::prepare(spec_at(rate), true, -7);
        const Stereo out = run(pair, input, 700);
        const Stereo ll = run(left_only, {input.left, input.left}, 700);
        const Stereo rr = run(right_only, {input.right, input.right}, 700);
        // In the negative zero case the channels agree again from frame 2501 on, yet the flag must
        // still be false at the end. Once the channels have differed, only a reset makes them
        // count as identical again.
        EXPECT_FALSE(pair.stereo_identical());
        EXPECT_TRUE(left_only.stereo_identical());
        EXPECT_EQ(first_difference(ll.left, ll.right), -1);
        EXPECT_EQ(first_difference(out.left, ll.left), -1);
        if (c.negative_zero) {
            // The right stream takes the left one's phase offsets where both
            // hold the same partial: with the same history they are its own.
            EXPECT_EQ(first_difference(out.right, rr.left), -1);
        } else {
            // The right side is the right input's own output with the left
            // side's phase offsets for the partials both hold: close to what
            // the right input gives alone, never its bits.
            EXPECT_NE(first_difference(out.right, rr.left), -1);
            EXPECT_LT(difference_db(out.right, rr.left, 1.0, c.from), -20.0);
        }
        pair.reset();
        EXPECT_TRUE(pair.stereo_identical());
    }
}

// A session with every kind of event: true stereo from a point on, NaN and
// infinities, switching and shift changes.
Stereo eventful_input(std::uint32_t rate, std::size_t frames) {
    // The frame count must be above 8000, because the last bad sample is written at that index
    // without a check. Both channels are equal up to frame 3100, including the NaN at 700, so that
    // one arrives while the inputs are still identical; the infinities hit one side each, after
    // the split.
    Stereo input{test::plucked_tone(frames, rate, 147.0, 5), test::plucked_tone(frames, rate, 147.0, 5)};
    for (std::size_t n = 3100; n < frames; ++n) input.right[n] = 0.8f * input.right[n] + 0.01f;
    input.left[700] = std::numeric_limits<float>::quiet_NaN();
    input.right[700] = std::numeric_limits<float>::quiet_NaN();
    input.left[5000] = std::numeric_limits<float>::infinity();
    input.right[8000] = -std::numeric_limits<float>::infinity();
    return input;
}

// Meant for a transposer prepared switched off. The change at 9500 falls inside the ramp begun at
// 9000 (960 frames at 48 kHz, 882 at 44.1 kHz); it switches on again but with shift 0, so the mix
// is still due to end on dry. An input must be longer than 9500 frames to reach every change.
std::vector<Change> eventful_changes() {
    return {{1200, [](PreparedTranspose& t) { t.apply_parameters(true, -5); }},
            {6100, [](PreparedTranspose& t) { t.set_shift(-12); }},
            {9000, [](PreparedTranspose& t) { t.set_enabled(false); }},
            {9500, [](PreparedTranspose& t) { t.apply_parameters(true, 0); }}};
}

// The same note in both channels, the left one over thirty more partials (a
// second string ringing on the left side only): the left stream has many
// more peaks to work through in each frame than the right one, which follows
// its phase offsets for the partials both hold.
Stereo note_over_more_partials_on_the_left(std::uint32_t rate, std::size_t frames) {
    Stereo input{test::plucked_tone(frames, rate, 147.0, 5), test::plucked_tone(frames, rate, 147.0, 5)};
    for (int h = 1; h <= 30; ++h) {
        // The added partials run from 74 Hz to 1843 Hz in steps of 61 Hz, and none falls exactly
        // on a multiple of the shared note's 147 Hz.
        const double hz = 61.0 * h + 13.0;
        for (std::size_t n = 0; n < frames; ++n)
            input.left[n] += static_cast<float>(0.02 * std::sin(2.0 * std::numbers::pi * hz * n / rate + h));
    }
    return input;
}

TEST(PreparedTranspose, OutputDoesNotDependOnBlockSize) {
    const std::uint32_t rate = 48000;
    struct Case {
        const char* name;
        Stereo input;
        std::vector<Change> changes;
    };
    const std::vector<Change> switched_on = {{0, [](PreparedTranspose& t) { t.apply_parameters(true, -5); }}};
    const Case cases[] = {{"eventful", eventful_input(rate, 12000), eventful_changes()},
                          {"more partials on the left", note_over_more_partials_on_the_left(rate, 12000), switched_on}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference_transpose = PreparedTranspose::prepare(spec_at(rate), false, -5);
        // The reference uses blocks of 4096, the largest a spec allows, and the others go down to
        // single frames. At 1025 a block is one frame longer than the 1024 that the live
        // configuration takes.
        const Stereo reference = run(reference_transpose, c.input, 4096, c.changes);
        for (std::size_t block : {1, 64, 1000, 1025}) {
            SCOPED_TRACE(block);
            auto transpose = PreparedTranspose::prepare(spec_at(rate), false, -5);
            const Stereo out = run(transpose, c.input, block, c.changes);
            EXPECT_EQ(first_difference(out.left, reference.left), -1);
            EXPECT_EQ(first_difference(out.right, reference.right), -1);
            // Counting must not depend on the cutting either: a bad sample counted twice or missed
            // at a block edge would show here even if the audio agreed.
            EXPECT_EQ(transpose.nonfinite_counts(), reference_transpose.nonfinite_counts());
        }
    }
}

TEST(PreparedTranspose, SwappingTheInputsSwapsTheOutputs) {
    const std::uint32_t rate = 44100;
    const Stereo input = eventful_input(rate, 10000);
    auto straight = PreparedTranspose::prepare(spec_at(rate), false, -5);
    auto swapped = PreparedTranspose::prepare(spec_at(rate), false, -5);
    const Stereo a = run(straight, input, 512, eventful_changes());
    const Stereo b = run(swapped, {input.right, input.left}, 512, eventful_changes());
    // The right stream follows the left one's phase offsets for the partials
    // both hold, so the sides swap up to the small difference that makes
    // between the offsets of the louder and the quieter side.
    EXPECT_LT(difference_db(a.left, b.right, 1.0, 0), -40.0);
    EXPECT_LT(difference_db(a.right, b.left, 1.0, 0), -40.0);
    const NonFiniteCounts& s = straight.nonfinite_counts();
    const NonFiniteCounts& w = swapped.nonfinite_counts();
    // The counts are compared exactly, unlike the audio, because the phase offsets shared between
    // the sides have no influence on them.
    EXPECT_EQ(s.input_left, w.input_right);
    EXPECT_EQ(s.input_right, w.input_left);
}

// A NaN or an infinity in is processed as 0 and counted on its side.
TEST(PreparedTranspose, NonFiniteInputIsProcessedAsZeroAndCounted) {
    const std::uint32_t rate = 48000;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        Stereo clean = test::stereo_tone(4000, rate);
        // The clean input holds plain zeros exactly where the other gets its bad values, so equal
        // output bits mean that the replacement happens before the sample enters any history.
        clean.left[100] = 0.0f;
        clean.right[200] = 0.0f;
        clean.right[201] = 0.0f;
        Stereo dirty = clean;
        dirty.left[100] = bad;
        dirty.right[200] = bad;
        dirty.right[201] = bad;
        auto a = PreparedTranspose::prepare(spec_at(rate), true, -6);
        auto b = PreparedTranspose::prepare(spec_at(rate), true, -6);
        const Stereo from_clean = run(a, clean, 333);
        const Stereo from_dirty = run(b, dirty, 333);
        EXPECT_EQ(first_difference(from_dirty.left, from_clean.left), -1);
        EXPECT_EQ(first_difference(from_dirty.right, from_clean.right), -1);
        // One bad sample went in on the left and two on the right; the remaining two counts must
        // stay at zero.
        EXPECT_EQ(b.nonfinite_counts(), (NonFiniteCounts{1, 2, 0, 0}));
        EXPECT_EQ(a.nonfinite_counts(), NonFiniteCounts{});
        b.reset();
        EXPECT_EQ(b.nonfinite_counts(), NonFiniteCounts{});
    }
}

// Reset returns to the prepared start: afterwards the transposer behaves as
// one freshly prepared with the switch and shift now in force.
TEST(PreparedTranspose, ResetEqualsAFreshPrepare) {
    const std::uint32_t rate = 96000;
    auto used = PreparedTranspose::prepare(spec_at(rate), false, -3);
    // This leaves the transposer with as much to forget as possible: audio history, channels that
    // have differed, counted bad samples, and settings other than those it was prepared with.
    run(used, eventful_input(rate, 10000), 2048, {{1000, [](PreparedTranspose& t) { t.apply_parameters(true, -8); }}});
    used.set_shift(-10);  // reset mid-ramp: the ramp is dropped
    used.reset();
    EXPECT_FALSE(used.ramp_running());
    EXPECT_EQ(used.mix(), 1.0);
    // The twin is prepared with on and -10, the values in force at the reset, not with the off and
    // -3 that the used one started from. Reset clears the signal state but keeps the parameters.
    auto fresh = PreparedTranspose::prepare(spec_at(rate), true, -10);
    const Stereo input = test::stereo_tone(6000, rate);
    const Stereo a = run(used, input, 2048);
    const Stereo b = run(fresh, input, 2048);
    EXPECT_EQ(first_difference(a.left, b.left), -1);
    EXPECT_EQ(first_difference(a.right, b.right), -1);
}

TEST(PreparedTranspose, ControlAndProcessingNeverAllocate) {
    auto transpose = PreparedTranspose::prepare(spec_at(48000), false, -4);
    Stereo block = test::stereo_tone(4096, 48000);
    Stereo same{block.left, block.left};
    // The guard is created after prepare and after the buffers, since those do allocate; from here
    // on the count has to stay at zero.
    platform::testing::AllocationGuard guard;
    // Equal channels come first, so the later block with different channels makes the transposer
    // part its two streams while the guard is counting.
    ASSERT_TRUE(transpose.process_planar_in_place(same.left, same.right).has_value());
    // The control calls that follow include a refused shift of 3, so building and returning the
    // error is held to the same rule as the calls that succeed.
    transpose.apply_parameters(true, -11);
    transpose.set_enabled(false);
    transpose.set_shift(-2);
    (void)transpose.try_set_shift(-7);
    (void)transpose.try_set_shift(3);
    ASSERT_TRUE(transpose.process_planar_in_place(block.left, block.right).has_value());  // state copy
    ASSERT_TRUE(transpose.process_planar_in_place(block.left, block.right).has_value());
    transpose.reset();
    EXPECT_EQ(guard.allocations_so_far(), 0u);
}

}  // namespace
}  // namespace capo_live
