#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/fft/complex_fft.hpp"
#include "platform/fft/real_fft.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "platform/tests/fft_test_signals.hpp"

namespace platform {
namespace {

using Complex = std::complex<float>;
using Wide = std::complex<long double>;

using fft_test::random_signal;
using fft_test::random_spectrum;

Wide twiddle(std::size_t k, std::size_t j, std::size_t n, long double sign) {
    const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * j) % n) /
                              static_cast<long double>(n);
    return {std::cos(angle), std::sin(angle)};
}

using fft_test::relative_error;

TEST(RealFft, ForwardMatchesDirectDftOfTheHalfSpectrum) {
    for (std::size_t n : {1u, 2u, 4u, 8u, 64u, 1024u}) {
        SCOPED_TRACE(::testing::Message() << "n=" << n);
        auto fft = RealFft32::plan(n).value();
        ASSERT_EQ(fft.bins(), n / 2 + 1);
        const auto x = random_signal(n, 3 + static_cast<unsigned>(n));
        std::vector<Complex> y(fft.bins());
        fft.forward(x, y);
        std::vector<Wide> expected(fft.bins());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            for (std::size_t j = 0; j < n; ++j) expected[k] += static_cast<long double>(x[j]) * twiddle(k, j, n, -1);
        }
        EXPECT_LT(relative_error(y, expected), 2e-6);
    }
}

// The inverse of any n/2 + 1 bins is the real signal whose spectrum is their
// Hermitian completion; the imaginary parts at 0 and n/2 play no part. It is
// also the real part of the complex inverse of any full spectrum whose
// Hermitian part, (Y[k] + conj(Y[n - k])) / 2, has these bins: the real part
// of an inverse transform only sees the Hermitian part of its input.
TEST(RealFft, InverseIsTheRealPartOfTheComplexInverse) {
    for (std::size_t n : {2u, 4u, 8u, 64u, 1024u}) {
        SCOPED_TRACE(::testing::Message() << "n=" << n);
        auto fft = RealFft32::plan(n).value();
        const std::size_t half = n / 2;

        // A full spectrum with no symmetry at all, and its Hermitian part.
        const auto full = random_spectrum(n, 11 + static_cast<unsigned>(n));
        std::vector<Complex> hermitian(half + 1);
        for (std::size_t k = 0; k <= half; ++k) hermitian[k] = 0.5f * (full[k] + std::conj(full[(n - k) % n]));
        // Imaginary parts at 0 and n/2 (here 0 up to rounding) are ignored.
        hermitian[0] += Complex(0.0f, 0.5f);
        hermitian[half] -= Complex(0.0f, 0.25f);

        std::vector<float> got(n);
        fft.inverse(hermitian, got);

        std::vector<long double> expected(n);
        for (std::size_t j = 0; j < n; ++j) {
            Wide acc{};
            for (std::size_t k = 0; k < n; ++k) acc += Wide(full[k]) * twiddle(k, j, n, +1);
            expected[j] = acc.real();
        }
        EXPECT_LT(relative_error(got, expected), 2e-6);

        // The complex transform's real part agrees to rounding.
        auto complex_fft = ComplexFft32::plan(n).value();
        std::vector<Complex> through_complex(n);
        complex_fft.inverse(full, through_complex);
        std::vector<float> real_part(n);
        for (std::size_t j = 0; j < n; ++j) real_part[j] = through_complex[j].real();
        EXPECT_LT(relative_error(got, real_part), 2e-6);
    }
}

TEST(RealFft, ForwardThenInverseIsLengthTimesInput) {
    for (std::size_t n : {1u, 2u, 4096u, 8192u}) {
        auto fft = RealFft32::plan(n).value();
        const auto x = random_signal(n, 5);
        std::vector<Complex> y(fft.bins());
        std::vector<float> z(n);
        fft.forward(x, y);
        fft.inverse(y, z);
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            worst = std::max(worst, static_cast<double>(std::abs(z[i] / static_cast<float>(n) - x[i])));
        }
        EXPECT_LT(worst, 1e-5) << "n=" << n;
    }
}

// An impulse anywhere in the frame has a flat magnitude spectrum; the live
// stream finds no peaks in a frame whose magnitudes stay within one millionth.
TEST(RealFft, ImpulseSpectrumIsFlat) {
    for (std::size_t n : {4096u, 8192u}) {
        auto fft = RealFft32::plan(n).value();
        std::vector<float> x(n);
        std::vector<Complex> y(fft.bins());
        double worst = 0;
        std::size_t worst_position = 0;
        for (std::size_t position = 0; position < n; position += 1 + position / 3) {
            std::fill(x.begin(), x.end(), 0.0f);
            x[position] = 0.75f;
            fft.forward(x, y);
            double lo = 1e30, hi = 0;
            for (const auto& v : y) {
                const double m = std::hypot(static_cast<double>(v.real()), static_cast<double>(v.imag()));
                lo = std::min(lo, m);
                hi = std::max(hi, m);
            }
            if ((hi - lo) / hi > worst) {
                worst = (hi - lo) / hi;
                worst_position = position;
            }
        }
        EXPECT_LT(worst, 5e-7) << "n=" << n << " worst at " << worst_position;
    }
}

TEST(RealFft, RefusesLengthsThatAreNotPowersOfTwo) {
    for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{12}, std::size_t{4095}, (std::size_t{1} << 31)}) {
        auto plan = RealFft32::plan(n);
        ASSERT_FALSE(plan.has_value()) << n;
        EXPECT_EQ(to_string(plan.error()), "NotPowerOfTwo(" + std::to_string(n) + ")");
    }
}

TEST(RealFftDeathTest, WrongSpanLengthsEndTheProgram) {
    auto fft = RealFft32::plan(8).value();
    std::vector<float> signal8(8), signal9(9);
    std::vector<Complex> bins5(5), bins8(8);
    EXPECT_DEATH(fft.forward(signal9, bins5), "real FFT forward input length: 9");
    EXPECT_DEATH(fft.forward(signal8, bins8), "real FFT forward output length: 8");
    EXPECT_DEATH(fft.inverse(bins8, signal8), "real FFT inverse input length: 8");
    EXPECT_DEATH(fft.inverse(bins5, signal9), "real FFT inverse output length: 9");
}

TEST(RealFft, TransformsDoNotAllocate) {
    auto fft = RealFft32::plan(4096).value();
    std::vector<float> x(4096, 1.0f);
    std::vector<Complex> y(fft.bins());
    testing::AllocationGuard guard;
    fft.forward(x, y);
    fft.inverse(y, x);
}

}  // namespace
}  // namespace platform
