#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/batch_math.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace platform::batch_math {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_pi = std::numbers::pi;
// Largest distance in units in the last place allowed from the scalar library.
constexpr std::uint64_t k_max_ulps = 4;

// Distance in representable doubles between a and b (0 for two NaNs,
// the maximum for a NaN against a number).
// The same bits, except that any two NaNs match: Windows' C runtime gives
// sin(inf) as a positive NaN but the sincos GCC fuses a sin and a cos of the
// same argument into as a negative one (glibc gives the same NaN both ways).
// No caller looks at a NaN's sign or payload.
::testing::AssertionResult same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return ::testing::AssertionSuccess();
    if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::bit_cast<std::uint64_t>(a)
                                         << " != " << std::bit_cast<std::uint64_t>(b);
}

std::uint64_t ulps_between(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    auto ordered = [](double v) {
        const std::int64_t bits = std::bit_cast<std::int64_t>(v);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                   : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

// sin and cos in long double, accurate near the multiples of pi / 2 on
// every platform: the argument is reduced by pi / 2 in three parts (33, 32
// and 64 bits; the first two products are exact for |x| < 2^20), then the
// library's long double functions take the remainder, |r| <= pi / 4, where
// even the x87 instructions the Windows runtime uses are accurate.
struct LongSinCos {
    long double s;
    long double c;
};

LongSinCos reference_sin_cos(double x) {
    constexpr long double k_p1 = 0x1.921fb544p0L;
    constexpr long double k_p2 = 0x42d18469p-64L;
    constexpr long double k_p3 = 0x898cc51701b839a2p-128L;
    const long double k = std::nearbyint(static_cast<long double>(x) / (k_p1 + k_p2 + k_p3));
    const long double r = ((static_cast<long double>(x) - k * k_p1) - k * k_p2) - k * k_p3;
    const long double s = std::sin(r), c = std::cos(r);
    switch (static_cast<int>(std::fmod(k, 4.0L) + 4.0L) % 4) {
        case 1: return {c, -s};
        case 2: return {-s, -c};
        case 3: return {-c, s};
        default: return {s, c};
    }
}

// Arguments the callers see (phases, phase differences and sums, their
// products with time offsets of a few thousand samples) and far beyond:
// every magnitude from subnormal to the largest, both signs, the special
// values, and the neighbours of multiples of pi / 2 where sin or cos is small.
std::vector<double> arguments() {
    std::vector<double> v = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             1e-310,
                             -3e-308,
                             std::numeric_limits<double>::min(),
                             1e-200,
                             1e-9,
                             -1e-8,
                             k_pi,
                             -k_pi,
                             2.0 * k_pi,
                             1e22,
                             -1e22,
                             0x1p50,
                             0x1p52,
                             1e300,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             k_inf,
                             -k_inf,
                             k_nan,
                             -k_nan};
    for (int k = -64; k <= 64; ++k) {
        const double centre = k * (k_pi / 2.0);
        v.push_back(centre);
        v.push_back(std::nextafter(centre, k_inf));
        v.push_back(std::nextafter(centre, -k_inf));
    }
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> phase(-4.0 * k_pi, 4.0 * k_pi);
    std::uniform_real_distribution<double> timed(-3.0e4, 3.0e4);
    std::uniform_real_distribution<double> exponent(-1074.0, 1023.0);
    for (int i = 0; i < 20000; ++i) v.push_back(phase(rng));
    for (int i = 0; i < 20000; ++i) v.push_back(timed(rng));
    for (int i = 0; i < 20000; ++i) {
        const double magnitude = std::exp2(exponent(rng));
        v.push_back((i & 1) ? -magnitude : magnitude);
    }
    return v;
}

// The same distance between floats.
std::uint32_t ulps_between_f32(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT32_MAX;
    auto ordered = [](float v) {
        const std::int32_t bits = std::bit_cast<std::int32_t>(v);
        return bits < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - bits
                        : static_cast<std::int64_t>(bits);
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    return static_cast<std::uint32_t>(ia > ib ? ia - ib : ib - ia);
}

// Single-precision arguments: the phases of slow oscillators (turns times
// 2 pi), every magnitude from subnormal to the largest, the special values,
// and the neighbours of multiples of pi / 2.
std::vector<float> arguments_f32() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -1e-40f,
                            std::numeric_limits<float>::min(),
                            1e-20f,
                            -1e-6f,
                            3.14159265f,
                            -3.14159265f,
                            6.2831853f,
                            1e6f,
                            -1e6f,
                            1e20f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN()};
    for (int k = -64; k <= 64; ++k) {
        const float centre = static_cast<float>(k) * (std::numbers::pi_v<float> / 2.0f);
        v.push_back(centre);
        v.push_back(std::nextafter(centre, inf));
        v.push_back(std::nextafter(centre, -inf));
    }
    std::mt19937_64 rng(5150);
    std::uniform_real_distribution<float> turn(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-3.0e4f, 3.0e4f);
    std::uniform_real_distribution<float> exponent(-149.0f, 127.0f);
    for (int i = 0; i < 20000; ++i) v.push_back(2.0f * std::numbers::pi_v<float> * turn(rng));
    for (int i = 0; i < 20000; ++i) v.push_back(wide(rng));
    for (int i = 0; i < 20000; ++i) {
        const float magnitude = std::exp2(exponent(rng));
        v.push_back((i & 1) ? -magnitude : magnitude);
    }
    return v;
}

std::string describe(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

class BatchMathVersions : public ::testing::TestWithParam<std::size_t> {
protected:
    const Functions& functions() const { return available()[GetParam()]; }
};

TEST_P(BatchMathVersions, SinAndCosStayWithinAFewUlpsOfTheScalarLibrary) {
    const std::vector<double> x = arguments();
    std::vector<double> s(x.size()), c(x.size()), alone(x.size());
    functions().sin_cos(x.data(), s.data(), c.data(), x.size());
    functions().sin(x.data(), alone.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Below 2^20 against the accurate reference (the Windows runtime's
        // own sin and cos are far off near the multiples of pi / 2), from
        // there on against the library, which the kernels hand those to.
        const bool reduced = std::fabs(x[i]) < 0x1p20;
        const LongSinCos reference = reference_sin_cos(x[i]);
        const double expected_s = reduced ? static_cast<double>(reference.s) : std::sin(x[i]);
        const double expected_c = reduced ? static_cast<double>(reference.c) : std::cos(x[i]);
        ASSERT_LE(ulps_between(s[i], expected_s), k_max_ulps) << "sin " << describe(x[i]);
        ASSERT_LE(ulps_between(c[i], expected_c), k_max_ulps) << "cos " << describe(x[i]);
        ASSERT_TRUE(same_bits(alone[i], s[i])) << "sin alone differs from sin with cos at " << describe(x[i]);
        if (x[i] == 0.0) {
            EXPECT_EQ(std::signbit(s[i]), std::signbit(x[i])) << "sin keeps the sign of zero";
            EXPECT_EQ(c[i], 1.0);
        }
    }
}

TEST_P(BatchMathVersions, Atan2StaysWithinAFewUlpsOfTheScalarLibrary) {
    // Every pair of special and ordinary values, then random pairs such as the
    // cross products of consecutive spectra give.
    const std::vector<double> specials = {0.0,    -0.0,  1e-310, -1e-310, 1.0,  -1.0, 0.5,   1e300,
                                          -1e300, k_inf, -k_inf, k_nan,   3e-5, -7e4, 1e-20, -1e-20};
    std::vector<double> y, x;
    for (double a : specials)
        for (double b : specials) {
            y.push_back(a);
            x.push_back(b);
        }
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> product(-1e3, 1e3);
    std::uniform_real_distribution<double> exponent(-600.0, 600.0);
    for (int i = 0; i < 40000; ++i) {
        y.push_back(product(rng));
        x.push_back(product(rng));
    }
    for (int i = 0; i < 20000; ++i) {
        y.push_back(std::exp2(exponent(rng)) * ((i & 1) ? -1.0 : 1.0));
        x.push_back(std::exp2(exponent(rng)) * ((i & 2) ? -1.0 : 1.0));
    }
    std::vector<double> out(x.size());
    functions().atan2(y.data(), x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double expected = std::atan2(y[i], x[i]);
        ASSERT_LE(ulps_between(out[i], expected), k_max_ulps)
            << "atan2(" << describe(y[i]) << ", " << describe(x[i]) << ")";
        if (expected == 0.0) { EXPECT_EQ(std::signbit(out[i]), std::signbit(expected)); }
    }
}

TEST_P(BatchMathVersions, SinglePrecisionSinStaysWithinAFewUlpsOfTheScalarLibrary) {
    const std::vector<float> x = arguments_f32();
    std::vector<float> out(x.size());
    functions().sin_f32(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float expected = sinf(x[i]);
        ASSERT_LE(ulps_between_f32(out[i], expected), k_max_ulps) << "sinf " << describe(x[i]);
        if (x[i] == 0.0f) { EXPECT_EQ(std::signbit(out[i]), std::signbit(x[i])) << "sinf keeps the sign of zero"; }
    }
}

TEST_P(BatchMathVersions, SinglePrecisionPowStaysWithinAFewUlpsOfTheScalarLibrary) {
    // Every pair of special and ordinary values (negative bases with whole and
    // fractional exponents, zeros, infinities, NaN), then powers of ten with
    // the exponents of decay gains and beyond, then random positive pairs
    // across the whole range.
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> specials = {0.0f,  -0.0f,  1.0f, -1.0f, 10.0f,
                                         -2.0f, 0.5f,   3.0f, -3.0f, 1e-40f,
                                         1e30f, -1e30f, inf,  -inf,  std::numeric_limits<float>::quiet_NaN(),
                                         2.5f,  -2.5f,  1e-8f};
    std::vector<float> x, y;
    for (float a : specials)
        for (float b : specials) {
            x.push_back(a);
            y.push_back(b);
        }
    std::mt19937_64 rng(4242);
    std::uniform_real_distribution<float> gain_exponent(-50.0f, 38.0f);
    std::uniform_real_distribution<float> base(0.0f, 100.0f);
    std::uniform_real_distribution<float> power(-30.0f, 30.0f);
    for (int i = 0; i < 20000; ++i) {
        x.push_back(10.0f);
        y.push_back(gain_exponent(rng));
    }
    for (int i = 0; i < 40000; ++i) {
        x.push_back(base(rng));
        y.push_back(power(rng));
    }
    std::vector<float> out(x.size());
    functions().pow_f32(x.data(), y.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float expected = powf(x[i], y[i]);
        ASSERT_LE(ulps_between_f32(out[i], expected), k_max_ulps)
            << "powf(" << describe(x[i]) << ", " << describe(y[i]) << ")";
        if (expected == 0.0f) { EXPECT_EQ(std::signbit(out[i]), std::signbit(expected)); }
    }
}

TEST_P(BatchMathVersions, WrapPhaseMatchesTheScalarDefinitionBitForBit) {
    std::vector<double> x = arguments();
    // The neighbourhood of whole turns, of +-pi and of the largest magnitude
    // the vector versions reduce themselves.
    for (double centre : {0x1p50, -0x1p50, k_pi, -k_pi}) {
        double a = centre, b = centre;
        for (int j = 0; j < 8; ++j) {
            a = std::nextafter(a, k_inf);
            b = std::nextafter(b, -k_inf);
            x.push_back(a);
            x.push_back(b);
        }
    }
    for (int k = -3000; k <= 3000; k += 7) {
        const double turn = k * (2.0 * k_pi);
        x.push_back(turn);
        x.push_back(std::nextafter(turn, k_inf));
        x.push_back(std::nextafter(turn, -k_inf));
        x.push_back(turn + k_pi);
        x.push_back(turn - k_pi);
    }
    std::vector<double> out(x.size());
    functions().wrap_phase(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double expected = wrap_phase_scalar(x[i]);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected))
            << describe(x[i]) << " gave " << describe(out[i]) << ", fmod-based " << describe(expected);
        if (std::isfinite(x[i])) {
            ASSERT_GE(out[i], -k_pi);
            ASSERT_LT(out[i], k_pi);
        }
    }
    // In place.
    std::vector<double> again = x;
    functions().wrap_phase(again.data(), again.data(), again.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(again[i]), std::bit_cast<std::uint64_t>(out[i]));
}

TEST_P(BatchMathVersions, EveryLengthWritesExactlyItsElementsWithoutAllocating) {
    // Lengths around the vector widths: the partial last vector must neither
    // drop elements nor write past the end.
    constexpr double k_sentinel = -12345.5;
    for (std::size_t count = 0; count <= 19; ++count) {
        std::vector<double> x(count), y(count);
        for (std::size_t i = 0; i < count; ++i) {
            x[i] = 0.3 * static_cast<double>(i) - 2.0;
            y[i] = 1.0 - 0.2 * static_cast<double>(i);
        }
        std::vector<double> s(count + 8, k_sentinel), c(count + 8, k_sentinel), a(count + 8, k_sentinel),
            w(count + 8, k_sentinel);
        // Single precision: 16 lanes wide, so up to 35 elements.
        const std::size_t count_f32 = 2 * count;
        std::vector<float> xf(count_f32), yf(count_f32);
        for (std::size_t i = 0; i < count_f32; ++i) {
            xf[i] = 0.15f * static_cast<float>(i) + 0.5f;
            yf[i] = 1.5f - 0.1f * static_cast<float>(i);
        }
        constexpr float k_sentinel_f32 = -12345.5f;
        std::vector<float> sf(count_f32 + 16, k_sentinel_f32), pf(count_f32 + 16, k_sentinel_f32),
            ff(count_f32 + 16, k_sentinel_f32);
        {
            testing::AllocationGuard guard;
            functions().sin_cos(x.data(), s.data(), c.data(), count);
            functions().atan2(y.data(), x.data(), a.data(), count);
            functions().wrap_phase(y.data(), w.data(), count);
            functions().sin_f32(yf.data(), sf.data(), count_f32);
            functions().pow_f32(xf.data(), yf.data(), pf.data(), count_f32);
            functions().sin_f32_fixed(yf.data(), ff.data(), count_f32);
        }
        for (std::size_t i = 0; i < count_f32; ++i) {
            EXPECT_LE(ulps_between_f32(sf[i], sinf(yf[i])), k_max_ulps) << count_f32 << " " << i;
            EXPECT_LE(ulps_between_f32(pf[i], powf(xf[i], yf[i])), k_max_ulps) << count_f32 << " " << i;
            EXPECT_LE(ulps_between_f32(ff[i], sinf(yf[i])), 1u) << count_f32 << " " << i;
        }
        for (std::size_t i = count_f32; i < count_f32 + 16; ++i) {
            EXPECT_EQ(ff[i], k_sentinel_f32);
            EXPECT_EQ(sf[i], k_sentinel_f32);
            EXPECT_EQ(pf[i], k_sentinel_f32);
        }
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_LE(ulps_between(s[i], std::sin(x[i])), k_max_ulps) << count << " " << i;
            EXPECT_LE(ulps_between(c[i], std::cos(x[i])), k_max_ulps) << count << " " << i;
            EXPECT_LE(ulps_between(a[i], std::atan2(y[i], x[i])), k_max_ulps) << count << " " << i;
            EXPECT_EQ(w[i], wrap_phase_scalar(y[i])) << count << " " << i;
        }
        for (std::size_t i = count; i < count + 8; ++i) {
            EXPECT_EQ(s[i], k_sentinel);
            EXPECT_EQ(c[i], k_sentinel);
            EXPECT_EQ(a[i], k_sentinel);
            EXPECT_EQ(w[i], k_sentinel);
        }
    }
}

// Error of a double result against the long double one, in units in the
// last place of the double nearest the reference.
double ulp_error(double got, long double reference) {
    const double nearest = static_cast<double>(reference);
    if (std::isnan(nearest)) return std::isnan(got) ? 0.0 : k_inf;
    const double magnitude = std::fabs(nearest);
    const double ulp = magnitude >= std::numeric_limits<double>::min() ? std::nextafter(magnitude, k_inf) - magnitude
                                                                       : std::numeric_limits<double>::denorm_min();
    return static_cast<double>(std::fabs(static_cast<long double>(got) - reference) / ulp);
}

struct TrigRange {
    const char* name;
    double low;
    double high;
    double bound_ulps;
};

// The sine and cosine within 1.5 units in the last place of the long double
// ones (reduced accurately, reference_sin_cos) over every range of angles the kernels reduce themselves: the
// polynomials' own interval, the phases the callers wrap, phase differences
// times time offsets, and the reduction's limit, with the neighbours of
// multiples of pi / 2 (where the reduction cancels most) and tiny angles.
TEST_P(BatchMathVersions, SinAndCosStayWithinTheirBoundOfTheLongDoubleOnes) {
    const TrigRange ranges[] = {
        {"tiny", -1e-6, 1e-6, 1.5},    {"polynomial", -0.7853981633974483, 0.7853981633974483, 1.5},
        {"phase", -k_pi, k_pi, 1.5},   {"turns", -64.0, 64.0, 1.5},
        {"timed", -3.0e4, 3.0e4, 1.5}, {"reduction limit", -0x1p20, 0x1p20, 1.5}};
    std::mt19937_64 rng(90210);
    for (const TrigRange& range : ranges) {
        std::uniform_real_distribution<double> pick(range.low, range.high);
        std::vector<double> x;
        for (int i = 0; i < 20000; ++i) x.push_back(pick(rng));
        for (int i = 0; i < 2000; ++i) {
            const double centre = std::round(pick(rng) / (k_pi / 2.0)) * (k_pi / 2.0);
            if (std::fabs(centre) >= 0x1p20) continue;
            x.push_back(centre);
            x.push_back(std::nextafter(centre, k_inf));
            x.push_back(std::nextafter(centre, -k_inf));
        }
        std::vector<double> s(x.size()), c(x.size());
        functions().sin_cos(x.data(), s.data(), c.data(), x.size());
        double worst_sin = 0.0, worst_cos = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const LongSinCos reference = reference_sin_cos(x[i]);
            worst_sin = std::max(worst_sin, ulp_error(s[i], reference.s));
            worst_cos = std::max(worst_cos, ulp_error(c[i], reference.c));
            ASSERT_LE(ulp_error(s[i], reference.s), range.bound_ulps) << range.name << " sin " << describe(x[i]);
            ASSERT_LE(ulp_error(c[i], reference.c), range.bound_ulps) << range.name << " cos " << describe(x[i]);
        }
        RecordProperty(std::string(range.name) + "_sin_ulps", std::to_string(worst_sin));
        RecordProperty(std::string(range.name) + "_cos_ulps", std::to_string(worst_cos));
    }
}

// atan2 within 1.5 units in the last place of the long double one, for each
// ratio of magnitudes around the kernel's interval bounds (7/16, 11/16,
// 19/16, 39/16), both tiny and huge pairs, in all four quadrants.
TEST_P(BatchMathVersions, Atan2StaysWithinItsBoundOfTheLongDoubleOne) {
    std::mt19937_64 rng(4711);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> exponent(-1000.0, 1000.0);
    std::uniform_real_distribution<double> ratio_exponent(-60.0, 60.0);
    std::vector<double> y, x;
    for (double bound : {0.4375, 0.6875, 1.1875, 2.4375, 1.0}) {
        for (int i = 0; i < 4000; ++i) {
            const double across = std::exp2(exponent(rng));
            const double ratio = bound * (1.0 + 0x1p-20 * unit(rng));
            y.push_back(across * ratio * (i & 1 ? -1.0 : 1.0));
            x.push_back(across * (i & 2 ? -1.0 : 1.0));
        }
    }
    for (int i = 0; i < 40000; ++i) {
        const double across = std::exp2(exponent(rng));
        y.push_back(across * std::exp2(ratio_exponent(rng)) * unit(rng));
        x.push_back(across * unit(rng));
    }
    std::vector<double> out(x.size());
    functions().atan2(y.data(), x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double reference = std::atan2(static_cast<long double>(y[i]), static_cast<long double>(x[i]));
        ASSERT_LE(ulp_error(out[i], reference), 1.5) << "atan2(" << describe(y[i]) << ", " << describe(x[i]) << ")";
    }
}

// Every wider version gives the baseline's bits for sine, cosine and
// arctangent: the kernels are the same IEEE operations in the same order.
TEST_P(BatchMathVersions, SinCosAndAtan2AreTheBaselinesBitForBit) {
    const std::vector<double> x = arguments();
    std::vector<double> y(x.rbegin(), x.rend());
    const Functions& baseline = available().front();
    std::vector<double> s(x.size()), c(x.size()), a(x.size()), s0(x.size()), c0(x.size()), a0(x.size());
    functions().sin_cos(x.data(), s.data(), c.data(), x.size());
    functions().atan2(y.data(), x.data(), a.data(), x.size());
    baseline.sin_cos(x.data(), s0.data(), c0.data(), x.size());
    baseline.atan2(y.data(), x.data(), a0.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(same_bits(s[i], s0[i])) << "sin " << describe(x[i]);
        ASSERT_TRUE(same_bits(c[i], c0[i])) << "cos " << describe(x[i]);
        ASSERT_TRUE(same_bits(a[i], a0[i])) << "atan2(" << describe(y[i]) << ", " << describe(x[i]) << ")";
    }
}

// The same bits on every platform: a digest of the results over a fixed
// table of arguments made from integers (no library function involved), the
// same number in the Linux and the Windows build. The C runtimes' own sin,
// cos and atan2 differ in their last bits; these kernels call none of them
// below the reduction limit.
TEST_P(BatchMathVersions, SinCosAndAtan2GiveTheSameBitsOnEveryPlatform) {
    std::vector<double> x, y;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 50000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto whole = static_cast<std::int64_t>(state >> 20) - (std::int64_t{1} << 43);
        x.push_back(static_cast<double>(whole) * 0x1p-23);  // |x| < 2^20
        y.push_back(static_cast<double>(static_cast<std::int64_t>(state & 0xFFFFF) - 0x80000) * 0x1p-11);
    }
    std::vector<double> s(x.size()), c(x.size()), a(x.size());
    functions().sin_cos(x.data(), s.data(), c.data(), x.size());
    functions().atan2(y.data(), x.data(), a.data(), x.size());
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < x.size(); ++i)
        for (double v : {s[i], c[i], a[i]}) digest = (digest ^ std::bit_cast<std::uint64_t>(v)) * 0x100000001B3ull;
    EXPECT_EQ(digest, 0x2b4266eb38677ae7ull) << std::hex << digest;
}

// Arguments of the fixed single-precision sine: the edges of its ranges (the
// tiny range where it returns x, the polynomial's own range, the quadrant
// boundaries at odd multiples of pi / 4, the limit 120) with their
// neighbours, both signs, and arguments where an unfused reduction or
// polynomial rounds the other way.
std::vector<float> fixed_sin_edges() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> centres = {0x1p-149f, 0x1p-126f, 0x1p-13f, 0x1p-12f, 0x1.8p-12f,
                                  0.5f,      0.75f,     1.0f,     119.0f,   120.0f};
    // Without fused multiply-adds these six round the other way.
    for (float c : {0x1.ab6152p+5f, 0x1.46b80ep+6f, 0x1.d0f4aap+6f, 0x1.46ba88p+6f, 0x1.52e6cp+6f, 0x1.9eb0a8p+6f})
        centres.push_back(c);
    for (int k = 1; k < 153; ++k) centres.push_back(static_cast<float>(k * (k_pi / 4.0)));
    std::vector<float> v = {0.0f, -0.0f};
    for (float c : centres) {
        float low = c, high = c;
        for (int step = 0; step < 3; ++step) {
            low = std::nextafter(low, 0.0f);
            high = std::nextafter(high, inf);
        }
        for (float x = low; x <= high; x = std::nextafter(x, inf)) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    return v;
}

// glibc's sinf bit for bit: every 61st float below 120 in magnitude, both
// signs, and the edges. Only where the C library is glibc.
TEST_P(BatchMathVersions, FixedSinglePrecisionSinIsGlibcsSinfBitForBit) {
#if defined(__GLIBC__)
    std::vector<float> x = fixed_sin_edges();
    std::vector<float> out(x.size());
    functions().sin_f32_fixed(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(sinf(x[i])))
            << "edge " << describe(x[i]);
    constexpr std::uint32_t k_limit_bits = 0x42F00000u;  // 120.0f
    constexpr std::uint32_t k_stride = 61;
    constexpr std::size_t k_block = 4096;
    x.resize(k_block);
    out.resize(k_block);
    std::uint32_t bits = 0;
    while (bits < k_limit_bits) {
        std::size_t n = 0;
        for (; n < k_block && bits < k_limit_bits; n += 2, bits += k_stride) {
            x[n] = std::bit_cast<float>(bits);
            x[n + 1] = -x[n];
        }
        functions().sin_f32_fixed(x.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(sinf(x[i]))) << describe(x[i]);
    }
#else
    GTEST_SKIP() << "glibc's sinf is the reference; the same-bits digest below covers this platform";
#endif
}

// The same bits on every platform: a digest over the edges and arguments made
// from integers below the limit (no library function involved), the number
// glibc's sinf gives on Linux.
TEST_P(BatchMathVersions, FixedSinglePrecisionSinGivesTheSameBitsOnEveryPlatform) {
    std::vector<float> x = fixed_sin_edges();
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto whole = static_cast<std::int32_t>(state >> 40) - (std::int32_t{1} << 23);
        x.push_back(static_cast<float>(whole) * 0x1p-16f);  // |x| < 128: the limit's both sides
    }
    std::vector<float> out(x.size());
    functions().sin_f32_fixed(x.data(), out.data(), x.size());
    std::uint64_t digest = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(std::fabs(x[i]) < 120.0f)) continue;
        digest = (digest ^ std::bit_cast<std::uint32_t>(out[i])) * 0x100000001B3ull;
    }
    EXPECT_EQ(digest, 0xe9dfdd5bc249044bull) << std::hex << digest;
}

// Within glibc's stated bound (0.5607 units in the last place) of the long
// double sine reduced accurately, over the phases the rack takes and the
// whole range up to the limit, with the edges.
TEST_P(BatchMathVersions, FixedSinglePrecisionSinStaysWithinItsBoundOfTheLongDoubleOne) {
    std::vector<float> x = fixed_sin_edges();
    std::mt19937_64 rng(8128);
    std::uniform_real_distribution<float> turn(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-120.0f, 120.0f);
    for (int i = 0; i < 50000; ++i) x.push_back(2.0f * std::numbers::pi_v<float> * turn(rng));
    for (int i = 0; i < 50000; ++i) x.push_back(wide(rng));
    std::erase_if(x, [](float v) { return !(std::fabs(v) < 120.0f); });
    std::vector<float> out(x.size());
    functions().sin_f32_fixed(x.data(), out.data(), x.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long double reference = reference_sin_cos(static_cast<double>(x[i])).s;
        const float nearest = static_cast<float>(reference);
        const float magnitude = std::fabs(nearest);
        const float ulp = magnitude >= std::numeric_limits<float>::min()
                              ? std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude
                              : std::numeric_limits<float>::denorm_min();
        const double error = static_cast<double>(std::fabs(static_cast<long double>(out[i]) - reference) / ulp);
        worst = std::max(worst, error);
        ASSERT_LE(error, 0.5607) << describe(x[i]);
        if (x[i] == 0.0f) { EXPECT_EQ(std::signbit(out[i]), std::signbit(x[i])) << "sinf keeps the sign of zero"; }
    }
    RecordProperty("worst_ulps", std::to_string(worst));
}

// From the limit on, and for infinities and NaN, the scalar library's.
TEST_P(BatchMathVersions, FixedSinglePrecisionSinBeyondTheLimitIsTheScalarLibrarys) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> x = {120.0f,  -120.0f, 1e6f,
                                  -3.5e9f, 1e30f,   std::numeric_limits<float>::max(),
                                  inf,     -inf,    std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> out(x.size());
    functions().sin_f32_fixed(x.data(), out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isinf(x[i])) {
            EXPECT_TRUE(std::isnan(out[i])) << describe(x[i]);
            continue;
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(sinf(x[i]))) << describe(x[i]);
    }
}

TEST(BatchMath, SinglePrecisionBaselineIsTheScalarLibraryAndTheBestIsTheWidest) {
    const std::span<const Functions> versions = available();
    ASSERT_GE(versions.size(), 1u);
    EXPECT_EQ(&best(), &versions.back());
    const std::vector<float> xf = arguments_f32();
    std::vector<float> sf(xf.size()), pf(xf.size());
    const std::vector<float> ten(xf.size(), 10.0f);
    versions.front().sin_f32(xf.data(), sf.data(), xf.size());
    versions.front().pow_f32(ten.data(), xf.data(), pf.data(), xf.size());
    for (std::size_t i = 0; i < xf.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sf[i]), std::bit_cast<std::uint32_t>(sinf(xf[i])));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(pf[i]), std::bit_cast<std::uint32_t>(powf(10.0f, xf[i])));
    }
}

// Beyond the reduction limit (and for infinities and NaN) sine and cosine
// are the scalar library's.
TEST(BatchMath, SinAndCosBeyondTheReductionLimitAreTheScalarLibrarys) {
    const std::vector<double> x = {0x1p20, -0x1p20, std::nextafter(0x1p20, k_inf), 1e7, -3.5e9, 1e22, 1e300, k_inf,
                                   -k_inf, k_nan};
    for (const Functions& version : available()) {
        std::vector<double> s(x.size()), c(x.size()), alone(x.size());
        version.sin_cos(x.data(), s.data(), c.data(), x.size());
        version.sin(x.data(), alone.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_TRUE(same_bits(s[i], std::sin(x[i]))) << version.name << " " << describe(x[i]);
            EXPECT_TRUE(same_bits(c[i], std::cos(x[i]))) << version.name << " " << describe(x[i]);
            EXPECT_TRUE(same_bits(alone[i], std::sin(x[i]))) << version.name << " " << describe(x[i]);
        }
    }
}

std::string version_name(const ::testing::TestParamInfo<std::size_t>& info) { return available()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(AllVersions, BatchMathVersions, ::testing::Range<std::size_t>(0, available().size()),
                         version_name);

}  // namespace
}  // namespace platform::batch_math
