#include <gtest/gtest.h>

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
        ASSERT_LE(ulps_between(s[i], std::sin(x[i])), k_max_ulps) << "sin " << describe(x[i]);
        ASSERT_LE(ulps_between(c[i], std::cos(x[i])), k_max_ulps) << "cos " << describe(x[i]);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(alone[i]), std::bit_cast<std::uint64_t>(s[i]))
            << "sin alone differs from sin with cos at " << describe(x[i]);
        if (x[i] == 0.0) {
            EXPECT_EQ(std::signbit(s[i]), std::signbit(x[i])) << "sin keeps the sign of zero";
            EXPECT_EQ(c[i], 1.0);
        }
    }
}

TEST_P(BatchMathVersions, Atan2StaysWithinAFewUlpsOfTheScalarLibrary) {
    // Every pair of special and ordinary values, then random pairs such as the
    // cross products of consecutive spectra give.
    const std::vector<double> specials = {0.0,  -0.0, 1e-310, -1e-310, 1.0,  -1.0,  0.5,   1e300,
                                          -1e300, k_inf, -k_inf, k_nan, 3e-5, -7e4, 1e-20, -1e-20};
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
        ASSERT_LE(ulps_between(out[i], expected), k_max_ulps) << "atan2(" << describe(y[i]) << ", " << describe(x[i]) << ")";
        if (expected == 0.0) {
            EXPECT_EQ(std::signbit(out[i]), std::signbit(expected));
        }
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
        {
            testing::AllocationGuard guard;
            functions().sin_cos(x.data(), s.data(), c.data(), count);
            functions().atan2(y.data(), x.data(), a.data(), count);
            functions().wrap_phase(y.data(), w.data(), count);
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

TEST(BatchMath, BaselineIsTheScalarLibraryAndTheBestIsTheWidest) {
    const std::span<const Functions> versions = available();
    ASSERT_GE(versions.size(), 1u);
    EXPECT_EQ(&best(), &versions.back());
    const std::vector<double> x = arguments();
    std::vector<double> s(x.size()), c(x.size());
    versions.front().sin_cos(x.data(), s.data(), c.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(s[i]), std::bit_cast<std::uint64_t>(std::sin(x[i])));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(c[i]), std::bit_cast<std::uint64_t>(std::cos(x[i])));
    }
}

std::string version_name(const ::testing::TestParamInfo<std::size_t>& info) {
    return available()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(AllVersions, BatchMathVersions, ::testing::Range<std::size_t>(0, available().size()),
                         version_name);

}  // namespace
}  // namespace platform::batch_math
