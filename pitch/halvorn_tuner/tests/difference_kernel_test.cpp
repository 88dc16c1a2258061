#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pitch/halvorn_tuner/difference_kernel.hpp"

namespace halvorn_tuner_kernel {
namespace {

TEST(FmaDifference, KnownSums) {
    // 2^-12 then 1 + 2^-12: with a fused step the 2^-24 tail of the second
    // square meets the first square exactly and the sum gains one ulp; an
    // unfused product would round the tail away (tie to even).
    const float tiny = std::ldexp(1.0f, -12);
    const float fused = 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -23);
    struct Case {
        std::vector<float> samples;
        std::size_t lag;
        std::size_t frames;
        float expected;
    };
    const Case cases[] = {
        {{1, 2, 4, 7}, 1, 3, 14.0f},
        {{1, 2, 4, 7}, 2, 2, 9.0f + 25.0f},
        {{1, 2, 4, 7}, 0, 4, 0.0f},
        {{1, 2, 4, 7}, 3, 0, 0.0f},
        {{}, 0, 0, 0.0f},
        {{tiny, 0.0f, 1.0f + tiny}, 1, 2, fused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lag " << c.lag << " frames " << c.frames);
        EXPECT_EQ(fma_difference(c.samples, c.lag, c.frames), c.expected);
        EXPECT_EQ(DifferenceKernel{}.difference(c.samples, c.lag, c.frames), c.expected);
    }
}

TEST(DifferenceKernel, RefusesOutOfBoundsArguments) {
    const std::vector<float> samples{1, 2, 4, 7};
    const DifferenceKernel kernel{};
    EXPECT_EQ(kernel.difference(samples, 4, 0), 0.0f);  // the last admitted corner
    const char* message = R"(assertion failed: lag <= samples\.len\(\) && frames <= samples\.len\(\) - lag)";
    EXPECT_DEATH(kernel.difference(samples, 5, 0), message);
    EXPECT_DEATH(kernel.difference(samples, 1, 4), message);
    EXPECT_DEATH(kernel.difference(samples, 0, static_cast<std::size_t>(-1)), message);
}

TEST(FmaDifferencesAt, MatchesOneLagAtATimeBitForBit) {
    // Ragged values (a fixed linear congruential sequence) so that every
    // rounding step shows; lag counts around the side-by-side width.
    std::vector<float> samples(600);
    std::uint32_t state = 12345;
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) * 0x1p-24f - 0.5f;
    }
    struct Case {
        std::size_t end, first_lag, lags, frames;
    };
    const Case cases[] = {{300, 1, 1, 256},   {300, 1, 7, 256}, {300, 1, 8, 300}, {300, 3, 17, 100},
                          {240, 1, 240, 360}, {50, 2, 49, 0},   {100, 5, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.end << " first lag " << c.first_lag << " lags " << c.lags);
        std::vector<float> sums(c.lags, -1.0f);
        fma_differences_at(samples, c.end, c.first_lag, c.frames, sums);
        for (std::size_t k = 0; k < c.lags; ++k) {
            const std::size_t lag = c.first_lag + k;
            const std::span<const float> from = std::span<const float>(samples).subspan(c.end - lag);
            EXPECT_EQ(sums[k], fma_difference(from, lag, c.frames)) << "lag " << lag;
        }
    }
}

TEST(FmaDifferencesAt, RefusesOutOfBoundsArguments) {
    const std::vector<float> samples{1, 2, 4, 7};
    std::vector<float> sums(2);
    fma_differences_at(samples, 2, 1, 2, sums);  // the last admitted corner
    EXPECT_EQ(sums[0], 4.0f + 9.0f);
    EXPECT_EQ(sums[1], 9.0f + 25.0f);
    const char* message =
        R"(assertion failed: first_lag >= 1 && end >= longest lag && end \+ frames <= samples\.len\(\))";
    EXPECT_DEATH(fma_differences_at(samples, 1, 1, 2, sums), message);  // lag 2 reaches before the start
    EXPECT_DEATH(fma_differences_at(samples, 2, 1, 3, sums), message);  // runs past the end
    EXPECT_DEATH(fma_differences_at(samples, 2, 0, 2, sums), message);  // lag 0
}

}  // namespace
}  // namespace halvorn_tuner_kernel
