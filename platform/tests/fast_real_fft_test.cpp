/*
 * Runs each available kernel version of a float real-input FFT over power-of-two lengths and
 * compares it with more precise references. Forward results are checked against a spectrum
 * computed from the same signal, and inverse results against the signal rebuilt from the same n/2
 * + 1 bins. Further tests compare the versions with one another, interleave plans, check round
 * trips, allocations and refused lengths, and tie the choice of version to the CPU's features.
 * Both directions are unscaled, so a round trip multiplies by n.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/fft/complex_fft.hpp"
#include "platform/fft/fast_real_fft.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "platform/tests/fft_test_signals.hpp"

namespace platform::fast_fft {
namespace {

using Complex = std::complex<float>;
using Wide = std::complex<long double>;

using fft_test::random_signal;

// Random bins 0..n/2, with imaginary parts at 0 and n/2 that the inverse must
// ignore.
std::vector<Complex> random_bins(std::size_t n, unsigned seed) { return fft_test::random_spectrum(n / 2 + 1, seed); }

// exp(sign 2 pi i k / n) for k = 0..n-1, in long double.
std::vector<Wide> roots(std::size_t n, long double sign) {
    // A table of one full turn lets the direct sums look up each factor instead of computing a
    // cosine and sine for every product.
    std::vector<Wide> r(n);
    for (std::size_t k = 0; k < n; ++k) {
        const long double angle =
            sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k) / static_cast<long double>(n);
        r[k] = {std::cos(angle), std::sin(angle)};
    }
    return r;
}

// Bins 0..n/2 of the spectrum of x: a direct DFT in long double up to 8192
// points, the double-precision complex FFT above (its error, near 1e-16, is
// nothing next to a float transform's).
std::vector<Wide> reference_spectrum(const std::vector<float>& x) {
    const std::size_t n = x.size();
    // A real signal's spectrum is Hermitian, so bins above n/2 are conjugates of those below and
    // need not be kept.
    std::vector<Wide> out(n / 2 + 1);
    // The direct sum costs about n * n / 2 products, some 33 million at 8192, which is why longer
    // lengths go through the FFT.
    if (n <= 8192) {
        const auto w = roots(n, -1);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            Wide acc{};
            // Powers of the root repeat every n, so the index wraps: with n = 8, k = 3 and j = 7,
            // 21 % 8 = 5 selects w[5].
            for (std::size_t j = 0; j < n; ++j) acc += static_cast<long double>(x[j]) * w[(k * j) % n];
            out[k] = acc;
        }
        return out;
    }
    auto fft = ComplexFft64::plan(n).value();
    std::vector<std::complex<double>> in(n), spectrum(n);
    for (std::size_t j = 0; j < n; ++j) in[j] = x[j];
    fft.forward(in, spectrum);
    for (std::size_t k = 0; k <= n / 2; ++k) out[k] = Wide(spectrum[k]);
    return out;
}

// The real signal whose spectrum is the Hermitian completion of the bins
// (imaginary parts at 0 and n/2 dropped), unscaled.
std::vector<long double> reference_signal(const std::vector<Complex>& bins, std::size_t n) {
    std::vector<Wide> full(n);
    // Taking only the real parts here is what makes the completed spectrum Hermitian and the
    // signal real. For n = 8, bins 0 and 4 are set here, and the loop fills 1 to 3 and mirrors
    // them into 7 to 5. For n = 2 the loop does not run.
    full[0] = bins[0].real();
    full[n / 2] = bins[n / 2].real();
    for (std::size_t k = 1; k < n / 2; ++k) {
        full[k] = Wide(bins[k]);
        full[n - k] = std::conj(Wide(bins[k]));
    }
    std::vector<long double> out(n);
    if (n <= 8192) {
        const auto w = roots(n, +1);
        for (std::size_t j = 0; j < n; ++j) {
            Wide acc{};
            for (std::size_t k = 0; k < n; ++k) acc += full[k] * w[(k * j) % n];
            // The imaginary part of the sum is only rounding residue, because the spectrum is
            // Hermitian.
            out[j] = acc.real();
        }
        return out;
    }
    auto fft = ComplexFft64::plan(n).value();
    std::vector<std::complex<double>> in(n), signal(n);
    for (std::size_t k = 0; k < n; ++k) in[k] = std::complex<double>(full[k]);
    fft.inverse(in, signal);
    for (std::size_t j = 0; j < n; ++j) out[j] = signal[j].real();
    return out;
}

using fft_test::relative_error;

// What a good float FFT achieves.
double tolerance(std::size_t n) { return 1e-7 * std::log2(static_cast<double>(n)); }

std::vector<std::size_t> all_lengths() {
    std::vector<std::size_t> lengths;
    // Doubles from 2 to 65536, sixteen lengths, so both branches of the reference helpers are
    // used.
    for (std::size_t n = 2; n <= (std::size_t{1} << 16); n *= 2) lengths.push_back(n);
    return lengths;
}

TEST(FastRealFft, EveryVersionMatchesTheReferenceAtEveryLength) {
    for (const Kernels& kernels : available_kernels()) {
        for (std::size_t n : all_lengths()) {
            SCOPED_TRACE(::testing::Message() << kernels.name << " n=" << n);
            auto fft = FastRealFft::plan(n, kernels).value();
            // Compares addresses: a plan that quietly fell back to another version would otherwise
            // pass under the wrong name.
            ASSERT_EQ(&fft.kernels(), &kernels);

            const auto x = random_signal(n, 7 + static_cast<unsigned>(n));
            std::vector<Complex> spectrum(n / 2 + 1);
            fft.forward(x.data(), spectrum.data());
            EXPECT_LT(relative_error(spectrum, reference_spectrum(x)), tolerance(n));

            // The inverse gets fresh random bins rather than the forward result, so errors in the
            // two directions cannot cancel.
            const auto bins = random_bins(n, 13 + static_cast<unsigned>(n));
            std::vector<float> signal(n);
            fft.inverse(bins.data(), signal.data());
            EXPECT_LT(relative_error(signal, reference_signal(bins, n)), tolerance(n));
        }
    }
}

// The wider versions compute the same roundings in another order; their
// results agree with the baseline's far inside either's error.
TEST(FastRealFft, VersionsAgreeWithTheBaseline) {
    const auto versions = available_kernels();
    // Element 0 is the baseline, so it is skipped. On a CPU that offers nothing wider, the loop is
    // empty and the test passes without comparing anything.
    for (const Kernels& kernels : versions.subspan(1)) {
        for (std::size_t n : all_lengths()) {
            SCOPED_TRACE(::testing::Message() << kernels.name << " n=" << n);
            auto baseline = FastRealFft::plan(n, versions[0]).value();
            auto wide = FastRealFft::plan(n, kernels).value();

            const auto x = random_signal(n, 21 + static_cast<unsigned>(n));
            std::vector<Complex> want(n / 2 + 1), got(n / 2 + 1);
            baseline.forward(x.data(), want.data());
            wide.forward(x.data(), got.data());
            // This bound stays fixed while tolerance(n) grows with log2(n), reaching 1.6e-6 at
            // 65536.
            EXPECT_LT(relative_error(got, want), 1e-7);

            const auto bins = random_bins(n, 29 + static_cast<unsigned>(n));
            std::vector<float> want_signal(n), got_signal(n);
            baseline.inverse(bins.data(), want_signal.data());
            wide.inverse(bins.data(), got_signal.data());
            EXPECT_LT(relative_error(got_signal, want_signal), 1e-7);
        }
    }
}

// Plans of lengths the wide versions handle and the baseline's shorter ones
// keep their own buffers: interleaved use of several plans changes nothing.
TEST(FastRealFft, PlansOfDifferentLengthsAreIndependent) {
    for (const Kernels& kernels : available_kernels()) {
        SCOPED_TRACE(kernels.name);
        auto small = FastRealFft::plan(16, kernels).value();
        auto large = FastRealFft::plan(4096, kernels).value();
        const auto xs = random_signal(16, 1);
        const auto xl = random_signal(4096, 2);
        // Sizes are n/2 + 1: 9 bins for 16 points and 2049 for 4096.
        std::vector<Complex> first(9), again(9), large_out(2049);
        small.forward(xs.data(), first.data());
        large.forward(xl.data(), large_out.data());
        small.forward(xs.data(), again.data());
        // Exact equality is fair because the same plan gets the same input twice; any state left
        // behind by the large transform would show.
        EXPECT_EQ(first, again);
    }
}

TEST(FastRealFft, ForwardThenInverseIsLengthTimesInput) {
    for (const Kernels& kernels : available_kernels()) {
        for (std::size_t n : {std::size_t{2}, std::size_t{64}, std::size_t{4096}, std::size_t{8192}}) {
            SCOPED_TRACE(::testing::Message() << kernels.name << " n=" << n);
            auto fft = FastRealFft::plan(n, kernels).value();
            const auto x = random_signal(n, 5);
            std::vector<Complex> y(n / 2 + 1);
            std::vector<float> z(n);
            fft.forward(x.data(), y.data());
            fft.inverse(y.data(), z.data());
            // Undoes the factor n that the unscaled pair leaves, before comparing with the input.
            for (auto& v : z) v /= static_cast<float>(n);
            EXPECT_LT(relative_error(z, x), tolerance(n));
        }
    }
}

TEST(FastRealFft, TransformsDoNotAllocate) {
    for (const Kernels& kernels : available_kernels()) {
        for (std::size_t n : {std::size_t{16}, std::size_t{4096}, std::size_t{8192}}) {
            SCOPED_TRACE(::testing::Message() << kernels.name << " n=" << n);
            auto fft = FastRealFft::plan(n, kernels).value();
            std::vector<float> x(n, 1.0f);
            std::vector<Complex> y(n / 2 + 1);
            // The plan and vectors come first because building the vectors allocates. The guard
            // lives for one pass of the loop, so each length and version is watched separately.
            testing::AllocationGuard guard;
            fft.forward(x.data(), y.data());
            fft.inverse(y.data(), x.data());
        }
    }
}

TEST(FastRealFft, RefusesLengthsItDoesNotHandle) {
    // Length 1 is a power of two but is refused here too, with the same error text; the shortest
    // length the other tests plan is 2.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{96}}) {
        auto plan = FastRealFft::plan(n);
        ASSERT_FALSE(plan.has_value()) << n;
        EXPECT_EQ(to_string(plan.error()), "NotPowerOfTwo(" + std::to_string(n) + ")");
    }
}

TEST(FastRealFft, TheBestVersionIsTheWidestAvailable) {
    const auto versions = available_kernels();
    ASSERT_GE(versions.size(), 1u);
    EXPECT_EQ(std::string(versions[0].name), "baseline");
    // Pins the order of the list: baseline first, widest last, with the default choice being that
    // very last element and not a copy.
    EXPECT_EQ(&best_kernels(), &versions.back());
    // The avx2 version needs FMA as well. Without both, baseline is expected even if the CPU
    // reports avx512f, because that feature is asked about only afterwards.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const char* widest = !avx2 ? "baseline" : __builtin_cpu_supports("avx512f") ? "avx512" : "avx2";
    EXPECT_EQ(std::string(versions.back().name), widest);
}

}  // namespace
}  // namespace platform::fast_fft
