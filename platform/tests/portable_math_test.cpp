#include "platform/portable_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "platform/test_support/allocation_guard.hpp"

namespace platform::portable_math {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_max = std::numeric_limits<double>::max();
constexpr double k_tiny = std::numeric_limits<double>::denorm_min();

// Allowed distance from the long double reference, in units in the last
// place of the result: half an ulp (correct rounding) plus the reference's
// own error, about 2^-11 ulp.
constexpr long double k_bound_ulps = 0.5L + 0x1p-8L;

// |result - reference| in units in the last place of result (subnormal
// results: units of the smallest subnormal).
long double error_ulps(double result, long double reference) {
    const int exponent = std::max(std::ilogb(result), std::numeric_limits<double>::min_exponent - 1);
    return std::fabs(static_cast<long double>(result) - reference) / std::ldexp(1.0L, exponent - 52);
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The squares and their sum are exact to 64 bits in long double for every
// double (its exponent reaches far beyond both ends of double's), and x87's
// square root rounds correctly.
long double reference_hypot(double x, double y) {
    const long double xl = x, yl = y;
    return std::sqrt(xl * xl + yl * yl);
}

TEST(PortableHypot, ExactAndSpecialCases) {
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {3.0, 4.0, 5.0},
        {-5.0, 12.0, 13.0},
        {-8.0, -15.0, 17.0},
        {0.0, 0.0, 0.0},
        {-0.0, -0.0, 0.0},
        {0.0, -7.5, 7.5},
        {-2.5, 0.0, 2.5},
        {3 * k_tiny, 4 * k_tiny, 5 * k_tiny},
        {k_tiny, k_tiny, k_tiny},  // sqrt(2) smallest subnormals round down to one
        {0x1p1000 * 3, 0x1p1000 * 4, 0x1p1000 * 5},
        {0x1p-1030 * 5, 0x1p-1030 * 12, 0x1p-1030 * 13},
        {k_max, 1.0, k_max},
        {k_max, k_max, k_inf},
        {1.0, 0x1p-60, 1.0},
        {k_inf, k_nan, k_inf},
        {k_nan, -k_inf, k_inf},
        {-k_inf, 1.0, k_inf},
    };
    for (const Case& c : cases) {
        const double result = hypot(c.x, c.y);
        EXPECT_TRUE(same_bits(result, c.expected)) << c.x << ", " << c.y << " -> " << result;
        EXPECT_TRUE(same_bits(hypot(c.y, c.x), result)) << c.x << ", " << c.y;
    }
    EXPECT_TRUE(std::isnan(hypot(k_nan, 1.0)));
    EXPECT_TRUE(std::isnan(hypot(0.0, k_nan)));
    EXPECT_TRUE(same_bits(abs(std::complex<double>(-3.0, 4.0)), 5.0));
}

// Random mantissas at magnitudes across the whole range, including where
// the squares overflow or underflow and where one side is negligible: always
// within half an ulp of the exact value (a plain sqrt(x * x + y * y) errs by
// up to about one ulp and overflows or underflows at the ends).
TEST(PortableHypot, CorrectlyRoundedAcrossRangeAndRatios) {
    const int magnitudes[] = {-1073, -1060, -1022, -1000, -600, -451, -449, -100, -1,
                              0,     1,     52,    449,   500,  501,  600,  1000, 1023};
    const int ratios[] = {0, -1, -2, -10, -26, -27, -28, -40, -60, -1100};
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    long double worst = 0.0L;
    for (const int m : magnitudes) {
        for (const int r : ratios) {
            for (int i = 0; i < 300; ++i) {
                const double x = std::ldexp(mantissa(random), m);
                const double y = std::ldexp(mantissa(random), m + r);
                const double result = hypot(i % 2 ? -x : x, i % 3 ? y : -y);
                const long double reference = reference_hypot(x, y);
                if (reference > static_cast<long double>(k_max)) {
                    EXPECT_EQ(result, k_inf) << x << ", " << y;
                    continue;
                }
                const long double error = error_ulps(result, reference);
                worst = std::max(worst, error);
                ASSERT_LE(error, k_bound_ulps) << std::hexfloat << x << ", " << y << " -> " << result;
            }
        }
    }
    RecordProperty("worst_ulps", std::to_string(static_cast<double>(worst)));
}

TEST(PortableHypot, AllocatesNothing) {
    const platform::testing::AllocationGuard guard;
    volatile double sink = hypot(1.0, 2.0) + abs(std::complex<double>(3.0, 4.0)) + turn(3, 7).cos + semitone_ratio(-5);
    (void)sink;
}

// Within the first eighth of a turn, where long double's cosl and sinl of
// 2 pi k / n are accurate to its 64 bits: correctly rounded.
TEST(PortableTurn, CorrectlyRoundedInFirstEighth) {
    const std::uint64_t lengths[] = {8, 12, 1000, 4096, 8192, 65536, 131072, 262144, 1u << 20, 999983};
    long double worst = 0.0L;
    for (const std::uint64_t n : lengths) {
        const std::uint64_t step = std::max<std::uint64_t>(1, n / 8 / 4000);
        for (std::uint64_t k = 0; 8 * k <= n; k += step) {
            const long double angle =
                2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k) / static_cast<long double>(n);
            const CosSin r = turn(k, n);
            const long double c = std::cos(angle), s = std::sin(angle);
            const long double cos_error = error_ulps(r.cos, c);
            ASSERT_LE(cos_error, k_bound_ulps) << k << " / " << n;
            worst = std::max(worst, cos_error);
            if (k == 0) {
                EXPECT_TRUE(same_bits(r.sin, 0.0));
                continue;
            }
            const long double sin_error = error_ulps(r.sin, s);
            ASSERT_LE(sin_error, k_bound_ulps) << k << " / " << n;
            worst = std::max(worst, sin_error);
        }
    }
    RecordProperty("worst_ulps", std::to_string(static_cast<double>(worst)));
}

// The circle's symmetries hold to the bit at every k, so the first eighth's
// accuracy carries over to the whole turn; whole turns added to k change
// nothing.
TEST(PortableTurn, SymmetriesHoldExactly) {
    for (const std::uint64_t n : {std::uint64_t{8}, std::uint64_t{24}, std::uint64_t{1000}, std::uint64_t{32768}}) {
        for (std::uint64_t k = 0; k <= n; ++k) {
            const CosSin a = turn(k, n);
            const CosSin mirrored = turn(n - k, n);  // cos even, sin odd
            EXPECT_TRUE(same_bits(mirrored.cos, a.cos)) << k << " / " << n;
            EXPECT_TRUE(same_bits(mirrored.sin, a.sin == 0.0 ? 0.0 : -a.sin)) << k << " / " << n;
            const CosSin half = turn(k + n / 2, n);  // half a turn on
            EXPECT_TRUE(same_bits(half.cos, a.cos == 0.0 ? 0.0 : -a.cos)) << k << " / " << n;
            EXPECT_TRUE(same_bits(half.sin, a.sin == 0.0 ? 0.0 : -a.sin)) << k << " / " << n;
            if (k <= n / 4) {
                const CosSin complement = turn(n / 4 - k, n);  // a quarter turn back: cos and sin swap
                EXPECT_TRUE(same_bits(complement.cos, a.sin)) << k << " / " << n;
                EXPECT_TRUE(same_bits(complement.sin, a.cos)) << k << " / " << n;
            }
            const CosSin later = turn(k + 7 * n, n);
            EXPECT_TRUE(same_bits(later.cos, a.cos) && same_bits(later.sin, a.sin)) << k << " / " << n;
        }
    }
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();  // 2^64 - 1 = 3 * 5 * 17 * ...
    EXPECT_TRUE(same_bits(turn(huge, 3).cos, 1.0));
    EXPECT_TRUE(same_bits(turn(huge - 1, 4096).cos, turn(4094, 4096).cos));
}

TEST(PortableTurn, ExactValues) {
    struct Case {
        std::uint64_t k, n;
        double cos, sin;
    };
    const double root_half = 0x1.6a09e667f3bcdp-1;   // sqrt(1/2) rounded
    const double root_three = 0x1.bb67ae8584caap-1;  // sqrt(3)/2 rounded
    const Case cases[] = {
        {0, 1, 1.0, 0.0},         {0, 4096, 1.0, 0.0},          {1024, 4096, 0.0, 1.0},        {2048, 4096, -1.0, 0.0},
        {3072, 4096, 0.0, -1.0},  {1, 8, root_half, root_half}, {3, 8, -root_half, root_half}, {1, 6, 0.5, root_three},
        {1, 12, root_three, 0.5}, {5, 12, -root_three, 0.5},    {2, 3, -0.5, -root_three},
    };
    for (const Case& c : cases) {
        const CosSin r = turn(c.k, c.n);
        EXPECT_TRUE(same_bits(r.cos, c.cos)) << c.k << " / " << c.n << ": " << std::hexfloat << r.cos;
        EXPECT_TRUE(same_bits(r.sin, c.sin)) << c.k << " / " << c.n << ": " << std::hexfloat << r.sin;
    }
    const std::complex<double> w = forward_root(1024, 4096);
    EXPECT_TRUE(same_bits(w.real(), 0.0) && same_bits(w.imag(), -1.0));
    const std::complex<double> one = forward_root(0, 4096);
    EXPECT_TRUE(same_bits(one.real(), 1.0) && same_bits(one.imag(), 0.0));
}

// exp2(s / 12.0) rounded correctly within an octave either way (the
// reference from long double); further out, within an ulp of the exact
// 2^(s / 12).
TEST(PortableSemitoneRatio, MatchesExp2) {
    for (int s = -128; s <= 127; ++s) {
        const double result = semitone_ratio(s);
        if (s >= -12 && s <= 12) {
            const long double reference = std::exp2(static_cast<long double>(static_cast<double>(s) / 12.0));
            EXPECT_LE(error_ulps(result, reference), k_bound_ulps) << s;
        } else {
            const long double exact = std::exp2(static_cast<long double>(s) / 12.0L);
            EXPECT_LE(error_ulps(result, exact), 1.0L) << s;
        }
        if (s > -128) { EXPECT_GT(result, semitone_ratio(s - 1)) << s; }
    }
    EXPECT_EQ(semitone_ratio(0), 1.0);
    EXPECT_EQ(semitone_ratio(-12), 0.5);
    EXPECT_EQ(semitone_ratio(24), 4.0);
    EXPECT_EQ(semitone_ratio(-120), 0x1p-10);
}

}  // namespace
}  // namespace platform::portable_math
