/*
 * Checks the small numeric and error helpers at their edges: exact maxima, signed zero, NaN,
 * infinities and counter overflow. The cases are independent of one another, and several fix the
 * order in which checks are made when an input breaks more than one rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "effects/common/numeric.hpp"
#include "effects/common/planar_length_error.hpp"
#include "effects/common/saturating_counter.hpp"
#include "effects/common/setter_result.hpp"

namespace orvel_effects {
namespace {

TEST(PlanarLengthError, LengthsAreCheckedBeforeTheMaximumAndPrintTheirFields) {
    EXPECT_FALSE(check_planar_lengths(64, 64, 64).has_value());
    // An empty block is accepted, and so, above, is one exactly as long as the maximum.
    EXPECT_FALSE(check_planar_lengths(0, 0, 64).has_value());

    const auto mismatch = check_planar_lengths(64, 63, 1024);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->kind, PlanarLengthError::Kind::ChannelLengthMismatch);
    EXPECT_EQ(static_cast<int>(mismatch->kind), 0);
    EXPECT_EQ(to_string(*mismatch), "ChannelLengthMismatch { left: 64, right: 63 }");

    // Both wrong: the length difference is reported.
    EXPECT_EQ(check_planar_lengths(2000, 1999, 1024)->kind, PlanarLengthError::Kind::ChannelLengthMismatch);

    const auto too_long = check_planar_lengths(1025, 1025, 1024);
    ASSERT_TRUE(too_long.has_value());
    EXPECT_EQ(static_cast<int>(too_long->kind), 1);
    EXPECT_EQ(to_string(*too_long), "BlockTooLong { length: 1025, maximum: 1024 }");
}

TEST(SetterResult, BytesAndOrderOfChecks) {
    EXPECT_EQ(static_cast<std::uint8_t>(SetterResult::NonFinite), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(SetterResult::OutOfRange), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(SetterResult::Success), 2);
    EXPECT_EQ(check_setter_value(std::numeric_limits<float>::infinity(), 0.0f, 1.0f), SetterResult::NonFinite);
    EXPECT_EQ(check_setter_value(std::nanf(""), 0.0f, 1.0f), SetterResult::NonFinite);
    EXPECT_EQ(check_setter_value(1.0000001f, 0.0f, 1.0f), SetterResult::OutOfRange);
    // -0.0f < 0.0f is false, so negative zero lies inside a range that starts at 0.
    EXPECT_EQ(check_setter_value(-0.0f, 0.0f, 1.0f), SetterResult::Success);
}

TEST(SaturatingCounter, StopsAtTheMaximum) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // One step short of the end, so the first increment reaches the maximum and the second must
    // not wrap to 0.
    auto counter = SaturatingCounter::starting_at(max - 1);
    counter.increment();
    EXPECT_EQ(counter.value(), max);
    counter.increment();
    EXPECT_EQ(counter.value(), max);
    // Only 5 are left, so adding 10 in plain 64-bit arithmetic would wrap round to 4.
    auto other = SaturatingCounter::starting_at(max - 5);
    other.add(10);
    EXPECT_EQ(other.value(), max);
    other.clear();
    other.add(3);
    EXPECT_EQ(other.value(), 3u);
}

TEST(Numeric, SaturatingConversionAndNanClamp) {
    struct Case {
        double value;
        std::uint32_t expected;
    };
    // 4294967294.5 is still truncated normally; from 4294967295.0 the limit is returned before the
    // cast, which is undefined for values that do not fit.
    const Case cases[] = {
        {std::nan(""), 0u},
        {-1.0, 0u},
        {-0.0, 0u},
        {0.999, 0u},
        {1.0, 1u},
        {4294967294.5, 4294967294u},
        {4294967295.0, 4294967295u},
        {1e300, 4294967295u},
        {std::numeric_limits<double>::infinity(), 4294967295u},
        {-std::numeric_limits<double>::infinity(), 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(saturate_to_u32(c.value), c.expected) << c.value;

    // NaN fails value >= lo, so the first select picks lo.
    EXPECT_EQ(clamp_nan_to_low(std::nanf(""), 2.0f, 7.0f), 2.0f);
    EXPECT_EQ(clamp_nan_to_low(9.0f, 2.0f, 7.0f), 7.0f);
    EXPECT_EQ(clamp_nan_to_low(3.5f, 2.0f, 7.0f), 3.5f);
}

}  // namespace
}  // namespace orvel_effects
