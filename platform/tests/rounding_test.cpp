// Round half away from zero through the C runtime's round family: the same
// answers on every platform, the values just below one half included.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

TEST(Rounding, HalfAwayFromZeroOnEveryPlatform) {
    constexpr double k_below_half = 0.49999999999999994;  // the largest double below 0.5
    constexpr double k_inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        double rounded;
    } cases[] = {
        {0.0, 0.0},
        {-0.0, -0.0},
        {k_below_half, 0.0},
        {-k_below_half, -0.0},
        {0.5, 1.0},
        {-0.5, -1.0},
        {1.5, 2.0},
        {2.5, 3.0},
        {-2.5, -3.0},
        {2.4999999999999996, 2.0},
        {4503599627370495.5, 4503599627370496.0},  // 2^52 - 0.5
        {4503599627370497.0, 4503599627370497.0},  // above 2^52 every double is whole
        {1e300, 1e300},
        {-k_inf, -k_inf},
    };
    for (const auto& c : cases) {
        volatile double input = c.x;  // through the library, not folded by the compiler
        const double rounded = std::round(input);
        EXPECT_EQ(rounded, c.rounded) << c.x;
        EXPECT_EQ(std::signbit(rounded), std::signbit(c.rounded)) << c.x;
        if (std::fabs(c.rounded) < 1e18) { EXPECT_EQ(std::llround(input), static_cast<long long>(c.rounded)) << c.x; }
    }
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(std::round(nan)));

    volatile float below_half_f = 0.49999997f;  // the largest float below 0.5
    EXPECT_EQ(std::round(below_half_f), 0.0f);
    EXPECT_EQ(std::lround(below_half_f), 0L);
    volatile float half_f = -2.5f;
    EXPECT_EQ(std::round(half_f), -3.0f);
    EXPECT_EQ(std::lround(half_f), -3L);
}

}  // namespace
