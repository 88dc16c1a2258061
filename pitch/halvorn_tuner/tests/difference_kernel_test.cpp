#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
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

}  // namespace
}  // namespace halvorn_tuner_kernel
