/*
 * Tests the offline impulse-response resampler through its public function and through the window,
 * Bessel and edge-scale helpers beneath it. Synthetic inputs (seeded noise, single impulses,
 * damped resonances) are converted between rates, and the results are judged by length, by sum and
 * by magnitude at chosen frequencies. The sum matters because it is the response's gain at 0 Hz,
 * which should survive a rate change.
 */
#include "engine/resample/offline_mono_ir_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using orvel_resample::resample_offline_mono_ir;

// The fixed seed makes each call repeatable; the envelope falls by a factor of e every tau_frames
// frames.
std::vector<float> decaying_noise(std::size_t n, std::uint32_t seed, double tau_frames) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = dist(gen) * static_cast<float>(std::exp(-static_cast<double>(i) / tau_frames));
    return v;
}

double sum_of(const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += x;
    return s;
}

TEST(OfflineIrResampler, OutputLengthsAndTrivialCases) {
    const auto second = decaying_noise(44100, 1, 2000.0);
    EXPECT_EQ(resample_offline_mono_ir(second, 44100, 96000)->size(), 96000u);
    // Lengths round up: 1000 * 44100 / 96000 is 459.375, which gives 460 frames.
    EXPECT_EQ(resample_offline_mono_ir(decaying_noise(1000, 2, 100.0), 96000, 44100)->size(), 460u);

    const auto same = decaying_noise(777, 3, 100.0);
    // Equal rates must return the input bit for bit, so the comparison has no tolerance.
    EXPECT_EQ(*resample_offline_mono_ir(same, 48000, 48000), same);

    const std::vector<float> zeros(1000, 0.0f);
    EXPECT_EQ(*resample_offline_mono_ir(zeros, 192000, 48000), std::vector<float>(250, 0.0f));
}

TEST(OfflineIrResampler, Refusals) {
    const std::vector<float> one(10, 0.5f);
    auto nan_at_4 = one;
    nan_at_4[4] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> impulse;
        std::uint32_t source, target;
        std::string expected;
    };
    // Each case breaks one rule and pins the exact error text. The 44101-frame impulse is one
    // frame more than a second at its source rate.
    const std::vector<Case> cases = {
        {one, 22050, 48000, "UnsupportedSourceRate { rate: 22050 }"},
        {one, 192001, 48000, "UnsupportedSourceRate { rate: 192001 }"},
        {one, 48000, 32000, "UnsupportedTargetRate { rate: 32000 }"},
        {{}, 48000, 44100, "EmptyImpulse"},
        {std::vector<float>(44101, 0.0f), 44100, 48000, "ImpulseTooLong { frames: 44101, source_rate: 44100 }"},
        {nan_at_4, 48000, 96000, "NonFiniteSample { index: 4 }"},
    };
    for (const auto& c : cases) {
        const auto r = resample_offline_mono_ir(c.impulse, c.source, c.target);
        // Stops the test before error() is read from a result that holds a value.
        ASSERT_FALSE(r.has_value()) << c.expected;
        EXPECT_EQ(to_string(r.error()), c.expected);
    }
    // Exactly one second is still accepted, which fixes the limit from the other side.
    EXPECT_TRUE(resample_offline_mono_ir(std::vector<float>(44100, 0.0f), 44100, 48000).has_value());
}

TEST(OfflineIrResampler, KaiserWindow) {
    const auto& w = orvel_resample::kaiser_window();
    // I0 independently: Simpson's rule on (1/pi) integral over 0..pi of exp(x cos t).
    const double x = 10.06126;
    // Simpson's rule needs an even number of intervals; the end points weigh 1 and the inner
    // points alternate between 4 and 2.
    const int intervals = 4000;
    const double step = std::numbers::pi / intervals;
    double simpson = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        simpson += weight * std::exp(x * std::cos(i * step));
    }
    simpson *= step / 3.0 / std::numbers::pi;
    EXPECT_NEAR(orvel_resample::bessel_i0_series(x) / simpson, 1.0, 1e-12);
    // The window has 641 points with its peak at index 320, where the value must be exactly 1. At
    // both ends it falls to 1 / I0(x).
    EXPECT_EQ(w[320], 1.0);
    EXPECT_EQ(w[0], 1.0 / orvel_resample::bessel_i0_series(x));
    EXPECT_NEAR(w[0] * simpson, 1.0, 1e-12);
    EXPECT_EQ(w[0], w[640]);
    // Mirrored points must be identical, not merely close.
    for (std::size_t i = 0; i < 320; ++i) EXPECT_EQ(w[i], w[640 - i]) << i;
}

TEST(OfflineIrResampler, EdgeFramesKeepTheirOwnSum) {
    // An impulse at an edge frame sums to 1 over all outputs.
    for (auto [source, target] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{192000u, 48000u},
                                  std::pair{48000u, 96000u}}) {
        std::vector<float> x(5000, 0.0f);
        x[3] = 1.0f;
        EXPECT_NEAR(sum_of(*resample_offline_mono_ir(x, source, target)), 1.0, 1e-5) << source << "->" << target;
        // Clears the first impulse so that the one near the end is measured alone.
        x[3] = 0.0f;
        x[4990] = 1.0f;
        EXPECT_NEAR(sum_of(*resample_offline_mono_ir(x, source, target)), 1.0, 1e-5) << source << "->" << target;
    }
    // When the last output maps below source frame 320 every frame is an
    // edge frame: an impulse anywhere sums to 1.
    for (std::size_t at : {0u, 150u, 299u}) {
        // 300 frames at 48000 Hz become 276 at 44100 Hz, and the last output, 275, maps to source
        // position 299.3, below 320.
        std::vector<float> x(300, 0.0f);
        x[at] = 1.0f;
        EXPECT_NEAR(sum_of(*resample_offline_mono_ir(x, 48000, 44100)), 1.0, 1e-5) << at;
    }
    // About 0.873: the factor 44100 / 48000 lowers the cutoff to suit the lower target rate.
    const double cutoff = 2.0 * 0.475 * 44100.0 / 48000.0;
    const auto short_scales = orvel_resample::prepare_source_contribution_scales(
        300, 276, 48000, 44100, cutoff, 48000.0 / 44100.0, orvel_resample::kaiser_window());
    // In the short response no frame may keep the neutral scale of 1.
    for (double s : *short_scales) EXPECT_NE(s, 1.0);
    const auto long_scales = orvel_resample::prepare_source_contribution_scales(
        3000, 2757, 48000, 44100, cutoff, 48000.0 / 44100.0, orvel_resample::kaiser_window());
    // In 3000 frames the middle one is far from both ends and keeps a scale of exactly 1, while
    // frames 10 and 2990 are corrected.
    EXPECT_EQ((*long_scales)[1500], 1.0);
    EXPECT_NE((*long_scales)[10], 1.0);
    EXPECT_NE((*long_scales)[2990], 1.0);

    // Decaying noise keeps its sum.
    const auto noise = decaying_noise(20000, 9, 3000.0);
    for (auto [source, target] : {std::pair{44100u, 96000u}, std::pair{96000u, 44100u}, std::pair{192000u, 48000u}}) {
        const auto y = resample_offline_mono_ir(noise, source, target);
        // A ratio is used because the noise's own sum is arbitrary; the tolerance is therefore
        // relative.
        EXPECT_NEAR(sum_of(*y) / sum_of(noise), 1.0, 1e-3) << source << "->" << target;
    }
}

// Magnitude of a response at frequency f (Hz) at its own rate.
double magnitude_db(const std::vector<float>& h, double rate, double f) {
    // Evaluates the Fourier sum at one frequency, turning the phasor by a fixed angle per sample.
    // The sum is not divided by rate or length, so responses at two rates compare directly only
    // when resampling preserves the sum.
    std::complex<double> acc = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    std::complex<double> phasor = 1.0;
    for (float v : h) {
        acc += static_cast<double>(v) * phasor;
        phasor *= step;
    }
    return 20.0 * std::log10(std::abs(acc));
}

// Two damped resonances after 400 frames of silence: a smooth magnitude, and
// every frame that the edge scales touch is (nearly) silent.
std::vector<float> resonant_response(double rate) {
    // 40 ms of response, 1764 frames at 44100 Hz, so the 400 silent frames still leave over 15
    // time constants of decay there.
    const auto n = static_cast<std::size_t>(0.04 * rate);
    std::vector<float> h(n, 0.0f);
    for (std::size_t i = 400; i < n; ++i) {
        const double t = static_cast<double>(i - 400) / rate;
        h[i] = static_cast<float>(std::exp(-t / 0.002) * (std::sin(2 * std::numbers::pi * 120.0 * t) +
                                                          0.5 * std::sin(2 * std::numbers::pi * 2500.0 * t + 0.3)));
    }
    return h;
}

TEST(OfflineIrResampler, MagnitudeResponseIsKeptUpTo19500Hz) {
    for (std::uint32_t source : {44100u, 48000u, 96000u, 192000u}) {
        const auto h = resonant_response(source);
        for (std::uint32_t target : {44100u, 48000u, 88200u, 96000u}) {
            const auto y = resample_offline_mono_ir(h, source, target);
            ASSERT_TRUE(y.has_value());
            double worst = 0.0;
            // Steps by 15 percent so that low and high frequencies are sampled evenly on a
            // logarithmic scale.
            for (double f = 50.0; f <= 19500.0; f *= 1.15) {
                worst = std::max(worst, std::fabs(magnitude_db(*y, target, f) - magnitude_db(h, source, f)));
            }
            // The sweep's last point is near 17.7 kHz, so the upper limit needs its own
            // measurement.
            worst = std::max(worst, std::fabs(magnitude_db(*y, target, 19500.0) - magnitude_db(h, source, 19500.0)));
            EXPECT_LE(worst, 0.05) << source << " -> " << target;
        }
    }
}

}  // namespace
