/*
 * Checks the numbers WindowComponents produces against slow double-precision references: the
 * tabulated window transform, its interpolation, the model spectrum, the spectral fit, the
 * refinement on recent samples and the oscillator bank. Each layer rests on the one before it:
 * images read the table, the model sums images, and the fits choose the components that the model
 * and the bank then use. Tests share the long-lived model behind fixture(geo), so a test that
 * reads components, a model or samples first installs or fits its own. Changing components only
 * marks the model as not built; ensure_model() must run before model_re() and model_im() are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "pitch/live_stream/components/window_components.hpp"
#include "platform/fft/complex_fft.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "window_components_fixture.hpp"
namespace experimental_live::components {
namespace {

// ---------------------------------------------------------------------------
// Tabulated transform and taps

TEST(WindowTransformTable, MatchesKnownValuesOfTheWindowTransform) {
    struct Case {
        Geometry geo;
        std::size_t phase, bin;  // table entry W(bin + phase/32)
        cd expected;
    };
    // Row p of the table starts at p times the stride, so with a stride of 6146 the entry for
    // phase 16, bin 0, which is W(0.5), sits at 98336. W(0) is the plain sum of the window and so
    // has no imaginary part. The imaginary parts elsewhere appear because the window is not
    // symmetric about its centre.
    const Case cases[] = {
        {k_low, 0, 0, {2074.230314, 0.0}},       {k_low, 16, 0, {1166.769625, 1220.195762}},
        {k_low, 0, 1, {157.153806, 881.062278}}, {k_low, 0, 2, {124.950912, 322.319193}},
        {k_high, 0, 0, {4148.461651, 0.0}},      {k_high, 0, 1, {314.308592, 1762.124261}},
    };
    for (const auto& c : cases) {
        const auto& model = fixture(c.geo).model;
        const std::size_t entry = c.phase * model.table_stride() + c.bin;
        // The expected values are written to six decimals, so the tolerance has to leave room for
        // their own rounding of up to 5e-7.
        EXPECT_NEAR(model.transform_re()[entry], c.expected.real(), 2e-6) << c.geo.n << " " << entry;
        EXPECT_NEAR(model.transform_im()[entry], c.expected.imag(), 2e-6) << c.geo.n << " " << entry;
    }
}

// Compares entries across the whole width of a row with the transform computed directly from the
// window. Bin 4095 at phase 31 is offset 4095.96875, which by the period of 4096 is also -0.03125;
// this is how offsets just below zero are found without negative indices.
TEST(WindowTransformTable, EntriesBeyondHalfTheLengthWrapToNegativeOffsets) {
    const auto& fx = fixture(k_low);
    const std::size_t u = fx.model.table_stride();
    // One and a half periods plus two: a row offset of at most N - 1 = 4095 plus a bin of at most
    // N/2 = 2048 gives 6143, which is still inside a row of 6146. A run over all the bins
    // therefore needs no wrapping.
    ASSERT_EQ(u, 3 * 4096 / 2 + 2);
    // Entry p*u + k holds W(k + p/32), and W is periodic with period N.
    const struct { std::size_t phase, bin; } entries[] = {{0, 4095}, {31, 4095}, {5, 4096 + 3}, {17, u - 1}, {9, 2047}};
    for (const auto& e : entries) {
        const double f = static_cast<double>(e.bin) + static_cast<double>(e.phase) / 32.0;
        const Direct d = direct_transform(fx.window, fx.geo.centre(), f);
        const std::size_t i = e.phase * u + e.bin;
        EXPECT_NEAR(fx.model.transform_re()[i], d.value.real(), 1e-8) << f;
        EXPECT_NEAR(fx.model.transform_im()[i], d.value.imag(), 1e-8) << f;
    }
}

// An image fixes four table offsets and their weights for one frequency; value_slope then reads
// them shifted by a bin. The result is compared with the directly computed transform and its
// derivative at bin + frequency32 / 32.
TEST(WindowTransformImage, InterpolatesValueAndSlopeBetweenGridPoints) {
    const auto& fx = fixture(k_low);
    const double w0 = fx.model.transform_re()[0];
    const struct {
        // In 1/32 bin, the table's grid step. A negative value gives the transform around a
        // component's own frequency, a positive one that of its mirror image below zero.
        double frequency32;
        std::uint64_t bin;
    } cases[] = {
        {-32.0 * 100.3, 100},   {-32.0 * 100.3, 92}, {32.0 * 100.3, 0}, {-32.0 * 0.61, 3}, {0.37, 0},
        {-32.0 * 2047.9, 2048}, {-13.5, 1},          {32.0 * 17.77, 7},
    };
    // For example, -32 * 100.3 read at bin 100 is W(-0.3), on the main peak, and at bin 92 it is
    // W(-8.3), far down the side. The errors are measured against W(0), as a relative bound would
    // fail where the transform is almost zero.
    for (const auto& c : cases) {
        const Image image = fx.model.image(c.frequency32);
        const ValueSlope vs = image.value_slope(fx.model, c.bin);
        const double f = static_cast<double>(c.bin) + c.frequency32 / 32.0;
        const Direct d = direct_transform(fx.window, fx.geo.centre(), f);
        EXPECT_LT(std::abs(vs.value - d.value), 1e-5 * w0) << f;
        // The interpolated slope is one order less accurate than the value.
        EXPECT_LT(std::abs(vs.slope - d.slope), 1e-3 * std::abs(d.slope) + 1e-3 * w0) << f;
    }
}

TEST(WindowTransformImage, HalfBinBelowUsesFourGridPointsWrappingNegativeOnes) {
    const auto& model = fixture(k_low).model;
    const std::uint64_t u = model.table_stride();
    const std::uint64_t n = model.window_length();
    // The point below -0.5 is -1, and the interpolation takes one more point on each side of the
    // pair around it. Point -2 is bin -1 at phase 30 and point -1 is bin -1 at phase 31; adding N
    // to the bin gives column N - 1 in both rows.
    const Image image = model.image(-0.5);
    // Grid points -2, -1, 0, 1 (in 1/32 bin) with fraction 0.5.
    const std::uint64_t offsets[4] = {30 * u + n - 1, 31 * u + n - 1, 0, u};
    // Half way between two points the cubic gives -1/16, 9/16, 9/16 and -1/16. They sum to 1, so a
    // constant is reproduced exactly.
    const double weights[4] = {-0.0625, 0.5625, 0.5625, -0.0625};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(image.offsets[j], offsets[j]) << j;
        EXPECT_DOUBLE_EQ(image.value_weights[j], weights[j]) << j;
    }
    // On a grid point the value is the table entry itself and the slope weights
    // are the centred difference (per bin).
    const Image on_grid = model.image(64.0);
    // 64 steps of 1/32 bin are two whole bins, hence phase 0 and offset 2 for the second point.
    // Its neighbours lie 2/32 bin apart, so the slope per bin is their difference times 16.
    EXPECT_EQ(on_grid.offsets[1], 2u);
    EXPECT_DOUBLE_EQ(on_grid.value_weights[1], 1.0);
    EXPECT_DOUBLE_EQ(on_grid.slope_weights[0], -16.0);
    EXPECT_DOUBLE_EQ(on_grid.slope_weights[2], 16.0);
}

// Converting a NaN, an infinity or a value outside the integer's range to an integer is undefined
// in C++, so image() must bring such input into range before it forms an index. The finite inputs
// include plus and minus 2^63, the edges of a signed 64-bit integer.
TEST(WindowTransformImage, ExtremeOffsetsStayInsideTheTable) {
    const auto& model = fixture(k_low).model;
    // The largest offset that still leaves room for a run over the bins: the last row's start plus
    // N - 1. For N = 4096 that is 194621, and adding bin 2048 gives 196669, below the 196672
    // entries of 32 rows.
    const std::uint64_t limit = 31 * model.table_stride() + model.window_length() - 1;
    const double inputs[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e300,
                             9.2233720368547758e18,
                             -9.2233720368547758e18};
    for (const double x : inputs) {
        const Image image = model.image(x);
        for (int j = 0; j < 4; ++j) EXPECT_LE(image.offsets[j], limit) << x;
    }
}

// ---------------------------------------------------------------------------
// Model spectrum

TEST(WindowComponentsModel, EqualsTheTransformOfTheWindowedSinusoids) {
    for (const Geometry& geo : {k_low, k_high}) {
        auto& fx = fixture(geo);
        // Partials near bin 0 and near N/2 overlap their own mirror images, so a model that left
        // out the conjugate half would fail there. The two 1.59 bins apart test that overlapping
        // peaks add as complex numbers.
        const std::vector<Partial> partials = {{3.3, {0.02, -0.05}},
                                               {85.31, {0.25, 0.1}},
                                               {86.9, {-0.03, 0.07}},
                                               {static_cast<double>(geo.n) / 2.0 - 5.6, {0.01, 0.0}}};
        std::vector<double> freqs;
        std::vector<cd> amps;
        for (const auto& p : partials) {
            freqs.push_back(p.frequency);
            amps.push_back(p.amplitude);
        }
        ASSERT_TRUE(fx.model.set_components(freqs, amps));
        EXPECT_FALSE(fx.model.model_built());
        fx.model.ensure_model();
        EXPECT_TRUE(fx.model.model_built());

        const auto x = frame_spectrum(partials, geo, fx.window);
        double peak = 0.0, worst = 0.0;
        for (std::size_t k = 0; k < geo.bins(); ++k) {
            // The model describes the spectrum after multiplication by the reference, not the raw
            // spectrum, so the frame has to be multiplied by it bin by bin before the two can be
            // compared.
            const cd expected = cd(x[k]) * cd(fx.reference[k]);
            const cd got{fx.model.model_re()[k], fx.model.model_im()[k]};
            peak = std::max(peak, std::abs(expected));
            // The worst bin is held against the largest one instead of its own size, as most bins
            // hold only the far skirts of the peaks.
            worst = std::max(worst, std::abs(got - expected));
        }
        EXPECT_LT(worst, 1e-4 * peak) << geo.n;
    }
}

// The model is built from a single-precision copy of the tabulated transform;
// it must agree with the same formula evaluated in double precision from the
// double-precision table to within single-precision rounding of its size,
// but for the shares it may leave out: a component's share at a bin where it
// is at most 2e-5 of the strongest component's peak |A| |W(0)|.
TEST(WindowComponentsModel, AgreesWithTheDoublePrecisionTableWithinSinglePrecisionRounding) {
    struct Case {
        const char* name;
        std::size_t count;
        double first, step;  // frequencies first + step c, in bins
        bool from_top;       // count down from N/2 instead of up from 0
        double level_step;   // each component this many times weaker than the one before
    };
    // With 10 dB between neighbours the weakest components fall wholly under the 2e-5 floor. The
    // one at c = 10 is 3.16^10, about 1e5 times, weaker than the first, so the model may leave it
    // out at every bin.
    const Case cases[] = {
        {"one near 0", 1, 0.45, 0.0, false, 1.0},
        {"one mid-band", 1, 1024.37, 0.0, false, 1.0},
        {"one near N/2", 1, 0.6, 0.0, true, 1.0},
        {"12 across the band", 12, 0.8, 170.31, false, 1.0},
        {"12 close together near N/2", 12, 0.55, 1.27, true, 1.0},
        {"24 close together near 0", 24, 0.3, 1.13, false, 1.0},
        {"24 across the band", 24, 3.1, 84.9, false, 1.0},
        {"12 falling by 10 dB each", 12, 40.2, 37.7, false, 3.16},
        {"12 rising by 10 dB each from N/2 down", 12, 2.7, 91.3, true, 1.0 / 3.16},
        // Frequencies no fit accepts but a copied state may hold.
        {"one below 0", 1, -3.3, 0.0, false, 1.0},
        {"one just beyond N/2", 1, -2.2, 0.0, true, 1.0},
        {"one far beyond the band", 1, 3.3e13, 0.0, false, 1.0},
        {"12 from N/2 down to far below 0", 12, 0.3, 377.7, true, 1.0},
    };
    for (const Geometry& geo : {k_low, k_high}) {
        auto& fx = fixture(geo);
        const double half = static_cast<double>(geo.n) / 2.0;
        const auto table_re = fx.model.transform_re();
        const auto table_im = fx.model.transform_im();
        const double centre_peak = std::hypot(table_re[0], table_im[0]);  // |W(0)|
        for (const Case& tc : cases) {
            std::vector<double> freqs;
            std::vector<cd> amps;
            // The strongest amplitude is tracked as the list grows because it need not come first:
            // in the rising case the last component is the strongest.
            double level = 1.0, strongest = 0.0;
            for (std::size_t c = 0; c < tc.count; ++c) {
                const double offset = tc.first + tc.step * static_cast<double>(c);
                // Counting down from N/2 = 2048, an offset of 0.6 gives 2047.4, and a negative
                // offset of -2.2 gives 2050.2, beyond the band.
                freqs.push_back(tc.from_top ? half - offset : offset);
                amps.push_back(std::polar(0.3 * level / static_cast<double>(1 + c % 5), 0.9 * static_cast<double>(c)));
                strongest = std::max(strongest, std::abs(amps.back()));
                level /= tc.level_step;
            }
            ASSERT_TRUE(fx.model.set_components(freqs, amps));
            fx.model.ensure_model();

            // Each component's share, and the part of the sum that may be left out.
            const double floor = 2e-5 * strongest * centre_peak;
            std::vector<cd> expected(geo.bins());
            std::vector<double> may_leave_out(geo.bins(), 0.0);
            for (std::size_t c = 0; c < tc.count; ++c) {
                // The negative image read at bin k gives W(k - f), the component itself; the
                // positive one gives W(k + f), its mirror image.
                const Image neg = fx.model.image(-32.0 * freqs[c]);
                const Image pos = fx.model.image(32.0 * freqs[c]);
                const double a = amps[c].real(), b = amps[c].imag();
                for (std::size_t k = 0; k < geo.bins(); ++k) {
                    double u = 0.0, wi = 0.0, v = 0.0, x = 0.0;
                    for (std::size_t j = 0; j < 4; ++j) {
                        u += neg.value_weights[j] * table_re[neg.offsets[j] + k];
                        wi += neg.value_weights[j] * table_im[neg.offsets[j] + k];
                        v += pos.value_weights[j] * table_re[pos.offsets[j] + k];
                        x += pos.value_weights[j] * table_im[pos.offsets[j] + k];
                    }
                    // This is A W(k - f) + conj(A) W(k + f) written out, with A = a + ib, W(k - f)
                    // = u + i wi and W(k + f) = v + i x. The real part is au - b wi + av + bx, the
                    // imaginary part bu + a wi - bv + ax.
                    const cd share(a * (u + v) - b * (wi - x), b * (u - v) + a * (wi + x));
                    expected[k] += share;
                    // Only shares at or below the floor widen the tolerance, each by its own size.
                    // A bin where every share is above the floor has to agree within the rounding
                    // term alone.
                    if (std::abs(share) <= floor) may_leave_out[k] += std::abs(share);
                }
            }
            double peak = 0.0;
            for (const cd& e : expected) peak = std::max(peak, std::abs(e));
            // An expected spectrum of all zeros would make the comparison below meaningless, above
            // all for frequencies far outside the band.
            ASSERT_GT(peak, 0.0) << tc.name;
            for (std::size_t k = 0; k < geo.bins(); ++k) {
                const cd got{fx.model.model_re()[k], fx.model.model_im()[k]};
                ASSERT_LE(std::abs(got - expected[k]), 1e-6 * peak + may_leave_out[k])
                    << tc.name << " n=" << geo.n << " bin " << k << " of peak " << peak;
            }
        }
    }
}

TEST(WindowComponentsModel, IsEmptyWithoutComponentsAndRebuiltOnlyAfterAChange) {
    auto& fx = fixture(k_low);
    ASSERT_TRUE(fx.model.set_components(std::vector<double>{40.0}, std::vector<cd>{{0.1, 0.0}}));
    fx.model.ensure_model();
    const double at_peak = fx.model.model_re()[40];
    // An amplitude of 0.1 exactly on bin 40 gives about 0.1 * 2074 = 207 there, so 100 shows that
    // a real peak was built before it is taken away.
    EXPECT_GT(std::abs(at_peak), 100.0);

    // Installing an empty set counts as a change too. The rebuild has to clear every bin to
    // exactly zero, or the old peak would stay in the model.
    ASSERT_TRUE(fx.model.set_components({}, {}));
    fx.model.ensure_model();
    for (std::size_t k = 0; k < k_low.bins(); ++k) {
        ASSERT_EQ(fx.model.model_re()[k], 0.0) << k;
        ASSERT_EQ(fx.model.model_im()[k], 0.0) << k;
    }
}

// set_components() has to check all its input before it writes any of it. Otherwise a refused call
// could leave new frequencies beside old amplitudes, or drop a built model that is still right.
TEST(WindowComponentsModel, RefusedInstallationChangesNothing) {
    auto& fx = fixture(k_low);
    ASSERT_TRUE(fx.model.set_components(std::vector<double>{10.0, 20.0}, std::vector<cd>{{0.1, 0.0}, {0.0, 0.2}}));
    fx.model.ensure_model();
    // One more than the 24 components a model holds.
    const std::vector<double> too_many(25, 1.0);
    const std::vector<cd> too_many_amps(25, cd{});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: a frequency without its amplitude, too many components, and a frequency that is not
    // a number.
    EXPECT_FALSE(fx.model.set_components(std::vector<double>{1.0}, std::vector<cd>{}));
    EXPECT_FALSE(fx.model.set_components(too_many, too_many_amps));
    EXPECT_FALSE(fx.model.set_components(std::vector<double>{nan}, std::vector<cd>{{1.0, 0.0}}));
    EXPECT_EQ(fx.model.component_count(), 2u);
    EXPECT_EQ(fx.model.refined_frequencies()[1], 20.0);
    EXPECT_EQ(fx.model.amplitudes()[1], cd(0.0, 0.2));
    EXPECT_TRUE(fx.model.model_built());
}

// ---------------------------------------------------------------------------
// Spectral fit

TEST(WindowComponentsFit, FindsASingleSinusoidNearItsCoarseFrequency) {
    for (const Geometry& geo : {k_low, k_high}) {
        auto& fx = fixture(geo);
        // The amplitude belongs to one half of a conjugate pair; the two halves add up to a cosine
        // of twice its size.
        const cd truth = std::polar(0.1, 0.7);  // peak amplitude 0.2
        const auto x = frame_spectrum({{100.3, truth}}, geo, fx.window);
        ASSERT_TRUE(fx.model.fit(x, fx.reference, std::vector<double>{100.0}, 1)) << geo.n;
        ASSERT_EQ(fx.model.component_count(), 1u);

        // The fit looks at bins 0 to 7 whatever the components are, and at eight bins on either
        // side of each coarse frequency: around 100 that is 92 to 108, 17 bins. The list is sorted
        // and holds 25 bins here.
        std::vector<std::uint64_t> expected_bins;
        for (std::uint64_t k = 0; k <= 7; ++k) expected_bins.push_back(k);
        for (std::uint64_t k = 92; k <= 108; ++k) expected_bins.push_back(k);
        const auto bins = fx.model.active_bins();
        EXPECT_EQ(std::vector<std::uint64_t>(bins.begin(), bins.end()), expected_bins) << geo.n;

        const double nu = fx.model.refined_frequencies()[0];
        // The estimate must move up from the coarse 100 and may end at most 0.6 bin from it. The
        // third bound is the accuracy asked of it.
        EXPECT_GT(nu, 100.0) << geo.n;
        EXPECT_LE(nu, 100.6) << geo.n;
        EXPECT_LT(std::abs(nu - 100.3), 0.05) << geo.n;
        EXPECT_NEAR(std::abs(fx.model.amplitudes()[0]), 0.1, 0.005) << geo.n;
        // A fit changes the components but leaves the building of their spectrum to
        // ensure_model().
        EXPECT_FALSE(fx.model.model_built());

        // The recent samples of the same frame confirm the fit.
        const cd before = fx.model.amplitudes()[0];
        const auto ring = ring_of({{100.3, truth}}, geo, 0);
        // The refinement starts from the components the fit has just left in the model, so the
        // order of the two calls matters. Capping the length at N/2 keeps it within what
        // fit_recent() accepts.
        ASSERT_TRUE(fx.model.fit_recent(ring, 0, geo.centre(), std::min(2 * geo.g, geo.n / 2))) << geo.n;
        EXPECT_LE(std::abs(fx.model.amplitudes()[0] - truth), std::abs(before - truth) + 1e-4) << geo.n;
    }
}

// The first two partials are 3.4 bins apart, so their bin ranges, 12 to 28 and 16 to 32, overlap
// and each peak leaks into the other's range. Accurate results need all components solved
// together, not one at a time.
TEST(WindowComponentsFit, SeparatesNeighbouringSinusoids) {
    auto& fx = fixture(k_low);
    const std::vector<Partial> partials = {
        {20.2, std::polar(0.05, 1.0)}, {23.6, std::polar(0.08, -2.0)}, {61.45, std::polar(0.03, 0.3)}};
    const auto x = frame_spectrum(partials, k_low, fx.window);
    ASSERT_TRUE(fx.model.fit(x, fx.reference, std::vector<double>{20.0, 24.0, 61.0}, 3));
    for (std::size_t c = 0; c < partials.size(); ++c) {
        EXPECT_NEAR(fx.model.refined_frequencies()[c], partials[c].frequency, 0.05) << c;
        EXPECT_LT(std::abs(fx.model.amplitudes()[c] - partials[c].amplitude), 0.1 * std::abs(partials[c].amplitude))
            << c;
    }
    // The fitted model explains the frame: the residual is far below the signal.
    fx.model.ensure_model();
    // The residual is summed over the whole half spectrum, not just the bins the fit looked at, so
    // a model that is wrong elsewhere would show too. The bound is 30 dB below the signal.
    double residual = 0.0, signal = 0.0;
    for (std::size_t k = 0; k < k_low.bins(); ++k) {
        const cd t = cd(x[k]) * cd(fx.reference[k]);
        residual += std::norm(t - cd(fx.model.model_re()[k], fx.model.model_im()[k]));
        signal += std::norm(t);
    }
    EXPECT_LT(residual, 1e-3 * signal);
}

TEST(WindowComponentsFit, RefusesImpossibleStartsAndEmptiesTheModel) {
    auto& fx = fixture(k_low);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto x = frame_spectrum({{45.2, {0.1, 0.05}}, {47.8, {0.05, 0.0}}}, k_low, fx.window);
    // Coarse frequencies must be finite, ascending and at least an eighth of a bin apart. Two that
    // are 0.05 bin apart would give almost equal columns, which the fit could hardly tell from
    // each other.
    const struct {
        const char* name;
        std::vector<double> coarse;
    } cases[] = {
        {"descending", {50.0, 40.0}},
        {"closer than an eighth of a bin", {45.0, 45.05}},
        {"not a number", {nan}},
        {"infinite", {std::numeric_limits<double>::infinity()}},
    };
    for (const auto& c : cases) {
        // Installed anew for each case, so that a refusal has something to remove: the model must
        // end empty instead of keeping components from before the fit.
        ASSERT_TRUE(fx.model.set_components(std::vector<double>{10.0}, std::vector<cd>{{1.0, 0.0}}));
        EXPECT_FALSE(fx.model.fit(x, fx.reference, c.coarse, c.coarse.size())) << c.name;
        EXPECT_EQ(fx.model.component_count(), 0u) << c.name;
        fx.model.ensure_model();
        EXPECT_EQ(fx.model.model_re()[45], 0.0) << c.name;
    }
}

TEST(WindowComponentsFit, WithoutComponentsAcceptsAnEmptyModel) {
    auto& fx = fixture(k_low);
    const auto x = frame_spectrum({{3.2, {0.2, 0.1}}}, k_low, fx.window);
    ASSERT_TRUE(fx.model.set_components(std::vector<double>{10.0}, std::vector<cd>{{1.0, 0.0}}));
    ASSERT_TRUE(fx.model.fit(x, fx.reference, {}, 0));
    EXPECT_EQ(fx.model.component_count(), 0u);
    // Without components only the fixed bins 0 to 7 remain. The partial at 3.2 lies among them,
    // yet it stays unexplained, since a fit never adds components of its own.
    EXPECT_EQ(fx.model.active_bins().size(), 8u);
    fx.model.ensure_model();
    EXPECT_EQ(fx.model.model_re()[3], 0.0);
}

TEST(WindowComponentsFit, LimitsEachStepOfAmplitudeAndFrequency) {
    auto& fx = fixture(k_low);
    // Far too loud for four limited steps to reach, and started 0.55 bin off.
    const auto x = frame_spectrum({{200.55, {40.0, -30.0}}}, k_low, fx.window);
    ASSERT_TRUE(fx.model.fit(x, fx.reference, std::vector<double>{200.0}, 1));
    const cd a = fx.model.amplitudes()[0];
    // The real and imaginary parts are limited separately. A total of 0.4 over four steps allows
    // 0.1 a step, so the distant target of 40 - 30i cannot pull the amplitude further.
    EXPECT_LE(std::abs(a.real()), 0.4 + 1e-12);
    EXPECT_LE(std::abs(a.imag()), 0.4 + 1e-12);
    EXPECT_GT(std::abs(a.real()), 0.3);  // it did move towards the loud partial
    // The frequency cannot move in the first step (all amplitudes are 0 there).
    EXPECT_LE(std::abs(fx.model.refined_frequencies()[0] - 200.0), 0.6 + 1e-12);
}

TEST(WindowComponentsFit, ClampsFrequenciesIntoTheUsableBand) {
    auto& fx = fixture(k_low);
    // A coarse estimate below a quarter bin ends at exactly a quarter bin.
    const auto x = frame_spectrum({{0.1, {0.0, 0.0}}, {30.0, {0.2, 0.0}}}, k_low, fx.window);
    ASSERT_TRUE(fx.model.fit(x, fx.reference, std::vector<double>{0.1, 30.0}, 2));
    EXPECT_EQ(fx.model.refined_frequencies()[0], 0.25);
}

TEST(WindowComponentsFit, RepeatsExactlyWhateverRanBefore) {
    auto& fx = fixture(k_low);
    const auto small = frame_spectrum({{60.3, {0.1, 0.02}}}, k_low, fx.window);
    std::vector<Partial> many;
    std::vector<double> many_coarse;
    // At 19 bins apart the 17-bin ranges never meet: the first covers 12 to 28 and the next starts
    // at 31. None reaches down to bins 0 to 7 either, so the count of active bins below is exact.
    for (int c = 0; c < 30; ++c) {
        many.push_back({20.0 + 19.0 * c + 0.2, std::polar(0.01 + 0.002 * c, 0.5 * c)});
        many_coarse.push_back(20.0 + 19.0 * c);
    }
    const auto large = frame_spectrum(many, k_low, fx.window);

    auto snapshot = [&fx]() {
        std::vector<double> out(fx.model.refined_frequencies().begin(), fx.model.refined_frequencies().end());
        for (const cd a : fx.model.amplitudes()) {
            out.push_back(a.real());
            out.push_back(a.imag());
        }
        return out;
    };
    ASSERT_TRUE(fx.model.fit(small, fx.reference, std::vector<double>{60.0}, 1));
    const auto first = snapshot();
    // At most 24 components take part, over at most 8 + 24 * 17 bins.
    ASSERT_TRUE(fx.model.fit(large, fx.reference, many_coarse, many_coarse.size()));
    EXPECT_EQ(fx.model.component_count(), 24u);
    EXPECT_EQ(fx.model.active_bins().size(), 8u + 24u * 17u);
    EXPECT_NEAR(fx.model.refined_frequencies()[23], 20.0 + 19.0 * 23 + 0.2, 0.05);
    // The large fit has filled the model's work space far beyond what the small one needs. The
    // second small fit must give the very same doubles, so nothing left over may enter its sums.
    ASSERT_TRUE(fx.model.fit(small, fx.reference, std::vector<double>{60.0}, 1));
    EXPECT_EQ(snapshot(), first);
}

// ---------------------------------------------------------------------------
// Time-domain refinement

TEST(WindowComponentsRecentFit, MovesAmplitudesTowardsTheRecentSamples) {
    auto& fx = fixture(k_low);
    const std::size_t length = 2 * k_low.g;
    const std::vector<Partial> truth = {{30.2, std::polar(0.1, 0.4)}, {33.7, std::polar(0.05, -1.9)}};
    const cd start_error[] = {{0.02, -0.01}, {-0.015, 0.02}};
    // The position of the newest sample in the ring must not change the result. The indices cover
    // the start of the ring, a place inside it and its last slot.
    for (const std::uint64_t write_index : {0u, 1000u, 4095u}) {
        const auto ring = ring_of(truth, k_low, write_index);
        ASSERT_TRUE(fx.model.set_components(
            std::vector<double>{30.2, 33.7},
            std::vector<cd>{truth[0].amplitude + start_error[0], truth[1].amplitude + start_error[1]}));
        ASSERT_TRUE(fx.model.fit_recent(ring, write_index, k_low.centre(), length)) << write_index;
        for (std::size_t c = 0; c < 2; ++c) {
            // The ridge weighs the start (the spectral fit) as much as the
            // recent samples: about half of the error goes.
            const double left = std::abs(fx.model.amplitudes()[c] - truth[c].amplitude) / std::abs(start_error[c]);
            // Both bounds matter: less than 0.4 left would mean that the start counts for too
            // little, more than 0.6 that the recent samples do.
            EXPECT_GT(left, 0.4) << write_index << " " << c;
            EXPECT_LT(left, 0.6) << write_index << " " << c;
        }
        EXPECT_FALSE(fx.model.model_built());
    }
}

TEST(WindowComponentsRecentFit, LimitsTheChangeAndRefusesImplausibleLevels) {
    auto& fx = fixture(k_low);
    const std::size_t length = 2 * k_low.g;
    const cd truth = std::polar(0.1, 0.4);
    const auto ring = ring_of({{30.2, truth}}, k_low, 0);
    const std::vector<float> silence(k_low.n, 0.0f);
    const std::vector<double> freq{30.2};

    // Started 0.25 away: moves half way, 0.125, towards the recent samples.
    // Started 0.4 away (half way would be 0.2): moves exactly 0.15.
    const cd start = truth + cd(0.25, 0.0);
    ASSERT_TRUE(fx.model.set_components(freq, std::vector<cd>{start}));
    ASSERT_TRUE(fx.model.fit_recent(ring, 0, k_low.centre(), length));
    EXPECT_NEAR(std::abs(fx.model.amplitudes()[0] - start), 0.125, 0.005);
    const cd far_start = truth + cd(0.4, 0.0);
    ASSERT_TRUE(fx.model.set_components(freq, std::vector<cd>{far_start}));
    ASSERT_TRUE(fx.model.fit_recent(ring, 0, k_low.centre(), length));
    // The limit applies to the size of the complex change, not to each part, and the limited move
    // has exactly that size; hence the tight tolerance.
    EXPECT_NEAR(std::abs(fx.model.amplitudes()[0] - far_start), 0.15, 1e-12);
    // A move of 0.15 straight towards the truth leaves 0.25 of the 0.4. This shows that limiting
    // shortens the change but keeps its direction.
    EXPECT_LT(std::abs(fx.model.amplitudes()[0] - truth), 0.4 - 0.149);

    // A model far louder than the buffer's peak is refused.
    ASSERT_TRUE(fx.model.set_components(freq, std::vector<cd>{{5.0, 0.0}}));
    EXPECT_FALSE(fx.model.fit_recent(ring, 0, k_low.centre(), length));
    EXPECT_EQ(fx.model.component_count(), 0u);

    // On silence only an all-zero model passes.
    ASSERT_TRUE(fx.model.set_components(freq, std::vector<cd>{{1e-3, 0.0}}));
    EXPECT_FALSE(fx.model.fit_recent(silence, 0, k_low.centre(), length));
    EXPECT_EQ(fx.model.component_count(), 0u);
    ASSERT_TRUE(fx.model.set_components(freq, std::vector<cd>{{0.0, 0.0}}));
    EXPECT_TRUE(fx.model.fit_recent(silence, 0, k_low.centre(), length));
    EXPECT_EQ(fx.model.component_count(), 1u);
}

TEST(WindowComponentsRecentFit, RefusesWhatItCannotSolve) {
    auto& fx = fixture(k_low);
    auto ring = ring_of({{30.2, {0.1, 0.0}}}, k_low, 0);
    const std::vector<double> freq{30.2};
    const std::vector<cd> amp{{0.1, 0.0}};
    // No samples: the system has no pivot at all.
    ASSERT_TRUE(fx.model.set_components(freq, amp));
    EXPECT_FALSE(fx.model.fit_recent(ring, 0, k_low.centre(), 0));
    EXPECT_EQ(fx.model.component_count(), 0u);
    // A non-finite sample in the span poisons the solution.
    ring[k_low.n - 5] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(fx.model.set_components(freq, amp));
    EXPECT_FALSE(fx.model.fit_recent(ring, 0, k_low.centre(), 768));
    EXPECT_EQ(fx.model.component_count(), 0u);
}

// ---------------------------------------------------------------------------
// Oscillator bank

TEST(WindowComponentsSynthesis, PlaysTheComponentsAtTheRatioFromTheStartOffset) {
    auto& fx = fixture(k_low);
    const std::vector<Partial> partials = {{85.3, std::polar(0.2, 1.1)}, {170.9, std::polar(0.05, -0.4)}};
    ASSERT_TRUE(fx.model.set_components(std::vector<double>{85.3, 170.9},
                                        std::vector<cd>{partials[0].amplitude, partials[1].amplitude}));
    const double g = static_cast<double>(k_low.g);
    // The ratio scales the frequencies and leaves the amplitudes alone: 0.5 plays an octave lower,
    // 2^(-7/12) seven semitones lower. The phases are added to the components' own, one for each.
    const struct {
        double ratio;
        std::vector<double> phases;
    } cases[] = {{1.0, {0.0, 0.0}}, {0.5, {0.3, -2.0}}, {std::exp2(-7.0 / 12.0), {3.0, 1.0}}};
    for (const auto& c : cases) {
        fx.model.prepare_synthesis(-g / 2.0, c.ratio, c.phases);
        double worst = 0.0;
        for (std::size_t l = 0; l < k_low.g; ++l) {
            const double t = -g / 2.0 + static_cast<double>(l);  // samples from the centre
            double expected = 0.0;
            for (std::size_t p = 0; p < partials.size(); ++p) {
                // A frequency in bins is that many turns in N samples. At ratio 0.5 the partial at
                // 85.3 turns by 2 pi * 42.65 / 4096, about 0.0654 radians a sample.
                const double omega = 2.0 * k_pi * partials[p].frequency * c.ratio / static_cast<double>(k_low.n);
                expected += 2.0 * std::abs(partials[p].amplitude) *
                            std::cos(omega * t + c.phases[p] + std::arg(partials[p].amplitude));
            }
            // Each call returns one sample and moves the bank on by one, so it must be called
            // exactly once for each l.
            worst = std::max(worst, std::abs(fx.model.next_sample() - expected));
        }
        EXPECT_LT(worst, 1e-11) << c.ratio;
    }
    // With ratio 1 and no phase offset the bank continues the frame itself.
    fx.model.prepare_synthesis(-g / 2.0, 1.0, std::vector<double>{0.0, 0.0});
    const double first = fx.model.next_sample();
    EXPECT_NEAR(first, partials_at(partials, k_low, static_cast<double>(k_low.centre()) - g / 2.0), 1e-12);
}

// A run of samples is exactly the same number of single samples, and leaves
// the bank where they would: for 1, 8 and 24 components (vector widths and
// their remainders) and runs of every length up to a frame's.
TEST(WindowComponentsSynthesis, ARunOfSamplesEqualsSingleSamplesBitForBit) {
    auto& fx = fixture(k_low);
    // A second model with the same window, so that one bank can play whole runs while the other
    // plays the same samples one at a time.
    auto other = WindowComponents::create(analysis_window(k_low), k_low.centre());
    // 13 components leave a remainder for vector widths of 2, 4 and 8, and 24 is the most a model
    // holds.
    for (const std::size_t count : {1u, 8u, 13u, 24u}) {
        std::vector<double> freqs;
        std::vector<cd> amps;
        std::vector<double> phases;
        for (std::size_t c = 0; c < count; ++c) {
            freqs.push_back(3.7 + 41.3 * static_cast<double>(c));
            amps.push_back(std::polar(0.3 / static_cast<double>(1 + c), 0.77 * static_cast<double>(c)));
            phases.push_back(-1.1 + 0.4 * static_cast<double>(c));
        }
        ASSERT_TRUE(fx.model.set_components(freqs, amps));
        ASSERT_TRUE(other.set_components(freqs, amps));
        const double ratio = std::exp2(-5.0 / 12.0);
        fx.model.prepare_synthesis(-192.0, ratio, phases);
        other.prepare_synthesis(-192.0, ratio, phases);
        // The banks are not prepared again between runs, so each run starts where the last one
        // ended. An error in the state left by one run would show in the next, over 492 samples in
        // all.
        for (const std::size_t run : {1u, 7u, 384u, 100u}) {
            const auto together = fx.model.next_samples(run);
            ASSERT_EQ(together.size(), run);
            for (std::size_t i = 0; i < run; ++i) {
                const double single = other.next_sample();
                // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
                ASSERT_EQ(std::memcmp(&together[i], &single, sizeof(double)), 0)
                    << count << " components, run " << run << ", sample " << i;
            }
        }
    }
}

TEST(WindowComponentsSynthesis, IsSilentWithoutComponents) {
    auto& fx = fixture(k_low);
    ASSERT_TRUE(fx.model.set_components({}, {}));
    // One phase is given although there is no component to use it; the bank must accept that and
    // play exact zeros.
    fx.model.prepare_synthesis(-192.0, 0.5, std::vector<double>{1.0});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fx.model.next_sample(), 0.0);
}

// EXPECT_DEATH runs each call in a child process and looks for the message in its error output, so
// the shared model stays as it was for other tests.
TEST(WindowComponentsDeathTest, RejectsCallsOutsideTheContract) {
    auto& fx = fixture(k_low);
    const std::vector<cf> short_spectrum(100);
    const std::vector<float> short_ring(100);
    const std::vector<float> odd_window(1000, 1.0f);
    const std::vector<double> a(3), b(4);
    EXPECT_DEATH((void)WindowComponents::create(odd_window, 500),
                 "window component length must be a power of two: 1000");
    // The half spectrum of 4096 samples ends at bin 2048, so 2049 is the first bin refused.
    EXPECT_DEATH((void)fx.model.image(0.0).value_slope(fx.model, 2049), "window transform bin out of range: 2049");
    EXPECT_DEATH((void)fx.model.fit(short_spectrum, fx.reference, {}, 0),
                 "fit spectrum shorter than the half spectrum: 100");
    EXPECT_DEATH((void)fx.model.fit_recent(short_ring, 0, 3904, 768),
                 "recent fit ring length differs from the window: 100");
    // The ring has the right length here, so only the fit length can be at fault: 2050 is one more
    // than the 2049 bins of the half spectrum.
    EXPECT_DEATH((void)fx.model.fit_recent(std::vector<float>(4096), 0, 3904, 2050),
                 "recent fit length exceeds the half spectrum: 2050");
    // Only the last of the four vectors differs in length, so a check of the first pair alone
    // would miss it.
    EXPECT_DEATH((void)WindowComponents::dot(a, a, a, b), "dot of vectors of different lengths: 3");
}

}  // namespace
}  // namespace experimental_live::components
