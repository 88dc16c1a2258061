/*
 * Checks a complex FFT, in float and double, against a slow direct DFT, and checks properties that
 * need no reference: round trips, in-place use, flat impulse spectra, refused lengths and no
 * allocation. The templated helpers build a plan for a length, fill a seeded random input,
 * transform it and reduce the difference to one number that the caller bounds. Neither direction
 * of the transform scales its result, so the helpers divide by the length where they need the
 * input back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "platform/fft/complex_fft.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace platform {
namespace {

// Draws in double and narrows afterwards, so the same seed gives float and double tests the same
// values up to rounding. The braces fix the order of the draws: real part first, then imaginary.
template <typename Real>
std::vector<std::complex<Real>> random_vector(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<std::complex<Real>> v(n);
    for (auto& x : v) x = {static_cast<Real>(dist(rng)), static_cast<Real>(dist(rng))};
    return v;
}

// Direct DFT in long double: the oracle.
template <typename Real>
std::vector<std::complex<long double>> direct_dft(const std::vector<std::complex<Real>>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<std::complex<long double>> out(n);
    const long double sign = inverse ? 1.0L : -1.0L;
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> acc{0, 0};
        for (std::size_t j = 0; j < n; ++j) {
            // The exponential repeats every n steps, so k * j is reduced first to keep the angle
            // below one turn and the cosine and sine accurate. With n = 8, k = 3 and j = 5, 15 % 8
            // = 7 gives seven eighths of a turn.
            const long double angle = sign * 2.0L * std::numbers::pi_v<long double> *
                                      static_cast<long double>((k * j) % n) / static_cast<long double>(n);
            acc += std::complex<long double>(x[j].real(), x[j].imag()) *
                   std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        out[k] = acc;
    }
    return out;
}

template <typename Real>
void check_against_direct_dft(double tolerance) {
    for (std::size_t n : {1u, 2u, 4u, 8u, 64u, 512u}) {
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " inverse=" << inverse);
            auto fft = ComplexFft<Real>::plan(n).value();
            auto x = random_vector<Real>(n, 17 + static_cast<unsigned>(n));
            std::vector<std::complex<Real>> y(n);
            if (inverse) {
                fft.inverse(x, y);
            } else {
                fft.forward(x, y);
            }
            auto expected = direct_dft(x, inverse);
            long double err = 0, norm = 0;
            for (std::size_t k = 0; k < n; ++k) {
                // Squared errors are summed over the spectrum and divided by its energy, so the
                // tolerance is relative and does not depend on how the spectrum grows with n.
                err += std::norm(std::complex<long double>(y[k].real(), y[k].imag()) - expected[k]);
                norm += std::norm(expected[k]);
            }
            EXPECT_LT(std::sqrt(static_cast<double>(err / norm)), tolerance);
        }
    }
}

TEST(ComplexFft, MatchesDirectDft) {
    check_against_direct_dft<float>(2e-6);
    check_against_direct_dft<double>(1e-14);
}

template <typename Real>
void check_round_trip(std::size_t n, double tolerance) {
    auto fft = ComplexFft<Real>::plan(n).value();
    auto x = random_vector<Real>(n, 5);
    std::vector<std::complex<Real>> y(n), z(n);
    fft.forward(x, y);
    fft.inverse(y, z);
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The unscaled pair returns n times the input, hence the division. This bound is on the
        // worst single element, so one bad output cannot hide in an average.
        worst = std::max(worst, static_cast<double>(std::abs(z[i] / static_cast<Real>(n) - x[i])));
    }
    EXPECT_LT(worst, tolerance) << "n=" << n;
}

TEST(ComplexFft, ForwardThenInverseIsLengthTimesInput) {
    check_round_trip<float>(4096, 1e-5);
    check_round_trip<float>(8192, 1e-5);
    check_round_trip<double>(4096, 1e-13);
    check_round_trip<double>(131072, 1e-12);
}

TEST(ComplexFft, InPlaceEqualsOutOfPlace) {
    auto fft = ComplexFft32::plan(1024).value();
    auto x = random_vector<float>(1024, 9);
    std::vector<std::complex<float>> y(1024);
    fft.forward(x, y);
    auto z = x;
    fft.forward(z, z);
    // Exact equality, not a tolerance: passing one buffer as input and output must not change any
    // value.
    EXPECT_EQ(y, z);
}

// An impulse has a flat magnitude spectrum; the live stream's "no peaks" test
// relies on min/max staying above 0.999999 for every position.
TEST(ComplexFft, ImpulseSpectrumIsFlat) {
    for (std::size_t n : {4096u, 8192u}) {
        auto fft = ComplexFft32::plan(n).value();
        std::vector<std::complex<float>> x(n), y(n);
        double worst = 0;
        // Steps grow with the position, giving 0, 1, 2, 3, 5, 7, 10, 14 and so on: dense near the
        // start, yet few transforms overall.
        for (std::size_t position = 0; position < n; position += 1 + position / 3) {
            std::fill(x.begin(), x.end(), std::complex<float>{});
            x[position] = {0.75f, 0.0f};
            fft.forward(x, y);
            double lo = 1e30, hi = 0;
            for (const auto& v : y) {
                const double m = std::hypot(static_cast<double>(v.real()), static_cast<double>(v.imag()));
                lo = std::min(lo, m);
                hi = std::max(hi, m);
            }
            // Each magnitude should be 0.75. A relative spread below 5e-7 keeps min/max above
            // 0.9999995, inside the limit named above.
            worst = std::max(worst, (hi - lo) / hi);
        }
        EXPECT_LT(worst, 5e-7) << "n=" << n;
    }
}

TEST(ComplexFft, RefusesLengthsThatAreNotPowersOfTwo) {
    // Zero is refused along with the others, and the error text must carry the rejected length.
    for (std::size_t n : {0u, 3u, 12u, 4095u}) {
        auto plan = ComplexFft32::plan(n);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(to_string(plan.error()), "NotPowerOfTwo(" + std::to_string(n) + ")");
    }
    EXPECT_FALSE(ComplexFft64::plan(6).has_value());
}

TEST(ComplexFft, TransformsDoNotAllocate) {
    auto f32 = ComplexFft32::plan(4096).value();
    auto f64 = ComplexFft64::plan(4096).value();
    std::vector<std::complex<float>> a(4096, {1, 0});
    std::vector<std::complex<double>> b(4096, {1, 0});
    // Declared after the plans and vectors, since constructing those vectors allocates; only the
    // four in-place transforms run under the guard.
    testing::AllocationGuard guard;
    f32.forward(a, a);
    f32.inverse(a, a);
    f64.forward(b, b);
    f64.inverse(b, b);
}

}  // namespace
}  // namespace platform
