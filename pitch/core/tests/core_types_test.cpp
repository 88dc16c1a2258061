/*
 * Pins the value types that the audio stages build on: which inputs their factories accept, which
 * error a refusal carries and how the results print. Most checks are tables or single calls on
 * expected-style results, where success is asserted before the value is read. The frame counter
 * tests cover rounding and 64-bit overflow, and a small sample stage at the end fixes the shape of
 * the stage concepts at compile time.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/control_value.hpp"
#include "pitch/core/mono_stage.hpp"
#include "pitch/core/rational_frame_counter.hpp"

namespace orvel_core {
namespace {

TEST(AudioSpec, ChecksRateThenBlockThenLanes) {
    using K = AudioSpecError::Kind;
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
        std::uint16_t lanes;
        bool ok;
        K kind;
        // The refused number itself, widened to 64 bits so that one field serves rate, block and
        // lanes; unused when ok is true.
        std::uint64_t value;
    };
    // Rows with several bad fields fix the order of checks: 32000, 0, 0 reports the rate, and
    // 44100, 0, 3 reports the block. The rates one off each supported value show that there is no
    // rounding to the nearest.
    const Case cases[] = {
        {48000, 512, 1, true, {}, 0},
        {48000, 1024, 2, true, {}, 0},
        {44100, 1, 1, true, {}, 0},
        {88200, 1024, 1, true, {}, 0},
        {96000, 7, 2, true, {}, 0},
        {32000, 0, 0, false, K::UnsupportedSampleRate, 32000},
        {44100, 0, 3, false, K::UnsupportedMaximumBlockFrames, 0},
        {44100, 1025, 1, false, K::UnsupportedMaximumBlockFrames, 1025},
        {96000, 1, 3, false, K::UnsupportedLanes, 3},
        {96000, 1, 0, false, K::UnsupportedLanes, 0},
        {44099, 512, 1, false, K::UnsupportedSampleRate, 44099},
        {44101, 512, 1, false, K::UnsupportedSampleRate, 44101},
        {47999, 512, 1, false, K::UnsupportedSampleRate, 47999},
        {48001, 512, 1, false, K::UnsupportedSampleRate, 48001},
        {88199, 512, 1, false, K::UnsupportedSampleRate, 88199},
        {88201, 512, 1, false, K::UnsupportedSampleRate, 88201},
        {95999, 512, 1, false, K::UnsupportedSampleRate, 95999},
        {96001, 512, 1, false, K::UnsupportedSampleRate, 96001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << ", " << c.block << ", " << c.lanes);
        auto spec = AudioSpec::create(c.rate, c.block, c.lanes);
        // Has to be ASSERT: on a mismatch the code below would read a value or an error that isn't
        // there.
        ASSERT_EQ(spec.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(spec->sample_rate_hz(), c.rate);
            EXPECT_EQ(spec->max_block_frames(), c.block);
            EXPECT_EQ(spec->lanes(), c.lanes);
        } else {
            EXPECT_EQ(spec.error(), (AudioSpecError{c.kind, c.value}));
        }
    }
}

TEST(AudioSpec, TextForms) {
    EXPECT_EQ(to_string(*AudioSpec::create(48000, 512, 1)),
              "AudioSpec { sample_rate_hz: 48000, max_block_frames: 512, lanes: 1 }");
    // All three fields are wrong here, but the text names just the first one refused.
    EXPECT_EQ(to_string(AudioSpec::create(32000, 0, 0).error()), "UnsupportedSampleRate { sample_rate_hz: 32000 }");
    EXPECT_EQ(to_string(AudioSpec::create(44100, 1025, 1).error()),
              "UnsupportedMaximumBlockFrames { max_block_frames: 1025 }");
    EXPECT_EQ(to_string(AudioSpec::create(96000, 1, 3).error()), "UnsupportedLanes { lanes: 3 }");
    EXPECT_EQ(*AudioSpec::create(48000, 512, 1), *AudioSpec::create(48000, 512, 1));
    EXPECT_NE(*AudioSpec::create(48000, 512, 1), *AudioSpec::create(48000, 512, 2));
}

TEST(AudioSpecDeathTest, UnsupportedRateInPreparedObjectIsFatal) {
    // The call runs in a child process, which must die with this message on its error stream; the
    // rejected rate is appended to the text.
    EXPECT_DEATH(unsupported_rate_in_prepared_object(22050), "AudioSpec admits only the supported rate matrix: 22050");
}

// Returns void because ASSERT_EQ leaves by a bare return. That ends this helper alone, so the
// caller still goes on to the next type.
template <typename T>
void check_normalized_constructor() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        bool ok;
        ControlValueError error;
    };
    // 1.0000001f rounds to the first float above 1, so the upper limit has no slack. -0.0 is
    // accepted since it compares equal to 0, while a tiny negative number is not.
    const Case cases[] = {
        {0.0f, true, {}},
        {1.0f, true, {}},
        {0.25f, true, {}},
        {-0.0f, true, {}},
        {1.0000001f, false, ControlValueError::OutOfRange},
        {-0.0000001f, false, ControlValueError::OutOfRange},
        {nan, false, ControlValueError::NonFinite},
        {inf, false, ControlValueError::NonFinite},
        {-inf, false, ControlValueError::NonFinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto v = T::create(c.value);
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            // Compared as bits because -0.0 == 0.0 would hide a lost sign: the value must be
            // stored untouched.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v->get()), std::bit_cast<std::uint32_t>(c.value));
        } else {
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

TEST(NormalizedValues, OneRoutineForEveryType) {
    check_normalized_constructor<PreampGainNormalized>();
    check_normalized_constructor<PostNamOutputNormalized>();
    check_normalized_constructor<MetalGateAmount>();
    EXPECT_EQ(to_string(ControlValueError::NonFinite), "NonFinite");
    EXPECT_EQ(to_string(ControlValueError::OutOfRange), "OutOfRange");
}

TEST(RationalFrameCounter, ExtentsAreExactAndRoundedUp) {
    // The output rate comes first. 1024 frames give 1024 * 48000 / 44100 = 1114.56, rounded up to
    // 1115, while 441 give exactly 480. The second number of an extent is frames times lanes.
    auto counter = *RationalFrameCounter::create(48000, 44100);
    EXPECT_EQ(counter.maximum_incremental_output_extent(1024, 1), (OutputExtent{1115, 1115}));
    EXPECT_EQ(counter.maximum_incremental_output_extent(441, 1), (OutputExtent{480, 480}));
    EXPECT_EQ(counter.maximum_incremental_output_extent(441, 2), (OutputExtent{480, 960}));
    EXPECT_EQ(counter.maximum_incremental_output_extent(0, 2), (OutputExtent{0, 0}));

    // Capacity is the mono extent plus the second argument, 480 + 20 = 500 below. A total of 0 is
    // refused, and so is a sum past 64 bits, both as SizeOutOfRange.
    EXPECT_EQ(counter.checked_mono_output_fifo_capacity_for_one_increment(0, 0).error(),
              RationalFrameCounterError::SizeOutOfRange);
    EXPECT_EQ(*counter.checked_mono_output_fifo_capacity_for_one_increment(0, 5), 5u);
    EXPECT_EQ(*counter.checked_mono_output_fifo_capacity_for_one_increment(441, 20), 500u);
    EXPECT_EQ(counter.checked_mono_output_fifo_capacity_for_one_increment(1, UINT64_MAX).error(),
              RationalFrameCounterError::SizeOutOfRange);
}

TEST(RationalFrameCounter, OverflowsAreReported) {
    // Nearly 2^32 times 2^33 is about 2^65 frames, too many for 64 bits. That is ExtentOverflow,
    // kept apart from the SizeOutOfRange given when the frames fit but a size derived from them
    // does not.
    auto wide = *RationalFrameCounter::create(UINT32_MAX, 1);
    EXPECT_EQ(wide.maximum_incremental_output_extent(std::uint64_t{1} << 33, 1).error(),
              RationalFrameCounterError::ExtentOverflow);
    EXPECT_EQ(wide.checked_mono_output_fifo_capacity_for_one_increment(std::uint64_t{1} << 33, 0).error(),
              RationalFrameCounterError::ExtentOverflow);
    // Largest extent that still fits: frames fit, samples for 2 lanes do not.
    auto unit = *RationalFrameCounter::create(1, 1);
    EXPECT_EQ(unit.maximum_incremental_output_extent(UINT64_MAX, 1), (OutputExtent{UINT64_MAX, UINT64_MAX}));
    EXPECT_EQ(unit.maximum_incremental_output_extent(UINT64_MAX, 2).error(), RationalFrameCounterError::SizeOutOfRange);
    // The second rate is the divisor, so 0 has to be refused at creation.
    EXPECT_FALSE(RationalFrameCounter::create(1, 0).has_value());
}

// A stage that satisfies both interfaces, to pin the concepts' shape.
struct Doubler {
    // Holds the latest output sample, the one piece of state that reset and the state copy act on.
    float last = 0.0f;
    void process_block(std::span<float> samples) noexcept {
        // Assignment runs from right to left: the doubled sample is written in place first, then
        // remembered.
        for (float& s : samples) last = s = 2.0f * s;
    }
    void reset() noexcept { last = 0.0f; }
    StateCopy copy_processing_state_from(const Doubler& other) noexcept {
        last = other.last;
        return StateCopy::Copied;
    }
};
static_assert(MonoStage<Doubler>);
static_assert(MonoStageStateCopy<Doubler>);
// Shows that the concept can reject a type, so the assertions above are not met by just anything.
static_assert(!MonoStage<int>);

}  // namespace
}  // namespace orvel_core
