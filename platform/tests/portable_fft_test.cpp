#include "platform/fft/portable_fft.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace platform {
namespace {

// Values exact in double from the generator's integers alone, so the input
// has the same bits wherever the test runs.
std::vector<std::complex<double>> random_signal(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::complex<double>> x(n);
    for (auto& v : x) {
        const double re = std::ldexp(static_cast<double>(static_cast<std::int64_t>(random()) >> 11), -52);
        const double im = std::ldexp(static_cast<double>(static_cast<std::int64_t>(random()) >> 11), -52);
        v = {re, im};
    }
    return x;
}

std::complex<long double> direct_dft_bin(const std::vector<std::complex<double>>& x, std::size_t k) {
    const std::size_t n = x.size();
    std::complex<long double> sum{0.0L, 0.0L};
    for (std::size_t j = 0; j < n; ++j) {
        const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((j * k) % n) /
                                  static_cast<long double>(n);
        sum += std::complex<long double>(x[j].real(), x[j].imag()) *
               std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

// Against the direct transform in long double, within a few rounding errors
// per pass of the sum of magnitudes.
TEST(PortableFft, MatchesDirectTransform) {
    for (const std::size_t n : {1u, 2u, 4u, 8u, 32u, 256u, 1024u}) {
        SCOPED_TRACE(n);
        const auto x = random_signal(n, 5 + n);
        auto y = x;
        ASSERT_TRUE(portable_forward_fft(y).has_value());
        long double magnitude = 0.0L;
        for (const auto& v : x) magnitude += std::abs(std::complex<long double>(v.real(), v.imag()));
        const long double bound = 4.0L * (std::log2(static_cast<long double>(n)) + 1.0L) * 0x1p-53L * magnitude;
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<long double> exact = direct_dft_bin(x, k);
            ASSERT_LE(std::abs(std::complex<long double>(y[k].real(), y[k].imag()) - exact), bound) << k;
        }
    }
}

TEST(PortableFft, RefusesOtherLengthsAndLeavesDataAlone) {
    for (const std::size_t n : {0u, 3u, 6u, 1000u}) {
        const auto x = random_signal(n, 11);
        auto y = x;
        const auto done = portable_forward_fft(y);
        ASSERT_FALSE(done.has_value()) << n;
        EXPECT_EQ(done.error().kind, FftError::Kind::NotPowerOfTwo);
        EXPECT_EQ(done.error().length, n);
        EXPECT_EQ(y, x);
    }
}

// The transform's bits, pinned from the Linux build: every other platform
// and build must give the same (the tables built from it then agree
// everywhere). A deliberate change of the transform's arithmetic re-pins it.
TEST(PortableFft, SameBitsOnEveryPlatform) {
    auto y = random_signal(std::size_t{1} << 15, 1987);
    ASSERT_TRUE(portable_forward_fft(y).has_value());
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the values' bits
    for (const auto& v : y) {
        for (const double part : {v.real(), v.imag()}) {
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(part);
            for (int b = 0; b < 64; b += 8) hash = (hash ^ ((bits >> b) & 0xff)) * 0x100000001b3ull;
        }
    }
    EXPECT_EQ(hash, 0xf4f44bb451b5bd7dull) << std::hex << hash;
}

}  // namespace
}  // namespace platform
