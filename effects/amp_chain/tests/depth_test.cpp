/*
 * Exercises the depth stage, which follows the pitch of a sidechain and adds a tone an octave
 * below it to the main pair. Tests prepare a stage through depth(), feed it signals in blocks or
 * frame by frame, and then read its tracker, fades and counters. Some skip the audio and hand
 * readings straight to the tracker, or ask the free functions for geometry, cost and gain. Where
 * NaN or the sign of zero matters, samples are compared through bits(), since == finds NaN unequal
 * to itself and -0.0 equal to 0.0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "effects/amp_chain/depth.hpp"
#include "effects/amp_chain/tests/amp_chain_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_dsp {
namespace {

using orvel_effects::SetterResult;
using testing::bits;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// The amount must be one that FullDepthAmount accepts, because the created value is dereferenced
// at once. The default block of 1024 matches the default piece size of run().
PreparedFullDepth depth(float amount, std::uint32_t rate = 48000,
                        const FullDepthTuning& tuning = FullDepthTuning::default_tuning(), std::uint64_t block = 1024) {
    auto stage =
        PreparedFullDepth::prepare_with_tuning(testing::spec(rate, block, 2), *FullDepthAmount::create(amount), tuning);
    EXPECT_TRUE(stage.has_value());
    return std::move(*stage);
}

std::vector<float> tone(std::size_t frames, double hz, double rate, float amplitude) {
    return testing::sine(frames, hz, rate, amplitude);
}

// Self-sidechain over whole signals in blocks of 1024 (or `block`).
void run(PreparedFullDepth& stage, std::vector<float>& left, std::vector<float>& right, std::size_t block = 1024) {
    // A change point of 0 with an empty callback means no change: the callback fires once before
    // the first frame and no piece is cut short.
    testing::in_pieces(
        left.size(), block, 0,
        [&](std::size_t at, std::size_t n) {
            // A failed ASSERT leaves only this lambda, so the remaining pieces are still
            // processed.
            ASSERT_TRUE(stage.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
        },
        [] {});
}

TEST(Depth, ConstantsPerRate) {
    struct Case {
        std::uint32_t rate, w;
        std::size_t shortest, longest, low_end_shortest, low_end_longest;
        std::uint32_t interval, fade_in, fade_out, silence;
    };
    // At 48 kHz the analysis runs at 6000 Hz, a decimation of 8, so lags 27 to 110 cover about 222
    // down to 55 Hz, and the low-end limit of 137 reaches about 44 Hz. The interval is 32
    // decimated samples in each row, here 32 x 8 = 256 frames. The fades last 12 and 90 ms and the
    // silence limit 80 ms; 12 ms at 44.1 kHz is 529.2 frames, which rounds up to 530.
    const Case cases[] = {
        {44100, 6300, 28, 115, 28, 144, 224, 530, 3969, 3528},
        {48000, 6000, 27, 110, 27, 137, 256, 576, 4320, 3840},
        {88200, 6300, 28, 115, 28, 144, 448, 1059, 7938, 7056},
        {96000, 6000, 27, 110, 27, 137, 512, 1152, 8640, 7680},
    };
    for (const Case& c : cases) {
        const DepthGeometry g = depth_geometry(c.rate, FullDepthTuning::default_tuning());
        const DepthGeometry low = depth_geometry(c.rate, FullDepthTuning::low_end());
        EXPECT_EQ(g.decimated_rate, c.w) << c.rate;
        EXPECT_EQ(g.decimated_rate * g.decimation, c.rate);
        EXPECT_EQ(g.shortest_lag, c.shortest) << c.rate;
        EXPECT_EQ(g.longest_lag, c.longest) << c.rate;
        EXPECT_EQ(low.shortest_lag, c.low_end_shortest) << c.rate;
        EXPECT_EQ(low.longest_lag, c.low_end_longest) << c.rate;
        EXPECT_EQ(g.analysis_interval, c.interval) << c.rate;
        EXPECT_EQ(g.fade_in_frames, c.fade_in) << c.rate;
        EXPECT_EQ(g.fade_out_frames, c.fade_out) << c.rate;
        EXPECT_EQ(g.silence_frames, c.silence) << c.rate;
    }
}

TEST(Depth, EveryAnalysisFitsItsInterval) {
    // Pinned exactly because 44.1 kHz has the shortest interval: 224 frames x 128 steps allow
    // 28672, which leaves 962 to spare.
    EXPECT_EQ(worst_case_analysis_steps(44100, FullDepthTuning::low_end()), 27710u);
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        for (const FullDepthTuning& tuning : {FullDepthTuning::default_tuning(), FullDepthTuning::low_end()}) {
            const std::uint64_t worst = worst_case_analysis_steps(rate, tuning);
            // The work of one analysis is spread over the frames up to the next, at no more than
            // 128 steps a frame, so it has to fit within one interval.
            EXPECT_LE(worst, 128u * depth_geometry(rate, tuning).analysis_interval) << rate;
            // Noise scans every lag and finds no dip; a tone runs the accumulation too.
            for (int signal = 0; signal < 2; ++signal) {
                auto stage = depth(1.0f, rate, tuning);
                std::vector<float> left = signal == 0 ? testing::noise(20000, 3) : tone(20000, 110.0, rate, 0.5f);
                std::vector<float> right = left;
                run(stage, left, right);
                // Shows that an analysis really ran; with a count of 0 the upper bound below would
                // hold for nothing.
                EXPECT_GT(stage.last_analysis_steps(), 0u);
                EXPECT_LE(stage.last_analysis_steps(), worst) << rate << " " << signal;
            }
        }
    }
}

TEST(Depth, RefusesTuningsItCannotRun) {
    using F = DepthTuningField;
    // Applies a single change to a fresh default tuning, so the field named in the error can be
    // traced to that change.
    auto with = [](auto change) {
        FullDepthTuning t = FullDepthTuning::default_tuning();
        change(t);
        return t;
    };
    struct Case {
        const char* name;
        std::uint32_t rate;
        FullDepthTuning tuning;
        F field;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Several rows depend on the rate: 40 Hz is refused at 44.1 kHz for its analysis cost, and
    // 7000 Hz at 48 kHz lies above the decimated rate of 6000 Hz.
    const Case cases[] = {
        {"min 40 at 44.1 kHz", 44100, with([](auto& t) { t.min_frequency_hz = 40.0; }), F::MinFrequency},
        {"min 0", 48000, with([](auto& t) { t.min_frequency_hz = 0.0; }), F::MinFrequency},
        {"min -1", 48000, with([](auto& t) { t.min_frequency_hz = -1.0; }), F::MinFrequency},
        {"min NaN", 48000, with([](auto& t) { t.min_frequency_hz = std::nan(""); }), F::MinFrequency},
        {"max below min", 48000, with([](auto& t) { t.max_frequency_hz = 50.0; }), F::MaxFrequency},
        {"infinite filter", 48000, with([](auto& t) { t.output_high_pass_hz = inf; }), F::OutputHighPass},
        {"negative ramp", 48000, with([](auto& t) { t.low_gain_end_hz = -1.0; }), F::LowGainEnd},
        {"negative floor", 48000, with([](auto& t) { t.octave_check_floor_hz = -0.5; }), F::OctaveCheckFloor},
        {"max above w", 48000, with([](auto& t) { t.max_frequency_hz = 7000.0; }), F::MaxFrequency},
        {"NaN low gain", 48000, with([](auto& t) { t.low_gain = std::nanf(""); }), F::LowGain},
    };
    for (const Case& c : cases) {
        const auto r = PreparedFullDepth::prepare_with_tuning(testing::spec(c.rate, 256, 2),
                                                              *FullDepthAmount::create(1.0f), c.tuning);
        // Fatal on purpose: error() may not be called on a result that holds a value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind, DepthPrepareError::Kind::InvalidTuning) << c.name;
        EXPECT_EQ(r.error().field, c.field) << c.name << " " << to_string(r.error());
    }
    // 40 Hz needs 228 frames of steps at 44.1 kHz, against 224.
    EXPECT_GT(worst_case_analysis_steps(44100, cases[0].tuning), 128u * 224u);
    EXPECT_EQ(to_string(DepthPrepareError{DepthPrepareError::Kind::InvalidTuning, 0, F::MinFrequency}),
              "InvalidTuning(MinFrequency)");
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        for (const FullDepthTuning& t : {FullDepthTuning::default_tuning(), FullDepthTuning::low_end()}) {
            // The counterpart of the refusals: both built-in tunings must prepare at the four
            // rates.
            EXPECT_TRUE(
                PreparedFullDepth::prepare_with_tuning(testing::spec(rate, 256, 2), *FullDepthAmount::create(0.5f), t)
                    .has_value());
        }
    }
    const auto mono = PreparedFullDepth::prepare(testing::spec(48000, 256, 1), *FullDepthAmount::create(0.5f));
    ASSERT_FALSE(mono.has_value());
    // The number in the error is the lane count that was refused.
    EXPECT_EQ(mono.error(), (DepthPrepareError{DepthPrepareError::Kind::UnsupportedLanes, 1}));
}

TEST(Depth, UntouchedUntilItLocks) {
    // Amount 0 and no ramp: nothing at all, NaN included.
    auto off = depth(0.0f);
    std::vector<float> left = tone(4096, 110.0, 48000.0, 0.5f), right = left;
    left[5] = k_nan;
    right[6] = -0.0f;
    const auto l = left, r = right;
    run(off, left, right);
    // Even the NaN and the -0.0 must come back with their exact bits, so an idle stage may not so
    // much as add zero to the main signal.
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(bits(left[i]), bits(l[i]));
        ASSERT_EQ(bits(right[i]), bits(r[i]));
    }

    // A prepared amount runs at once (the raw amount is the prepared one).
    auto on = depth(0.5f);
    EXPECT_EQ(on.raw_amount(), 0.5f);
    // About 0.265 from the first frame: a prepared amount is not ramped in from 0.
    EXPECT_EQ(on.synthesis_level().current(), 0.75f * 0.5f * std::sqrt(0.5f));
    // 400 frames hold only one full 256-frame interval, and a lock takes two agreeing readings, so
    // the stage is running here but cannot yet add a tone.
    std::vector<float> sl = tone(400, 110.0, 48000.0, 0.5f), sr = sl;
    sl[10] = k_nan;
    sr[11] = std::numeric_limits<float>::infinity();
    std::vector<float> ml = testing::noise(400, 4), mr = testing::noise(400, 5);
    ml[20] = k_nan;
    ml[21] = -0.0f;
    const auto ml_in = ml, mr_in = mr;
    ASSERT_TRUE(on.process_sidechain_planar_in_place(sl, sr, ml, mr).has_value());
    // The left side gets one NaN in the sidechain and one in the main signal, yet the count stands
    // at 1 for inputs and 0 for outputs.
    EXPECT_EQ(on.counters().non_finite_left_inputs.value(), 1u);
    EXPECT_EQ(on.counters().non_finite_right_inputs.value(), 1u);
    EXPECT_EQ(on.counters().non_finite_left_outputs.value(), 0u);
    EXPECT_FALSE(on.tracker().locked);
    for (std::size_t i = 0; i < ml.size(); ++i) {
        // Unlike the idle stage, a running one writes +0.0 for a NaN in the main signal, and turns
        // -0.0 into +0.0, as adding a positive zero does. Other samples keep their bits.
        const std::uint32_t expected = i == 20 || i == 21 ? 0u : bits(ml_in[i]);
        ASSERT_EQ(bits(ml[i]), expected) << i;
        ASSERT_EQ(bits(mr[i]), bits(mr_in[i])) << i;
    }
}

// (out - in) over [from, to) of a 110 Hz sine of `amplitude` at 48 kHz.
std::vector<float> added_by_depth(float amplitude, std::size_t from, std::size_t to, std::uint64_t* lock_analysis) {
    auto stage = depth(1.0f);
    const std::vector<float> in = tone(to, 110.0, 48000.0, amplitude);
    std::vector<float> left = in, right = in;
    for (std::size_t i = 0; i < in.size(); ++i) {
        stage.process_sidechain_frame(in[i], in[i], left[i], right[i]);
        // The 0 doubles as "not locked yet", so the caller must pass a counter set to 0; after
        // that only the first lock is recorded. Going frame by frame catches the analysis count at
        // that moment.
        if (lock_analysis != nullptr && *lock_analysis == 0 && stage.tracker().locked) {
            *lock_analysis = stage.analyses_started();
        }
    }
    std::vector<float> added(to - from);
    // The main signal equals the sidechain here, so subtracting the input leaves just what the
    // stage added.
    for (std::size_t i = from; i < to; ++i) added[i - from] = left[i] - in[i];
    return added;
}

TEST(Depth, A110HertzSineGainsA55HertzSineThatFollowsItsLevel) {
    std::uint64_t lock_analysis = 0;
    // Starting at frame 9600 skips the first 0.2 s, which leaves room for the lock and the
    // 576-frame fade-in before anything is measured.
    const std::vector<float> added = added_by_depth(0.5f, 9600, 48000, &lock_analysis);
    // The first reading has nothing to agree with, so the second is the earliest that can lock.
    EXPECT_EQ(lock_analysis, 2u);
    // Zero crossings upward over 0.8 s.
    std::size_t upward = 0, first = 0, last = 0;
    for (std::size_t i = 1; i < added.size(); ++i) {
        if (added[i - 1] < 0.0f && added[i] >= 0.0f) {
            if (upward == 0) first = i;
            last = i;
            ++upward;
        }
    }
    // Also protects the division below: with more than ten crossings, last lies after first and
    // upward - 1 cannot wrap.
    ASSERT_GT(upward, 10u);
    // N crossings enclose N - 1 periods: 44 crossings spread over about 37527 frames give 48000 x
    // 43 / 37527, or 55 Hz.
    const double hz = 48000.0 * static_cast<double>(upward - 1) / static_cast<double>(last - first);
    EXPECT_NEAR(hz, 55.0, 0.5);
    // The 38400 frames hold exactly 44 periods of 55 Hz, the whole number amplitude_at needs, and
    // 88 of 110 Hz, so a remnant of the input pitch would not leak into the result.
    const double at_55 = testing::amplitude_at(added, 55.0, 48000.0);
    EXPECT_GT(at_55, 0.01);

    const std::vector<float> louder = added_by_depth(1.0f, 9600, 48000, nullptr);
    // Twice the input amplitude must give about twice the added tone, so the synthesis follows the
    // level of the note.
    EXPECT_NEAR(testing::amplitude_at(louder, 55.0, 48000.0) / at_55, 2.0, 0.1);
}

TEST(Depth, NoLockOutsideTheRange) {
    struct Case {
        std::uint32_t rate;
        double hz;
    };
    // In decimated samples the periods are 24, below the shortest lag of 27; 150, above the
    // longest of 110; and 126, above the 115 that applies at 44.1 kHz. Twice 24 is 48, which lies
    // inside the range, so the first case also checks that a multiple of the period does not lock.
    for (const Case c : {Case{48000, 250.0}, Case{48000, 40.0}, Case{44100, 50.0}}) {
        auto stage = depth(1.0f, c.rate);
        const std::vector<float> in = tone(c.rate, c.hz, c.rate, 0.5f);
        std::vector<float> left = in, right = in;
        for (std::size_t i = 0; i < in.size(); ++i) {
            stage.process_sidechain_frame(in[i], in[i], left[i], right[i]);
            ASSERT_FALSE(stage.tracker().locked) << c.hz << " frame " << i;
        }
        // One second holds about 187 intervals at 48 kHz and 196 at 44.1 kHz, so this proves the
        // tracker kept looking and found nothing to lock to.
        EXPECT_GT(stage.analyses_started(), 100u);
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bits(left[i]), bits(in[i])) << c.hz << " " << i;
    }
}

TEST(Depth, SidechainSilenceFadesOutAfter80Milliseconds) {
    auto stage = depth(1.0f);
    const auto& g = stage.geometry();
    const std::vector<float> side = tone(24000, 110.0, 48000.0, 0.5f);
    std::vector<float> left = testing::noise(24000, 6), right = testing::noise(24000, 7);
    ASSERT_TRUE(stage.process_sidechain_planar_in_place(std::span(side).first(1000), std::span(side).first(1000),
                                                        std::span(left).first(1000), std::span(right).first(1000)));
    for (std::size_t at = 1000; at < side.size(); at += 1000) {
        ASSERT_TRUE(stage.process_sidechain_planar_in_place(
            std::span(side).subspan(at, 1000), std::span(side).subspan(at, 1000), std::span(left).subspan(at, 1000),
            std::span(right).subspan(at, 1000)));
    }
    ASSERT_TRUE(stage.tracker().locked);
    float main_l = 0.25f, main_r = -0.25f;
    // Stops one frame short of the limit, at 3839 of 3840, to pin the exact frame on which the
    // fade begins.
    for (std::uint32_t i = 0; i + 1 < g.silence_frames; ++i) stage.process_sidechain_frame(0.0f, 0.0f, main_l, main_r);
    EXPECT_EQ(stage.fade_out_left(), 0u);
    EXPECT_TRUE(stage.tracker().locked);
    stage.process_sidechain_frame(0.0f, 0.0f, main_l, main_r);
    // The frame that reaches the limit starts the fade and already uses its first step, leaving
    // 4319 of 4320. The loop below therefore counts from 1.
    EXPECT_EQ(stage.fade_out_left(), g.fade_out_frames - 1);
    for (std::uint32_t i = 1; i < g.fade_out_frames; ++i) {
        main_l = 0.25f;
        stage.process_sidechain_frame(0.0f, 0.0f, main_l, main_r);
    }
    // The lock outlives the start of the fade and is dropped once the fade has run out, after
    // which the main signal passes unchanged.
    EXPECT_FALSE(stage.tracker().locked);
    std::vector<float> after_left = testing::noise(500, 8), after_right = testing::noise(500, 9);
    const auto in_left = after_left, in_right = after_right;
    const std::vector<float> zeros(500, 0.0f);
    ASSERT_TRUE(stage.process_sidechain_planar_in_place(zeros, zeros, after_left, after_right));
    EXPECT_EQ(after_left, in_left);
    EXPECT_EQ(after_right, in_right);
}

TEST(Depth, TrackerRulesThroughTheHook) {
    auto stage = depth(1.0f);
    const auto& t = stage.tracker();
    const std::uint32_t fade_in = stage.geometry().fade_in_frames;
    // The hook hands a reading to the tracker as if an analysis had just finished, so its rules
    // can be checked without audio. Periods are in frames at the full rate.
    stage.commit_analysis_for_testing(DepthReading{400.0, 0.3f});
    EXPECT_FALSE(t.locked);
    EXPECT_EQ(t.agreement, 1);
    EXPECT_TRUE(t.tracking);
    // 6 % away restarts the agreement at 1.
    stage.commit_analysis_for_testing(DepthReading{424.0, 0.3f});
    EXPECT_FALSE(t.locked);
    EXPECT_EQ(t.agreement, 1);
    // A disagreeing reading still replaces the reference. The next one, 440.96, is 4 % from 424
    // but over 10 % from 400, so it could not agree if the old period were kept.
    EXPECT_EQ(t.last_period, 424.0);
    // 4 % away agrees and locks, fading in from 0 over the full length.
    stage.commit_analysis_for_testing(DepthReading{424.0 * 1.04, 0.3f});
    EXPECT_TRUE(t.locked);
    EXPECT_EQ(t.agreement, 2);
    EXPECT_FALSE(t.pending);
    EXPECT_EQ(t.smoothed_period, 424.0 * 1.04);
    // No frame has been processed since the lock, so the fade-in still stands at its start.
    EXPECT_EQ(stage.fade_gain(), 0.0f);
    EXPECT_EQ(stage.fade_in_left(), fade_in);
    EXPECT_EQ(stage.note_level(), 0.3f);

    // Four misses in a row are tolerated; the fifth starts the fade-out.
    for (int miss = 1; miss <= 4; ++miss) stage.commit_analysis_for_testing(std::nullopt);
    EXPECT_EQ(stage.fade_out_left(), 0u);
    EXPECT_EQ(t.misses, 4);
    stage.commit_analysis_for_testing(std::nullopt);
    EXPECT_EQ(stage.fade_out_left(), stage.geometry().fade_out_frames);
    // The fade-out replaces the fade-in that was still pending, while the lock itself stays until
    // the fade has finished.
    EXPECT_EQ(stage.fade_in_left(), 0u);
    EXPECT_TRUE(t.locked);
}

TEST(Depth, LowEndTuningGainFollowsThePitch) {
    const FullDepthTuning low = FullDepthTuning::low_end();
    // The low-end gain rises linearly from 0 at 29 Hz to 1 at 60 Hz: 45 Hz gives 16 / 31, about
    // 0.516, while 25 and 70 Hz fall on the flat ends. The default tuning has no such slope at 25
    // Hz.
    EXPECT_EQ(depth_pitch_gain(low, 25.0), 0.0);
    EXPECT_DOUBLE_EQ(depth_pitch_gain(low, 45.0), (45.0 - 29.0) / 31.0);
    EXPECT_EQ(depth_pitch_gain(low, 70.0), 1.0);
    EXPECT_EQ(depth_pitch_gain(FullDepthTuning::default_tuning(), 25.0), 1.0);

    // A locked pitch of 25 Hz synthesises nothing.
    auto stage = depth(1.0f, 48000, low);
    // 25 Hz is a period of 1920 frames. Two equal readings agree, so the second one locks.
    stage.commit_analysis_for_testing(DepthReading{48000.0 / 25.0, 0.5f});
    stage.commit_analysis_for_testing(DepthReading{48000.0 / 25.0, 0.5f});
    ASSERT_TRUE(stage.tracker().locked);
    const std::vector<float> side = testing::noise(2000, 10);
    std::vector<float> left(2000, 0.0f), right(2000, 0.0f);
    // The main signal is silent, so the output is the synthesis alone. The run is shorter than one
    // 256-frame interval, so it rests on the readings given above.
    for (std::size_t i = 0; i < 200; ++i) stage.process_sidechain_frame(side[i], side[i], left[i], right[i]);
    for (std::size_t i = 0; i < 200; ++i) ASSERT_EQ(left[i], 0.0f) << i;
}

TEST(Depth, RefusedBlocksInTheirOrderTouchNothing) {
    using Kind = DepthProcessError::Kind;
    auto stage = depth(1.0f, 48000, FullDepthTuning::default_tuning(), 64);
    std::vector<float> a(65, 0.5f), b(64, 0.5f), c(63, 0.5f), d(64, 0.5f), e(65, 0.5f);
    struct Case {
        std::span<const float> sl, sr;
        std::span<float> ml, mr;
        DepthProcessError error;
    };
    // Each of the first three rows also breaks a later rule, which fixes the order of the checks.
    // In the first, the sidechain lengths differ (65 and 63), but so do the main lengths (63 and
    // 64), and 65 exceeds the block limit of 64; the sidechain mismatch must win. Only the last
    // row has equal lengths throughout and reaches the limit check.
    const Case cases[] = {
        {a, c, c, b, {Kind::SidechainLengthMismatch, 65, 63}},
        {b, d, c, a, {Kind::MainLengthMismatch, 63, 65}},
        {b, d, a, e, {Kind::SidechainMainMismatch, 64, 65}},
        {a, e, a, e, {Kind::BlockTooLong, 65, 64}},
    };
    for (const Case& k : cases) {
        const auto result = stage.process_sidechain_planar_in_place(k.sl, k.sr, k.ml, k.mr);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), k.error) << to_string(result.error());
    }
    EXPECT_EQ(stage.process_planar_in_place(b, c).error(), (DepthProcessError{Kind::MainLengthMismatch, 64, 63}));
    EXPECT_EQ(stage.process_planar_in_place(a, e).error(), (DepthProcessError{Kind::BlockTooLong, 65, 64}));
    for (const auto* v : {&a, &b, &c, &d, &e}) {
        for (float x : *v) ASSERT_EQ(x, 0.5f);
    }
    // A refusal must come before any sample is read, so neither the input counter nor the analysis
    // count may move.
    EXPECT_EQ(stage.counters().non_finite_left_inputs.value(), 0u);
    EXPECT_EQ(stage.analyses_started(), 0u);
}

TEST(Depth, BlockSplitsAgreeResetEqualsPrepareAndNothingAllocates) {
    std::vector<float> in = tone(30000, 110.0, 48000.0, 0.4f);
    const auto chord = testing::noise(30000, 11, 0.05f);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] += chord[i];
    for (std::size_t i = 12000; i < 17000; ++i) in[i] = 0.0f;  // silence past the limit
    std::vector<float> reference;
    for (std::size_t split : {1u, 37u, 512u, 1024u}) {
        auto stage = depth(0.3f);
        std::vector<float> left = in, right = in;
        {
            // The guard covers only the processing and the setter call; preparing the stage and
            // copying the vectors allocate, so they stay outside its scope.
            platform::testing::AllocationGuard guard;
            testing::in_pieces(
                left.size(), split, 5000,
                [&](std::size_t at, std::size_t n) {
                    ASSERT_TRUE(
                        stage.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
                },
                [&] { ASSERT_EQ(stage.try_set_target(0.9f), SetterResult::Success); });
        }
        if (reference.empty()) {
            reference = left;
            // The one-frame split serves as the reference. It must differ from the input, or the
            // comparisons below could pass on a stage that did nothing.
            EXPECT_NE(left, in);
            continue;
        }
        for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(bits(left[i]), bits(reference[i])) << split << " " << i;
    }

    auto used = depth(0.9f);
    std::vector<float> left = in, right = in;
    run(used, left, right);
    // The first pass leaves a tracker, fades, filter states and ramps with a history; if reset()
    // missed something that shapes the sound, the second pass would differ from the fresh stage.
    used.reset();
    auto fresh = depth(0.9f);
    std::vector<float> a = in, b = in, a2 = in, b2 = in;
    run(used, a, a2);
    run(fresh, b, b2);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << i;
    EXPECT_EQ(used.try_set_target(k_nan), SetterResult::NonFinite);
    EXPECT_EQ(used.try_set_target(1.5f), SetterResult::OutOfRange);
}

}  // namespace
}  // namespace orvel_full_dsp
