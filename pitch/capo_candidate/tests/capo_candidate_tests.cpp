/*
 * Checks the stereo transposer against independent references: a plain delay for the dry signal,
 * single capo streams for the shifted ones, and a second transposer for state that must not
 * change. Inputs are seeded noise, so each run of a test sees the same samples. Most comparisons
 * go through a helper that feeds a copy of the signal in calls of chosen sizes and returns the
 * processed copy, while the transposer keeps its state from one helper call to the next. The
 * transposers here run at 48 kHz without the quality setting, which gives 2048 frames of latency,
 * a hop of 512 and a ramp of 960.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "pitch/capo_candidate/prepared_transpose.hpp"
#include "pitch/capo_candidate/transpose_spec.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using capo_candidate::PreparedTranspose;
using capo_candidate::TransposeSpec;
using capo_live::TransposeParameterError;
using capo_live::TransposePrepareError;
using capo_live::TransposeProcessError;
using orvel_capo::PreparedCapoStream;

// Equality compares the samples exactly, without a tolerance, so tests that compare two of these
// demand the same float values in both channels.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    bool operator==(const Stereo&) const = default;
};

// Both channels draw in turn from one generator, so they carry different samples and a swapped
// channel would show.
Stereo noise(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Stereo s{std::vector<float>(length), std::vector<float>(length)};
    for (std::size_t i = 0; i < length; ++i) {
        s.left[i] = d(rng);
        s.right[i] = d(rng);
    }
    return s;
}

TransposeSpec settings_48k(std::uint64_t max_block = 4096) {
    return TransposeSpec::create(48000, max_block, false).value();
}

// Processes the signal in calls of the given sizes, cycling through them.
Stereo run(PreparedTranspose& t, Stereo s, std::vector<std::size_t> sizes = {512}) {
    std::size_t at = 0;
    for (std::size_t call = 0; at < s.left.size(); ++call) {
        // The last call is cut to what is left, so the sizes need not add up to the signal's
        // length.
        const std::size_t n = std::min(sizes[call % sizes.size()], s.left.size() - at);
        EXPECT_TRUE(
            t.process_planar_in_place(std::span<float>(s.left).subspan(at, n), std::span<float>(s.right).subspan(at, n))
                .has_value());
        at += n;
    }
    return s;
}

// The reference for one shift on one channel, with the geometry the transposer uses at 48 kHz. It
// is fed in calls of at most 1024 frames, the block size it is prepared for.
std::vector<float> run_stream(std::int8_t shift, std::uint64_t offset, const std::vector<float>& input) {
    auto stream = PreparedCapoStream::prepare_with_hop_offset({1024, 2048, 512, 48000, shift, false}, offset).value();
    std::vector<float> out(input.size());
    for (std::size_t at = 0; at < input.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, input.size() - at);
        EXPECT_TRUE(stream.process(std::span<const float>(input).subspan(at, n), std::span<float>(out).subspan(at, n))
                        .has_value());
    }
    return out;
}

TEST(CandidateSpec, GeometryRampsAndRefusals) {
    struct Case {
        std::uint32_t rate;
        bool quality;
        std::uint64_t n, h, ramp;
    };
    // The ramp is 20 ms of the rate, such as 48000 * 0.02 = 960. Quality doubles the analysis and
    // hop sizes but leaves the ramp as it is.
    const Case cases[] = {{44100, false, 2048, 512, 882},   {48000, false, 2048, 512, 960},
                          {88200, false, 4096, 1024, 1764}, {96000, false, 4096, 1024, 1920},
                          {48000, true, 4096, 1024, 960},   {96000, true, 8192, 2048, 1920}};
    for (const Case& c : cases) {
        const auto settings = TransposeSpec::create(c.rate, 4096, c.quality).value();
        EXPECT_EQ(settings.analysis_frames(), c.n) << c.rate;
        EXPECT_EQ(settings.hop_frames(), c.h) << c.rate;
        EXPECT_EQ(settings.ramp_frames(), c.ramp) << c.rate;
        // The stream's block is 1024 although the host block given here is 4096, as the transposer
        // cuts host blocks into pieces.
        EXPECT_EQ(settings.stream_config().max_block_frames, 1024u);
        EXPECT_EQ(settings.stream_config().shift, 0);
        EXPECT_EQ(settings.stream_config().quality, c.quality);
    }
    using K = TransposePrepareError::Kind;
    // Both arguments are refusable here, and the rate error is the one expected: the rate is
    // checked before the block size.
    EXPECT_EQ(TransposeSpec::create(32000, 0, false).error(), (TransposePrepareError{K::UnsupportedSampleRate, 32000}));
    EXPECT_EQ(TransposeSpec::create(48000, 0, false).error(),
              (TransposePrepareError{K::UnsupportedMaximumBlockFrames, 0}));
    EXPECT_EQ(TransposeSpec::create(48000, 4097, false).error(),
              (TransposePrepareError{K::UnsupportedMaximumBlockFrames, 4097}));
}

// Exact equality is possible because settled dry output skips the weighted sum. The stored shift
// must have no influence while the switch is off.
TEST(CandidateTranspose, DisabledIsAnExactDelayAtAnyShift) {
    const auto input = noise(6000, 1);
    for (std::int8_t shift : {0, -5, -12}) {
        auto t = PreparedTranspose::prepare(settings_48k(), false, shift);
        // Calls of 700 frames do not divide the 2048-frame delay, so its index wraps in the middle
        // of a call.
        const auto out = run(t, input, {700});
        for (std::size_t i = 0; i < input.left.size(); ++i) {
            ASSERT_EQ(out.left[i], i < 2048 ? 0.0f : input.left[i - 2048]) << int(shift) << " " << i;
            ASSERT_EQ(out.right[i], i < 2048 ? 0.0f : input.right[i - 2048]) << int(shift) << " " << i;
        }
    }
}

// Each selection is its capo stream alone, the left channel's at hop offset 0
// and the right channel's at half a hop: the shared analysis changes nothing
// a drop hears beyond the last bits of its double sums (a sample may round to
// the neighbouring float).
TEST(CandidateTranspose, EnabledEqualsItsStandaloneStream) {
    const auto input = noise(8000, 2);
    for (int shift = -1; shift >= -12; --shift) {
        SCOPED_TRACE(shift);
        auto t = PreparedTranspose::prepare(settings_48k(), true, static_cast<std::int8_t>(shift));
        // The transposer runs in calls of 512 and the reference in calls of 1024, so the match
        // must not depend on the call size either.
        const auto out = run(t, input);
        // The right channel's frames fall half a hop (256) after the left's.
        const auto left = run_stream(static_cast<std::int8_t>(shift), 0, input.left);
        const auto right = run_stream(static_cast<std::int8_t>(shift), 256, input.right);
        std::size_t first_non_zero = 0;
        while (left[first_non_zero] == 0.0f) ++first_non_zero;
        // Shows that the stream's latency equals the dry delay; with another latency the two would
        // be out of step during a crossfade.
        EXPECT_EQ(first_non_zero, 2048u);
        for (std::size_t i = 0; i < input.left.size(); ++i) {
            // 1.2e-7 of the value is about one float step, and 1e-12 keeps the bound above zero
            // where the reference is 0.
            ASSERT_NEAR(out.left[i], left[i], 1.2e-7f * std::fabs(left[i]) + 1e-12f) << i;
            ASSERT_NEAR(out.right[i], right[i], 1.2e-7f * std::fabs(right[i]) + 1e-12f) << i;
        }
    }
}

// The references run over the whole input without a change. Matching them right after the change
// shows that the newly selected stream was already running and needs no warm-up.
TEST(CandidateTranspose, ShiftAndEnableChangesCrossfadeOverTwentyMilliseconds) {
    const auto input = noise(9000, 3);
    // Later than the 2048 frames of latency, so both sides of the crossfade carry sound when it
    // begins.
    const std::size_t change = 4096;
    const auto s5 = run_stream(-5, 0, input.left);
    const auto s7 = run_stream(-7, 0, input.left);
    std::vector<float> dry(input.left.size(), 0.0f);
    for (std::size_t i = 2048; i < dry.size(); ++i) dry[i] = input.left[i - 2048];

    struct Case {
        bool enabled_before;
        const std::vector<float>& from;
        const std::vector<float>& to;
    };
    // The first case fades between two streams, the second from dry to a stream, changing the
    // switch and the shift in one call.
    for (const Case& c : {Case{true, s5, s7}, Case{false, dry, s7}}) {
        auto t = PreparedTranspose::prepare(settings_48k(), c.enabled_before, -5);
        Stereo head{std::vector<float>(input.left.begin(), input.left.begin() + change),
                    std::vector<float>(input.right.begin(), input.right.begin() + change)};
        Stereo tail{std::vector<float>(input.left.begin() + change, input.left.end()),
                    std::vector<float>(input.right.begin() + change, input.right.end())};
        (void)run(t, head);
        t.apply_parameters(true, -7);
        EXPECT_EQ(t.ramp_frames_left(), 960u);
        const auto out = run(t, tail);
        // The weights advance before a frame is mixed, so the first frame after the change already
        // has 1/960 of the new signal and frame 960 has all of it.
        for (std::size_t j = 1; j <= 960; ++j) {
            const std::size_t i = change + j - 1;
            const double a = static_cast<double>(j) / 960.0;
            const double expected = (1.0 - a) * c.from[i] + a * c.to[i];
            ASSERT_NEAR(out.left[j - 1], expected, 1e-6) << "ramp frame " << j;
        }
        // Starts on the last ramp frame, index 4096 + 959 = 5055, where the weights have been set
        // to the target exactly; from there equality is exact.
        for (std::size_t i = change + 959; i < input.left.size(); ++i) ASSERT_EQ(out.left[i - change], s7[i]) << i;
    }
}

TEST(CandidateTranspose, ParameterChangesAndRamps) {
    const auto input = noise(3000, 4);
    // The stored values change nothing, also in the middle of a ramp.
    auto t = PreparedTranspose::prepare(settings_48k(), true, -5);
    // The twin gets the same real changes but none of the redundant calls, so any effect of those
    // calls shows as a difference.
    auto twin = PreparedTranspose::prepare(settings_48k(), true, -5);
    (void)run(t, input);
    (void)run(twin, input);
    t.set_shift(-7);
    twin.set_shift(-7);
    // 300 frames leave 660 of the 960-frame ramp, so the redundant calls below fall in the middle
    // of it.
    Stereo part{std::vector<float>(input.left.begin(), input.left.begin() + 300),
                std::vector<float>(input.right.begin(), input.right.begin() + 300)};
    (void)run(t, part);
    (void)run(twin, part);
    t.apply_parameters(true, -7);
    t.set_enabled(true);
    ASSERT_TRUE(t.try_set_shift(-7).has_value());
    EXPECT_EQ(run(t, input), run(twin, input));

    // A change during a ramp starts a new ramp from where the weights are.
    (void)run(t, part);
    t.set_shift(-9);
    (void)run(t, part);
    // After 300 of 960 frames from -7 to -9, weight 7 is near 0.6875 and weight 9 near 0.3125.
    const auto weights = t.current_weights();
    EXPECT_GT(weights[7], 0.0);
    EXPECT_LT(weights[7], 1.0);
    t.set_shift(-2);
    // A setter leaves the current weights alone; they move only when frames are processed. The
    // ramp length starts again at 960.
    EXPECT_EQ(t.current_weights(), weights);
    EXPECT_EQ(t.ramp_frames_left(), 960u);
    for (std::size_t k = 0; k < 13; ++k) {
        EXPECT_EQ(t.target_weights()[k], k == 2 ? 1.0 : 0.0);
        // Three weights have a step now: index 2 rises while 7 and 9 fall, each by its own
        // distance over 960. The rest have step 0.
        EXPECT_EQ(t.weight_steps()[k], (t.target_weights()[k] - weights[k]) / 960.0);
    }

    // A shift change while disabled starts no ramp.
    auto off = PreparedTranspose::prepare(settings_48k(), false, -5);
    // The dry weight stays selected, so only the stored shift changes.
    off.set_shift(-8);
    EXPECT_EQ(off.ramp_frames_left(), 0u);
    EXPECT_EQ(off.shift(), -8);
    EXPECT_EQ(off.current_weights()[0], 1.0);
}

TEST(CandidateTranspose, BlockSplitsDoNotChangeTheOutput) {
    const auto input = noise(5000, 5);
    std::vector<Stereo> outputs;
    // The sizes put the call borders at different places relative to the hops and the pieces, down
    // to one frame per call.
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{2500}, {1024, 1024, 452}, {1}, {7}, {1000}}) {
        auto t = PreparedTranspose::prepare(settings_48k(), true, -3);
        // The signal is cut at frame 2300 for each list of sizes, so the shift change falls on the
        // same frame whatever the call size.
        Stereo part{std::vector<float>(input.left.begin(), input.left.begin() + 2300),
                    std::vector<float>(input.right.begin(), input.right.begin() + 2300)};
        Stereo out = run(t, part, sizes);
        t.set_shift(-4);  // a ramp across the splits
        Stereo rest{std::vector<float>(input.left.begin() + 2300, input.left.end()),
                    std::vector<float>(input.right.begin() + 2300, input.right.end())};
        const Stereo more = run(t, rest, sizes);
        out.left.insert(out.left.end(), more.left.begin(), more.left.end());
        out.right.insert(out.right.end(), more.right.begin(), more.right.end());
        outputs.push_back(out);
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << "split " << i;
}

TEST(CandidateTranspose, NonFiniteInputBecomesZeroAndIsCountedPerChannel) {
    auto input = noise(4000, 6);
    // A copy with zeros written where the input gets its bad samples, so equal outputs prove that
    // a bad sample acts just like a 0.
    auto zeroed = input;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i : {10u, 500u, 3000u}) {
        input.left[i] = nan;
        zeroed.left[i] = 0.0f;
    }
    input.right[77] = -inf;
    zeroed.right[77] = 0.0f;
    auto t = PreparedTranspose::prepare(settings_48k(), true, -6);
    auto clean = PreparedTranspose::prepare(settings_48k(), true, -6);
    EXPECT_EQ(run(t, input), run(clean, zeroed));
    EXPECT_EQ(t.nonfinite_counts().input_left, 3u);
    EXPECT_EQ(t.nonfinite_counts().input_right, 1u);
    // No bad input sample reached the stream outputs or the mixed sum.
    EXPECT_EQ(t.nonfinite_counts().output_left, 0u);
    t.reset();
    EXPECT_EQ(t.nonfinite_counts(), capo_live::NonFiniteCounts{});
}

// The twin sees none of the refused calls. Equal outputs at the end show that refusals moved
// neither the delay nor the streams nor the weights.
TEST(CandidateTranspose, RefusalsTouchNothing) {
    auto t = PreparedTranspose::prepare(settings_48k(), true, -4);
    auto twin = PreparedTranspose::prepare(settings_48k(), true, -4);
    // One frame more than the prepared maximum of 4096. The first refusal uses short spans of
    // unequal length instead.
    auto a = noise(4097, 7);
    const auto copy = a;
    EXPECT_EQ(
        t.process_planar_in_place(std::span<float>(a.left).first(256), std::span<float>(a.right).first(255)).error(),
        TransposeProcessError::channel_length_mismatch(256, 255));
    EXPECT_EQ(t.process_planar_in_place(a.left, a.right).error(),
              TransposeProcessError::input_block_too_large(4097, 4096));
    EXPECT_EQ(a, copy);
    // The nearest values outside the range on either side.
    for (std::int8_t shift : {1, -13}) {
        EXPECT_EQ(t.try_set_shift(shift).error(),
                  (TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, shift}));
    }
    EXPECT_EQ(t.shift(), -4);
    EXPECT_EQ(t.ramp_frames_left(), 0u);
    const auto input = noise(3000, 8);
    EXPECT_EQ(run(t, input), run(twin, input));
}

TEST(CandidateTranspose, ResetEqualsAFreshPrepare) {
    auto t = PreparedTranspose::prepare(settings_48k(), false, -2);
    (void)run(t, noise(3000, 9));
    // The 500 frames that follow cover only part of the 960-frame ramp, so the reset below also
    // has to end a running ramp.
    t.apply_parameters(true, -11);
    (void)run(t, noise(500, 10));
    t.reset();
    // Prepared with the values stored last, not with those of the first prepare, because reset
    // keeps the switch and the shift.
    auto fresh = PreparedTranspose::prepare(settings_48k(), true, -11);
    const auto input = noise(5000, 11);
    EXPECT_EQ(run(t, input), run(fresh, input));
}

// The death checks run their statement in a child process, so t is still usable for the next one.
// The last check shows that the shift is tested even when the switch is turned off.
TEST(CandidateTransposeDeathTest, ShiftOutsideTheRangeStopsTheProgram) {
    EXPECT_DEATH((void)PreparedTranspose::prepare(settings_48k(), true, 1), "validated compatibility shift");
    auto t = PreparedTranspose::prepare(settings_48k(), true, -3);
    EXPECT_DEATH(t.set_shift(-13), "validated compatibility shift");
    EXPECT_DEATH(t.apply_parameters(false, 5), "validated compatibility shift");
}

// Prepare and the noise come before the guarded scope because both allocate. Inside it, the full
// block takes four pieces, the later one of 1500 frames takes 1024 and 476, and the setters are
// called with a refused shift too.
TEST(CandidateTranspose, ProcessSettersAndResetDoNotAllocate) {
    auto t = PreparedTranspose::prepare(settings_48k(), true, -5);
    auto s = noise(4096, 12);
    {
        platform::testing::AllocationGuard guard;
        (void)t.process_planar_in_place(s.left, s.right);
        t.set_shift(-7);
        t.set_enabled(false);
        t.apply_parameters(true, -1);
        (void)t.try_set_shift(-13);
        (void)t.process_planar_in_place(std::span<float>(s.left).first(1500), std::span<float>(s.right).first(1500));
        t.reset();
    }
}

}  // namespace
