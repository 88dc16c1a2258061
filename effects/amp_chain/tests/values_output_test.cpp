/*
 * Checks which floats the validated settings accept, the exact bits they store, and how the
 * two-channel output stage ramps, clips, counts and refuses. The value cases run through one table
 * of function pointers; the stage cases start from output_stage(), which hands back a fresh stage
 * for 48000 Hz and 1024 frames unless told otherwise. Where the sign of zero or the last bit
 * matters, bits are compared, because == on floats cannot tell -0.0 from 0.0. A stage carries
 * ramps and statistics from block to block, so the order of setter calls and blocks decides the
 * expected numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/amp_chain/output.hpp"
#include "effects/amp_chain/tests/amp_chain_test_util.hpp"
#include "effects/amp_chain/values.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_dsp {
namespace {

using orvel_effects::SetterResult;
using testing::bits;
using Channel = PreparedFullOutputSafety::Channel;

constexpr float k_inf = std::numeric_limits<float>::infinity();

// The outcome of a create as a single comparable value: the stored bits, or
// the error kind.
template <typename Value>
std::expected<std::uint32_t, ControlValueError> stored_bits(float x) {
    const auto v = Value::create(x);
    if (!v) return std::unexpected(v.error());
    return bits(v->get());
}

TEST(AmpChainValues, RangesZerosAndErrors) {
    using R = std::expected<std::uint32_t, ControlValueError>;
    const auto non_finite = std::unexpected(ControlValueError::NonFinite);
    const auto out_of_range = std::unexpected(ControlValueError::OutOfRange);
    struct Case {
        const char* name;
        // Each stored_bits instantiation has this same plain signature, which lets unrelated value
        // types share one table.
        R (*create)(float);
        float input;
        R expected;
    };
    // Echo and doubler amounts turn -0.0 into +0.0, while normalized and dB values keep the sign
    // bit. The literal 1.0000001f rounds to 1 + 2^-23, the next float above 1, so the upper bound
    // is tested at its edge. NaN and infinities must report NonFinite, not OutOfRange, although an
    // infinity also lies outside the range.
    const Case cases[] = {
        {"echo -0", stored_bits<FullEchoAmount>, -0.0f, bits(0.0f)},
        {"echo 0", stored_bits<FullEchoAmount>, 0.0f, bits(0.0f)},
        {"echo 1", stored_bits<FullEchoAmount>, 1.0f, bits(1.0f)},
        {"echo nan", stored_bits<FullEchoAmount>, std::nanf(""), non_finite},
        {"echo above", stored_bits<FullEchoAmount>, 1.0000001f, out_of_range},
        {"echo below", stored_bits<FullEchoAmount>, -1e-30f, out_of_range},
        {"doubler -inf", stored_bits<FullDoublerAmount>, -k_inf, non_finite},
        {"normalized -0", stored_bits<FullOutputNormalized>, -0.0f, bits(-0.0f)},
        {"normalized 0", stored_bits<FullOutputNormalized>, 0.0f, bits(0.0f)},
        {"normalized 1", stored_bits<FullOutputNormalized>, 1.0f, bits(1.0f)},
        {"normalized nan", stored_bits<FullOutputNormalized>, std::nanf(""), non_finite},
        {"normalized above", stored_bits<FullOutputNormalized>, 1.0000001f, out_of_range},
        {"db 12", stored_bits<FullOutputDb>, 12.0f, bits(12.0f)},
        {"db -24", stored_bits<FullOutputDb>, -24.0f, bits(-24.0f)},
        {"db -0", stored_bits<FullOutputDb>, -0.0f, bits(-0.0f)},
        {"db 12.01", stored_bits<FullOutputDb>, 12.01f, out_of_range},
        {"db -24.01", stored_bits<FullOutputDb>, -24.01f, out_of_range},
        {"db inf", stored_bits<FullOutputDb>, k_inf, non_finite},
    };
    for (const Case& c : cases) EXPECT_EQ(c.create(c.input), c.expected) << c.name;

    // The two error names are aliases of ControlValueError, so these lines fix the numbers of that
    // one shared type. SetterResult gives the same two outcomes the same numbers.
    EXPECT_EQ(static_cast<int>(FullDepthAmountError::NonFinite), 0);
    EXPECT_EQ(static_cast<int>(FullDoublerAmountError::OutOfRange), 1);
    EXPECT_EQ(orvel_core::to_string(FullDoublerAmountError::NonFinite), "NonFinite");
    EXPECT_EQ(to_string(LaneCountError{1}), "UnsupportedLanes(1)");
    EXPECT_EQ(to_string(MonoBlockTooLongError{1025, 1024}), "BlockTooLong { length: 1025, maximum: 1024 }");
}

// Returned by value, so each test owns its ramps and counters and none leak into the next test.
PreparedFullOutputSafety output_stage(std::uint32_t rate = 48000, std::uint64_t block = 1024) {
    auto stage = PreparedFullOutputSafety::prepare(testing::spec(rate, block, 2));
    EXPECT_TRUE(stage.has_value());
    return *stage;
}

TEST(OutputSafety, RefusesOtherThanTwoLanesAndStartsAtUnity) {
    const auto mono = PreparedFullOutputSafety::prepare(testing::spec(48000, 64, 1));
    ASSERT_FALSE(mono.has_value());
    EXPECT_EQ(mono.error(), LaneCountError{1});

    auto stage = output_stage();
    EXPECT_EQ(stage.target_db(), 0.0f);
    EXPECT_EQ(stage.target_gain(), 1.0f);
    EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 0u);
    // Unity gain must pass samples bit for bit: the subnormal 1e-40f may not be flushed and -0.0f
    // must keep its sign.
    std::vector<float> left = {0.25f, -0.75f, 1.0f}, right = {-1.0f, 1e-40f, -0.0f};
    const auto l = left, r = right;
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(bits(left[i]), bits(l[i]));
        EXPECT_EQ(bits(right[i]), bits(r[i]));
    }
    // The right channel holds -1.0f, so a magnitude of exactly 1 counts towards the peak but not
    // as clipped.
    EXPECT_EQ(stage.statistics(Channel::Right).clipped.value(), 0u);
    EXPECT_EQ(stage.statistics(Channel::Right).peak, 1.0f);
}

TEST(OutputSafety, LevelChangesRampOnceAndLandExactly) {
    auto stage = output_stage();
    EXPECT_EQ(stage.ramp_frames(), 960u);
    EXPECT_EQ(stage.try_set_target_db(6.0f), SetterResult::Success);
    // About 1.9953. The stage must arrive at the very bits of this expression, hence the bit
    // comparisons that follow.
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_EQ(bits(stage.target_gain()), bits(g));
    // The setter only arms the ramp; frames are used up by processing, so all 960 are still left
    // here.
    EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 960u);

    std::vector<float> left(100, 0.25f), right(100, -0.25f);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(stage.ramp(Channel::Right).remaining(), 860u);
    // The same level again starts no second ramp.
    EXPECT_EQ(stage.try_set_target_db(6.0f), SetterResult::Success);
    EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 860u);
    EXPECT_EQ(stage.ramp(Channel::Right).remaining(), 860u);

    // 859 of the 860 remaining frames leave exactly one, which exposes a ramp that ends a frame
    // early or late.
    left.assign(859, 0.25f);
    right.assign(859, -0.25f);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 1u);
    EXPECT_LT(left.back(), g * 0.25f);
    // Two frames: the first takes the last ramp step, the second shows that the gain then holds.
    left.assign(2, 0.25f);
    right.assign(2, -0.25f);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    // The 960th frame is exactly on the target, and stays there.
    EXPECT_EQ(bits(left[0]), bits(g * 0.25f));
    EXPECT_EQ(bits(right[0]), bits(g * -0.25f));
    EXPECT_EQ(bits(left[1]), bits(g * 0.25f));
    EXPECT_EQ(bits(stage.ramp(Channel::Left).current()), bits(g));

    // Refusals keep the level; a ramp that runs starts over from the present gain.
    EXPECT_EQ(stage.try_set_target_db(12.01f), SetterResult::OutOfRange);
    EXPECT_EQ(stage.try_set_target_db(std::nanf("")), SetterResult::NonFinite);
    EXPECT_EQ(stage.target_db(), 6.0f);
    EXPECT_EQ(stage.try_set_target_db(-24.0f), SetterResult::Success);
    // The vectors still hold two frames, so the fall to -24 dB has gone only 2 of its 960 steps
    // when the next change comes.
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(stage.try_set_target_db(0.0f), SetterResult::Success);
    EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 960u);
    // The new step is measured from the present gain, which is still close to the 6 dB gain, and
    // not from the -24 dB target just abandoned. Starting from that target would make the level
    // jump.
    EXPECT_EQ(bits(stage.ramp(Channel::Left).step()), bits((1.0f - stage.ramp(Channel::Left).current()) / 960.0f));

    // 44.1 kHz: ceil(882) frames; 88.2 kHz: 1764.
    EXPECT_EQ(output_stage(44100).ramp_frames(), 882u);
    EXPECT_EQ(output_stage(88200).ramp_frames(), 1764u);
}

TEST(OutputSafety, ClipsCountsAndRepairs) {
    auto stage = output_stage();
    ASSERT_EQ(stage.try_set_target_db(6.0f), SetterResult::Success);
    // 960 silent frames finish the ramp, so the samples that follow meet the settled gain of about
    // 1.9953.
    std::vector<float> left(960, 0.0f), right(960, 0.0f);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());

    left = {0.9f, std::nanf(""), k_inf, -0.9f, 0.1f};
    right = {-0.9f, -k_inf, 0.2f, std::nanf(""), 0.0f};
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    // 0.9 x 1.9953 is about 1.796 and is cut to 1.0, NaN and infinity become 0.0, and 0.1 x 1.9953
    // is about 0.2 and passes unclipped.
    EXPECT_EQ(left, (std::vector<float>{1.0f, 0.0f, 0.0f, -1.0f, 0.1f * stage.target_gain()}));
    EXPECT_EQ(right, (std::vector<float>{-1.0f, 0.0f, 0.2f * stage.target_gain(), 0.0f, 0.0f}));
    const auto& l = stage.statistics(Channel::Left);
    const auto& r = stage.statistics(Channel::Right);
    // Clipped and non-finite samples are counted apart: left has 0.9 and -0.9 in the first count,
    // NaN and infinity in the second.
    EXPECT_EQ(l.clipped.value(), 2u);
    EXPECT_EQ(l.non_finite.value(), 2u);
    EXPECT_EQ(r.clipped.value(), 1u);
    EXPECT_EQ(r.non_finite.value(), 2u);
    // The peak is taken after the gain but before the clip, otherwise it would read 1.0 here.
    EXPECT_EQ(l.peak, 1.7957361f);
    EXPECT_EQ(r.peak, 1.7957361f);

    // Non-finite samples leave the peak where it was.
    left = {std::nanf("")};
    right = {k_inf};
    // A fresh stage is needed, since the first one already holds a peak of about 1.796 that would
    // hide a wrong update.
    auto quiet = output_stage();
    ASSERT_TRUE(quiet.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(quiet.statistics(Channel::Left).peak, 0.0f);
    EXPECT_EQ(quiet.statistics(Channel::Right).peak, 0.0f);
    EXPECT_EQ(quiet.statistics(Channel::Right).non_finite.value(), 1u);
}

TEST(OutputSafety, RefusedBlocksTouchNothing) {
    auto stage = output_stage(48000, 64);
    // Arms a 960-frame ramp, so that a refused block which still advanced the stage would show in
    // remaining().
    ASSERT_EQ(stage.try_set_target_db(-6.0f), SetterResult::Success);
    struct Case {
        std::size_t left, right;
        orvel_effects::PlanarLengthError error;
    };
    const Case cases[] = {
        {10, 11, orvel_effects::PlanarLengthError::channel_length_mismatch(10, 11)},
        {65, 65, orvel_effects::PlanarLengthError::block_too_long(65, 64)},
    };
    for (const Case& c : cases) {
        // These fillings would change if processed: 2.0 is above full scale and NaN would be
        // repaired and counted.
        std::vector<float> left(c.left, 2.0f), right(c.right, std::nanf(""));
        const auto result = stage.process_planar_in_place(left, right);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(left, std::vector<float>(c.left, 2.0f));
        for (float x : right) EXPECT_TRUE(std::isnan(x));
        // Both cases share one stage, so the full 960 after the second case also proves the first
        // took nothing.
        EXPECT_EQ(stage.ramp(Channel::Left).remaining(), 960u);
        EXPECT_EQ(stage.statistics(Channel::Right).non_finite.value(), 0u);
    }
}

TEST(OutputSafety, BlockSplitsAgreeAcrossARampWithoutAllocating) {
    const std::vector<float> in_left = testing::noise(3000, 1, 1.4f), in_right = testing::noise(3000, 2, 1.4f);
    std::vector<float> reference_left, reference_right;
    // Splitting into single frames comes first and becomes the reference; 1024 is the longest
    // block the stage was prepared for.
    for (std::size_t split : {1u, 37u, 512u, 1024u}) {
        auto stage = output_stage();
        std::vector<float> left = in_left, right = in_right;
        {
            // The vectors are copied before this scope opens, so only the setter calls and the
            // processing fall under the guard.
            platform::testing::AllocationGuard guard;
            // A second change in the middle of the first ramp, at frame 500.
            ASSERT_EQ(stage.try_set_target_db(-3.0f), SetterResult::Success);
            testing::in_pieces(
                left.size(), split, 500,
                [&](std::size_t at, std::size_t n) {
                    ASSERT_TRUE(
                        stage.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
                },
                [&] { ASSERT_EQ(stage.try_set_target_db(4.5f), SetterResult::Success); });
        }
        // Empty only on the first pass, where the results are stored and there is nothing yet to
        // compare with.
        if (reference_left.empty()) {
            reference_left = left;
            reference_right = right;
            continue;
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(bits(left[i]), bits(reference_left[i])) << split << " " << i;
            ASSERT_EQ(bits(right[i]), bits(reference_right[i])) << split << " " << i;
        }
    }
}

}  // namespace
}  // namespace orvel_full_dsp
