/*
 * Pins the widgets' float helpers at their edges: crossed bounds, NaN, infinities, halves and
 * values beyond an integer's range. Each test stands alone as a list of inputs with their expected
 * results. NaN has to come out as an ordinary number, except from round_half_away, which passes it
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

TEST(KitNumbersTest, ClampBetweenLetsTheLowerBoundWin) {
    struct Case {
        float x, lo, hi, out;
    };
    const Case cases[] = {
        {5, 0, 10, 5},
        {-1, 0, 10, 0},
        {11, 0, 10, 10},
        {5, 7, 3, 7},  // crossed bounds: lo
        {0, 7, 3, 7},
        {k_nan, 2, 3, 2},  // NaN x: lo
        {k_inf, 0, 1, 1},
        {-k_inf, 0, 1, 0},
        {0.5f, 1.5f * 0.25f, 3.5f * 0.25f, 0.5f},  // a scale of 0.25 leaves 0.375..0.875
        {0.5f, 1.5f, 3.5f * 0.25f, 1.5f},          // bounds crossed below a scale of 3/7
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_between(c.x, c.lo, c.hi), c.out) << c.x << " " << c.lo << " " << c.hi;
}

// Both infinities go to 0 here, so plus infinity does not become 1 as it does in
// clamp_between(k_inf, 0, 1). The -0.0 row passes for either sign of zero, since the two compare
// equal.
TEST(KitNumbersTest, Clamp01SendsNonFiniteValuesToZero) {
    const std::pair<float, float> cases[] = {{0.25f, 0.25f}, {-3, 0},     {7, 1},    {k_nan, 0},
                                             {k_inf, 0},     {-k_inf, 0}, {-0.0f, 0}};
    for (auto [x, out] : cases) EXPECT_EQ(clamp01(x), out) << x;
}

TEST(KitNumbersTest, RoundsHalfAwayFromZeroInSinglePrecision) {
    const std::pair<float, float> cases[] = {{0.5f, 1},     {-0.5f, -1},      {2.5f, 3},
                                             {124.5f, 125}, {1.49999994f, 1}, {-2.5f, -3}};
    for (auto [x, out] : cases) EXPECT_EQ(round_half_away(x), out) << x;
    // The half-lit lamp's green channel: 28 + 193 × 0.5 = 124.5 rounds up.
    EXPECT_EQ(round_half_away(28.0f + 193.0f * 0.5f), 125.0f);
    // NaN equals nothing, itself included, so it could not be a row of the table above.
    EXPECT_TRUE(std::isnan(round_half_away(k_nan)));
}

// Casting an out-of-range float to an integer is undefined in C++, so the limits have to be
// applied before the cast: 3e9 exceeds the int32 maximum of 2147483647 and must stop there.
TEST(KitNumbersTest, FloatToIntegerSaturatesAndSendsNanToZero) {
    EXPECT_EQ(saturate_to<std::uint8_t>(300.0f), 255);
    EXPECT_EQ(saturate_to<std::uint8_t>(-4.0f), 0);
    EXPECT_EQ(saturate_to<std::uint8_t>(k_nan), 0);
    EXPECT_EQ(saturate_to<std::uint8_t>(254.9f), 254) << "truncates";
    EXPECT_EQ(saturate_to<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturate_to<std::int32_t>(-3e9f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturate_to<std::int64_t>(k_inf), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturate_to<std::int64_t>(-k_inf), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturate_to<std::uint32_t>(-1.0f), 0u);
    EXPECT_EQ(round_to<std::uint8_t>(124.5f), 125);
    EXPECT_EQ(round_to<std::uint8_t>(450.0f), 255);
    EXPECT_EQ(round_to<int>(-2.5f), -3);
    EXPECT_EQ(round_to<int>(k_nan), 0);
}

}  // namespace
}  // namespace vantrel_amp_ui
