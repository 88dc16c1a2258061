/*
 * Checks the frame sizes and refusals of TransposeSpec, then the pass-through in both forms, with
 * and without a delay line. Each pass-through test makes its object through PreparedTranspose,
 * runs blocks in place and compares the samples with the input moved by the latency. The numbers
 * rest on 48 kHz at quality 0, where the latency is 1024 frames. The counters are checked as well,
 * because they show whether a refused block was read or a reset was complete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pitch/transpose/prepared_transpose.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_transpose {
namespace {

TransposeSpec spec_at(std::uint32_t rate, std::uint8_t quality, std::uint64_t block = 4096) {
    auto spec = TransposeSpec::create(rate, block, quality);
    EXPECT_TRUE(spec.has_value());
    return *spec;
}

// A recognisable, non-repeating signal: distinct values per frame and side.
std::vector<float> ramp_signal(std::size_t frames, float offset) {
    // Values step by 0.001 and repeat after 997 frames. As 1024 is 27 more than 997, a sample and
    // the one 1024 frames earlier always differ, so output that was not delayed cannot pass.
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = offset + 0.001f * static_cast<float>(i % 997) - 0.4f;
    return out;
}

// The rows fit a base of 1024 frames at 44.1 and 48 kHz and 2048 at 88.2 and 96 kHz, times quality
// + 1: 48000 at quality 3 gives 1024 x 4 = 4096, and 96000 at quality 255 gives 2048 x 256 =
// 524288.
TEST(OrvelTransposeSpec, FrameLengthFollowsRateAndQuality) {
    struct Case {
        std::uint32_t rate;
        std::uint8_t quality;
        std::uint64_t analysis;
    };
    const Case cases[] = {
        {48000, 0, 1024}, {44100, 0, 1024},     {88200, 0, 2048},     {96000, 1, 4096},
        {48000, 3, 4096}, {44100, 255, 262144}, {96000, 255, 524288},
    };
    for (const Case& c : cases) {
        auto spec = TransposeSpec::create(c.rate, 256, c.quality);
        ASSERT_TRUE(spec.has_value()) << c.rate;
        EXPECT_EQ(spec->analysis_frames(), c.analysis) << c.rate << " q" << int(c.quality);
        // Four hops make one frame, so 1024 frames give a hop of 256.
        EXPECT_EQ(spec->hop_frames(), c.analysis / 4);
        EXPECT_EQ(spec->latency_frames(), c.analysis);
        EXPECT_EQ(spec->max_block_frames(), 256u);
        EXPECT_EQ(spec->sample_rate_hz(), c.rate);
        EXPECT_EQ(spec->quality(), c.quality);
    }
}

TEST(OrvelTransposeSpec, ChecksRateBeforeBlock) {
    using K = TransposePrepareError::Kind;
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
        K kind;
        std::uint64_t value;
    };
    // The first row is wrong in both values and must name the rate, which fixes the order of the
    // checks. 48001 shows that a rate close to a supported one is not rounded to it.
    const Case cases[] = {
        {32000, 0, K::UnsupportedSampleRate, 32000},
        {48001, 512, K::UnsupportedSampleRate, 48001},
        {48000, 0, K::UnsupportedMaximumBlockFrames, 0},
        {96000, 4097, K::UnsupportedMaximumBlockFrames, 4097},
    };
    for (const Case& c : cases) {
        auto spec = TransposeSpec::create(c.rate, c.block, 0);
        ASSERT_FALSE(spec.has_value());
        EXPECT_EQ(spec.error(), (TransposePrepareError{c.kind, c.value}));
    }
    EXPECT_EQ(to_string(TransposeSpec::create(32000, 0, 0).error()), "UnsupportedSampleRate(32000)");
    // 1 and 4096 are the two ends of the accepted block range; 0 and 4097 above lie just outside.
    EXPECT_TRUE(TransposeSpec::create(48000, 1, 0).has_value());
    EXPECT_TRUE(TransposeSpec::create(48000, 4096, 0).has_value());
}

TEST(PassThrough, DelaysBothChannelsByTheFrameLengthBitForBit) {
    const TransposeSpec spec = spec_at(48000, 0);
    auto pass = PreparedTranspose::prepare_permanently_disabled(spec);
    EXPECT_EQ(pass.latency_frames(), 1024u);
    const std::size_t frames = 5000;
    const std::vector<float> in_left = ramp_signal(frames, 0.0f);
    const std::vector<float> in_right = ramp_signal(frames, 0.25f);
    std::vector<float> left = in_left, right = in_right;
    // Uneven blocks: the delay must not depend on them.
    std::size_t at = 0;
    for (std::size_t block : {1u, 7u, 1000u, 4096u}) {
        // The first three blocks take 1008 frames, so the last is cut from 4096 to the remaining
        // 3992 and the total is exactly 5000.
        const std::size_t n = std::min(block, frames - at);
        ASSERT_TRUE(pass.process_planar_in_place({left.data() + at, n}, {right.data() + at, n}).has_value());
        at += n;
    }
    ASSERT_EQ(at, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float want_left = i < 1024 ? 0.0f : in_left[i - 1024];
        const float want_right = i < 1024 ? 0.0f : in_right[i - 1024];
        // Comparing bits also tells -0.0 from 0.0, which a float comparison would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(left[i]), std::bit_cast<std::uint32_t>(want_left)) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(right[i]), std::bit_cast<std::uint32_t>(want_right)) << i;
    }
    EXPECT_EQ(pass.nonfinite_counts(), NonFiniteCounts{});
}

TEST(PassThrough, NonFiniteInputComesOutAsZeroOneLatencyLaterAndIsCounted) {
    const TransposeSpec spec = spec_at(48000, 0);
    auto pass = PreparedTranspose::prepare_permanently_disabled(spec);
    std::vector<float> left(2048, 0.5f), right(2048, -0.5f);
    left[5] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(pass.process_planar_in_place(left, right).has_value());
    // Input frame 5 leaves at 5 + 1024 = 1029. Its neighbours keep 0.5, so one bad sample affects
    // one output sample only.
    EXPECT_EQ(left[1029], 0.0f);
    EXPECT_EQ(left[1028], 0.5f);
    EXPECT_EQ(left[1030], 0.5f);
    // Only the left input counter moves. The sample was already 0 when it entered the delay, so it
    // is not counted a second time on the way out.
    EXPECT_EQ(pass.nonfinite_counts(), (NonFiniteCounts{1, 0, 0, 0}));

    // reset clears the delay and the counters: the same as a fresh pass-through.
    pass.reset();
    EXPECT_EQ(pass.nonfinite_counts(), NonFiniteCounts{});
    // The line still held 0.5 and -0.5 from the run before. Had reset kept them, the first 1024
    // outputs would show those values and not 0.
    std::vector<float> l(1100, 0.25f), r(1100, 0.125f);
    ASSERT_TRUE(pass.process_planar_in_place(l, r).has_value());
    EXPECT_EQ(l[1023], 0.0f);
    EXPECT_EQ(l[1024], 0.25f);
    EXPECT_EQ(r[1023], 0.0f);
    EXPECT_EQ(r[1024], 0.125f);
}

TEST(PassThrough, WithoutDelayPassesAtOnceSanitizingAndCounting) {
    // This spec has frames of 4096, so a latency of 0 shows that the form without a delay ignores
    // the frame length.
    const TransposeSpec spec = spec_at(96000, 1);
    auto pass = PreparedTranspose::prepare_permanently_disabled_without_delay(spec);
    EXPECT_EQ(pass.latency_frames(), 0u);
    std::vector<float> left = {0.5f, std::numeric_limits<float>::infinity(), -0.25f, 1.0f};
    std::vector<float> right = {std::numeric_limits<float>::quiet_NaN(), 0.75f, -std::numeric_limits<float>::infinity(),
                                -1.0f};
    ASSERT_TRUE(pass.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(left, (std::vector<float>{0.5f, 0.0f, -0.25f, 1.0f}));
    EXPECT_EQ(right, (std::vector<float>{0.0f, 0.75f, 0.0f, -1.0f}));
    // The left input has one infinity and the right a NaN and an infinity, hence 1 and 2.
    EXPECT_EQ(pass.nonfinite_counts(), (NonFiniteCounts{1, 2, 0, 0}));
    pass.reset();
    EXPECT_EQ(pass.nonfinite_counts(), NonFiniteCounts{});
}

TEST(PassThrough, RefusesBadBlocksWithoutTouchingEitherSpan) {
    for (bool with_delay : {true, false}) {
        const TransposeSpec spec = spec_at(48000, 0);
        auto pass = with_delay ? PreparedTranspose::prepare_permanently_disabled(spec)
                               : PreparedTranspose::prepare_permanently_disabled_without_delay(spec);
        // Infinity makes any processing visible: a frame handled by mistake would turn to 0 and
        // raise a counter.
        std::vector<float> left(4097, std::numeric_limits<float>::infinity());
        std::vector<float> right(4097, 0.5f);

        // Both lengths are below the block limit, so only the mismatch can be the cause of the
        // refusal.
        auto mismatch = pass.process_planar_in_place({left.data(), 256}, {right.data(), 255});
        ASSERT_FALSE(mismatch.has_value());
        EXPECT_EQ(mismatch.error(), TransposeProcessError::channel_length_mismatch(256, 255));
        EXPECT_EQ(to_string(mismatch.error()), "ChannelLengthMismatch { left_frames: 256, right_frames: 255 }");

        auto too_large = pass.process_planar_in_place(left, right);
        ASSERT_FALSE(too_large.has_value());
        EXPECT_EQ(too_large.error(), TransposeProcessError::input_block_too_large(4097, 4096));

        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(std::isinf(left[i]));
            ASSERT_EQ(right[i], 0.5f);
        }
        EXPECT_EQ(pass.nonfinite_counts(), NonFiniteCounts{});

        // An empty block succeeds and moves nothing: the next sample still
        // comes out one full latency later.
        ASSERT_TRUE(pass.process_planar_in_place({}, {}).has_value());
        // 1025 frames reach one past the latency: with the delay, frames 0 to 1023 are the initial
        // zeros and frame 1024 is the first input sample.
        std::vector<float> l(1025, 0.5f), r(1025, 0.5f);
        ASSERT_TRUE(pass.process_planar_in_place(l, r).has_value());
        EXPECT_EQ(l[0], with_delay ? 0.0f : 0.5f);
        EXPECT_EQ(l[1023], with_delay ? 0.0f : 0.5f);
        EXPECT_EQ(l[1024], 0.5f);
    }
}

TEST(PassThrough, ProcessAndResetNeverAllocate) {
    const TransposeSpec spec = spec_at(48000, 0);
    auto pass = PreparedTranspose::prepare_permanently_disabled(spec);
    auto bare = PreparedTranspose::prepare_permanently_disabled_without_delay(spec);
    // Made before the guard, so the test's own buffers are not within its scope. The NaN side
    // sends the calls through the sanitizing path too.
    std::vector<float> left(4096, 0.25f), right(4096, std::numeric_limits<float>::quiet_NaN());
    {
        platform::testing::AllocationGuard guard;
        ASSERT_TRUE(pass.process_planar_in_place(left, right).has_value());
        ASSERT_TRUE(bare.process_planar_in_place(left, right).has_value());
        // The refusal builds an error value, and that path must not allocate either.
        ASSERT_FALSE(pass.process_planar_in_place({left.data(), 3}, {right.data(), 2}).has_value());
        pass.reset();
        bare.reset();
    }
}

}  // namespace
}  // namespace orvel_transpose
