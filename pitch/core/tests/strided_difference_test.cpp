#include "pitch/core/strided_difference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pitch/core/lag_fit.hpp"

namespace orvel_core {
namespace {

// Ragged values in [-0.5, 0.5) from a fixed linear congruential sequence, so
// that every rounding step shows.
std::vector<float> ragged(std::size_t count, std::uint32_t seed) {
    std::vector<float> out(count);
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) * 0x1p-24f - 0.5f;
    }
    return out;
}

TEST(StridedDifferencesAround, MatchOneLagAtATimeBitForBit) {
    // The three lags of one pass against three single ones, at strides and
    // lengths where the first sample taken moves (frames - 1 mod stride).
    const std::vector<float> samples = ragged(800, 54321);
    struct Case {
        std::size_t lag, frames, stride;
    };
    const Case cases[] = {{2, 400, 1}, {37, 512, 4}, {100, 513, 8}, {150, 300, 7}, {64, 1, 3}, {250, 450, 16}};
    const float* newest = samples.data() + 252;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag << " frames " << c.frames << " stride " << c.stride);
        std::array<float, 3> differences{}, energies{};
        strided_differences_around(newest, c.lag, c.frames, c.stride, differences, energies);
        for (std::size_t m = 0; m < 3; ++m) {
            float energy = -1.0f;
            EXPECT_EQ(differences[m], strided_difference(newest, c.lag - 1 + m, c.frames, c.stride, &energy)) << m;
            EXPECT_EQ(energies[m], energy) << m;
        }
    }
}

TEST(StridedDifferencesAround, TheWalkReadingThreeLagsAPassFindsWhatOneAtATimeFinds) {
    // A tone of period 100.4 samples with a little noise: from centres on
    // either side of the minimum, near and at the span's edges (where the
    // walk falls back to single lags) and with the minimum outside the span,
    // the walk over three-lag passes gives the same fit, bit for bit, as the
    // walk over single lags.
    constexpr std::size_t frames = 512, stride = 4, longest = 300;
    std::vector<float> samples = ragged(longest + 2 + frames, 777);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(6.283185307f * static_cast<float>(i) / 100.4f) + 0.01f * samples[i];
    const StridedDifference three{samples.data() + longest + 2, frames, stride};
    const auto one = [&three](std::size_t lag, float* energy) noexcept { return three(lag, energy); };
    struct Case {
        std::size_t centre, low, high;
    };
    const Case cases[] = {{100, 84, 116}, {90, 74, 106},  {112, 96, 128}, {97, 95, 99},    {103, 101, 104},
                          {86, 85, 102},  {115, 99, 116}, {2, 1, 18},     {150, 134, 166}, {299, 283, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.centre << " low " << c.low << " high " << c.high);
        const LagFit a = fit_lag_downhill(c.centre, c.low, c.high, 1e-7f, three);
        const LagFit b = fit_lag_downhill(c.centre, c.low, c.high, 1e-7f, one);
        EXPECT_EQ(a.found, b.found);
        EXPECT_EQ(a.lag, b.lag);
        EXPECT_EQ(a.aperiodicity, b.aperiodicity);
    }
    // The cases walk both ways and find the minimum where the span holds it.
    EXPECT_NEAR(fit_lag_downhill(90, 74, 106, 1e-7f, three).lag, 100.4, 0.3);
    EXPECT_NEAR(fit_lag_downhill(112, 96, 128, 1e-7f, three).lag, 100.4, 0.3);
}

}  // namespace
}  // namespace orvel_core
