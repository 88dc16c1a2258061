// The Gram matrix of the recent fit against its unbatched formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/live_stream/components/window_components.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace experimental_live::components {
namespace {

using cd = std::complex<double>;
constexpr double k_pi = std::numbers::pi;

// The Gram matrix of fit_recent, entry by entry without batching: the wrapped
// phase difference and sum of each pair through the scalar library.
std::vector<double> unbatched_gram(const std::vector<double>& omega, double span, double tc) {
    // Row-major p by p matrix: component c owns rows and columns 2c (its cosine) and 2c + 1 (its
    // negated sine).
    const std::size_t n = omega.size(), p = 2 * n;
    // Brings a phase into [-pi, pi). fmod keeps the sign of x, hence the lift of negative
    // remainders. Sums need this: bins 2047.5 and 2047.75 add to 4095.25, which wraps to -0.75
    // bin. For whole span and start time, a shift by 2 pi multiplies the kernel and the sine or
    // cosine at tc by the same sign, so their product is unchanged.
    auto wrap = [](double x) {
        double r = std::fmod(x, 2.0 * k_pi);
        if (r < 0.0) r += 2.0 * k_pi;
        if (r >= k_pi) r -= 2.0 * k_pi;
        return r;
    };
    // Sum of cos(x t) over span samples centred on zero. After wrapping, the denominator vanishes
    // only at x = 0, where the limit is span; frequencies 1e-9 bin apart differ by about 1.5e-12
    // rad and take that branch.
    auto dirichlet = [span](double x) {
        return std::fabs(x) < 1e-8 ? span : std::sin(span * x / 2.0) / std::sin(x / 2.0);
    };
    std::vector<double> g(p * p);
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = c; d < n; ++d) {
            const double diff = wrap(omega[c] - omega[d]), sum = wrap(omega[c] + omega[d]);
            const double dd = dirichlet(diff), ds = dirichlet(sum);
            const double cd = std::cos(tc * diff), sd = std::sin(tc * diff);
            const double cs = std::cos(tc * sum), ss = std::sin(tc * sum);
            // From 2 cos a * 2 cos b = 2 (cos(a - b) + cos(a + b)); summing over the samples turns
            // each cosine into its kernel times the cosine at the centre tc. The other three
            // products follow likewise.
            g[2 * c * p + 2 * d] = g[2 * d * p + 2 * c] = 2.0 * (dd * cd + ds * cs);
            g[(2 * c + 1) * p + 2 * d + 1] = g[(2 * d + 1) * p + 2 * c + 1] = 2.0 * (dd * cd - ds * cs);
            g[2 * c * p + 2 * d + 1] = g[(2 * d + 1) * p + 2 * c] = 2.0 * (dd * sd - ds * ss);
            // On the diagonal (c == d) this rewrites the two entries set just above; dd * sd is
            // zero there, so both formulas give -2 ds ss.
            g[(2 * c + 1) * p + 2 * d] = g[2 * d * p + 2 * c + 1] = -2.0 * (dd * sd + ds * ss);
        }
    }
    return g;
}

// The same matrix by its definition: sums over the samples of products of
// the basis functions 2 cos(w t) and -2 sin(w t).
std::vector<double> summed_gram(const std::vector<double>& omega, double span, double t0) {
    const std::size_t n = omega.size(), p = 2 * n;
    std::vector<double> g(p * p);
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            long double total = 0.0L;
            // Whole start times and spans keep t exact, so the loop visits exactly span samples:
            // -576 to 191 for the first case.
            for (double t = t0; t < t0 + span; t += 1.0) {
                auto basis = [&](std::size_t k) {
                    const long double w = omega[k / 2];
                    return k % 2 == 0 ? 2.0L * std::cos(w * t) : -2.0L * std::sin(w * t);
                };
                total += basis(i) * basis(j);
            }
            g[i * p + j] = static_cast<double>(total);
        }
    }
    return g;
}

TEST(WindowComponentsRecentFit, GramMatrixAgreesWithTheUnbatchedFormulasAndWithItsDefinition) {
    struct Case {
        const char* name;
        std::vector<double> bins;  // frequencies in bins of an N = 4096 transform
        double span, t0;
    };
    std::vector<double> chord, crowded, full;
    for (int c = 0; c < 12; ++c) chord.push_back(9.3 + 17.9 * c + 0.37 * (c % 3));
    for (int c = 0; c < 12; ++c) crowded.push_back(40.0 + 0.125 * c);
    for (int c = 0; c < 24; ++c) full.push_back(0.25 + 85.3 * c);
    const std::vector<Case> cases = {
        {"one component", {31.7}, 768.0, -576.0},
        {"plucked chord", chord, 768.0, -576.0},
        {"components an eighth of a bin apart", crowded, 768.0, -576.0},
        {"sums near half the sample rate", {2047.5, 2047.75}, 768.0, -576.0},
        {"equal frequencies", {100.0, 100.0, 100.0 + 1e-9}, 1536.0, -1152.0},
        {"the most components over the whole band", full, 1024.0, 2000.0},
        {"a short span", {3.0, 5.5, 700.25}, 5.0, 0.0},
    };
    // Shared by cases of different sizes, so values left by a larger one would show up in a
    // smaller one.
    RecentGramWork work;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> omega;
        for (double nu : k.bins) omega.push_back(2.0 * k_pi * nu / 4096.0);
        const std::size_t p = 2 * omega.size();
        // Mean sample time: -576 + 767 / 2 = -192.5 for the first case.
        const double tc = k.t0 + (k.span - 1.0) / 2.0;
        // An entry left unwritten stays NaN and fails the comparisons below.
        std::vector<double> g(p * p, std::numeric_limits<double>::quiet_NaN());
        recent_gram_matrix(omega.data(), omega.size(), k.span, tc, g.data(), work);
        const std::vector<double> expected = unbatched_gram(omega, k.span, tc);
        const std::vector<double> defined = summed_gram(omega, k.span, k.t0);
        for (std::size_t i = 0; i < p * p; ++i) {
            // Entries are at most 4 L; the batched sines and cosines are within
            // a few units in the last place of the library's.
            ASSERT_NEAR(g[i], expected[i], 1e-13 * k.span) << "entry " << i / p << ", " << i % p;
            // Looser, since the direct sum accumulates rounding, but independent of the closed
            // forms that the first check relies on.
            ASSERT_NEAR(g[i], defined[i], 1e-9 * k.span) << "entry " << i / p << ", " << i % p;
        }
    }
}

TEST(WindowComponentsRecentFit, GramMatrixNeverAllocates) {
    std::vector<double> omega(k_max_components);
    for (std::size_t c = 0; c < omega.size(); ++c) omega[c] = 0.1 + 0.12 * static_cast<double>(c);
    std::vector<double> g(4 * k_max_components * k_max_components);
    RecentGramWork work;
    // Declared after the vectors and the work area, so their allocation and release fall outside
    // its lifetime.
    platform::testing::AllocationGuard guard;
    recent_gram_matrix(omega.data(), omega.size(), 768.0, -192.5, g.data(), work);
}

}  // namespace
}  // namespace experimental_live::components
