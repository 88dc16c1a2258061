/*
 * Checks phase folding and the mono vocoder, which is fed a sine one sample at a time together
 * with a running index that starts at 0. Delay and reset are tested without a cache. Sharing is
 * tested with two vocoders stepped in lockstep on one cache.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "pitch/transpose/mono_phase_vocoder.hpp"
#include "pitch/transpose/tests/transpose_test_support.hpp"

namespace orvel_transpose {
namespace {

TEST(WrapPhase, FoldsIntoPlusMinusPiAndPassesNonFinite) {
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        float in;
        float out;
    };
    // Values within pi of zero pass unchanged; 4 folds to about -2.283 and 7 to about 0.717.
    const Case cases[] = {
        {0.0f, 0.0f},
        {1.0f, 1.0f},
        {-3.0f, -3.0f},
        {4.0f, 4.0f - 2.0f * pi},
        {-4.0f, -4.0f + 2.0f * pi},
        {7.0f, std::fmod(7.0f, 2.0f * pi)},
        {-20.0f, std::fmod(-20.0f, 2.0f * pi)},
        {-5.0f, -5.0f + 2.0f * pi},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(wrap_phase(c.in), c.out) << c.in;
    EXPECT_EQ(wrap_phase(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(wrap_phase(std::numeric_limits<float>::quiet_NaN())));
    for (float v = -100.0f; v < 100.0f; v += 0.37f) {
        const float w = wrap_phase(v);
        EXPECT_LE(std::fabs(w), pi) << v;
        // The amount removed must be a whole number of turns; remainder measures the distance to
        // the nearest multiple, so an error on either side stays near zero.
        EXPECT_NEAR(std::remainder(v - w, 2.0f * pi), 0.0f, 1e-4f) << v;
    }
}

TEST(MonoPhaseVocoder, AtShiftZeroReturnsTheSineDelayedByTheFrameLength) {
    const std::uint64_t n = 1024;
    MonoPhaseVocoder vocoder(n, n / 4, 0, true);
    const std::vector<float> in = test::sine(440.0, 0.5, 48000, 8 * n);
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = vocoder.process_sample(in[i], i, nullptr, 0);
    float worst = 0.0f;
    // Starts at 2048, pairing out[2048] with in[1024]; outputs 1024 to 2047 are left unchecked.
    for (std::size_t i = 2 * n; i < in.size(); ++i) worst = std::max(worst, std::fabs(out[i] - in[i - n]));
    EXPECT_LT(worst, 1e-3f);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(MonoPhaseVocoder, ResetToShiftEqualsAFreshVocoderAndTheCacheChangesNothing) {
    const std::uint64_t n = 1024;
    const std::vector<float> in = test::sine(311.0, 0.4, 48000, 6 * n);
    MonoPhaseVocoder fresh(n, n / 4, -5, false);
    MonoPhaseVocoder reused(n, n / 4, 0, false);
    // 3000 is not a multiple of the 256-sample hop, so the reset comes 184 samples into one.
    for (std::size_t i = 0; i < 3000; ++i) reused.process_sample(in[i] * -0.7f, i, nullptr, 0);
    reused.reset_to_shift(-5);
    // A second vocoder reading the first one's spectra through the cache.
    MonoPhaseVocoder sharing(n, n / 4, -5, false);
    SpectrumCache cache(n / 2 + 1);
    MonoPhaseVocoder filler(n, n / 4, -7, false);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float a = fresh.process_sample(in[i], i, nullptr, 0);
        const float b = reused.process_sample(in[i], i, nullptr, 0);
        // Runs before sharing at each index so its spectra are there to read, though its shift
        // differs.
        filler.process_sample(in[i], i, &cache, 1);
        const float c = sharing.process_sample(in[i], i, &cache, 1);
        // Comparing bits also tells 0.0 from -0.0, which float equality would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(c)) << i;
    }
}

}  // namespace
}  // namespace orvel_transpose
