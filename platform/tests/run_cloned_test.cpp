#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/cpu_dispatch.hpp"

namespace platform {
namespace {

// A loop of the kind the cloned kernels hold: fused multiply-adds, a
// division and a square root per element, a running sum, and a result
// through a reference as well as the return value.
[[gnu::always_inline]] inline float mixed_loop(const float* __restrict a, const float* __restrict b,
                                               float* __restrict out, std::size_t count, float& last) noexcept {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::fma(a[i], b[i], -1.0f - 0x1p-19f) * (std::sqrt(a[i]) / b[i]);
        sum = std::fma(a[i], a[i], sum);
    }
    last = count > 0 ? out[count - 1] : 0.0f;
    return sum;
}

struct Inputs {
    std::vector<float> a, b;
};

Inputs inputs() {
    Inputs in;
    // The first element: (1 + 2^-20)^2 - (1 + 2^-19) is 2^-40 when the
    // product and the sum are rounded once, 0 when the product is rounded
    // first (then times a factor near 1).
    in.a.push_back(1.0f + 0x1p-20f);
    in.b.push_back(1.0f + 0x1p-20f);
    std::uint32_t state = 12345u;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1664525u + 1013904223u;
        in.a.push_back(0.5f + static_cast<float>(state >> 8) * 0x1p-24f);
        state = state * 1664525u + 1013904223u;
        in.b.push_back(0.75f + static_cast<float>(state >> 8) * 0x1p-23f);
    }
    return in;
}

TEST(RunCloned, EveryVersionGivesTheBaselinesBitsWithFusedMultiplyAdds) {
    const Inputs in = inputs();
    const std::size_t n = in.a.size();
    std::vector<float> base(n);
    float base_last = 0.0f;
    const float base_sum = cloned::baseline<mixed_loop>(in.a.data(), in.b.data(), base.data(), n, base_last);
    // Fused, not a product rounded before the sum, in the baseline as well
    // (the C runtime's fmaf, or its replacement on Windows).
    EXPECT_GT(base[0], 0x1p-41f);
    EXPECT_LT(base[0], 0x1p-39f);

    std::vector<std::vector<float>> outs;
    std::vector<float> sums, lasts;
    auto record = [&](auto run) {
        std::vector<float> out(n);
        float last = 0.0f;
        sums.push_back(run(out.data(), last));
        lasts.push_back(last);
        outs.push_back(out);
    };
    record([&](float* out, float& last) { return run_cloned<mixed_loop>(in.a.data(), in.b.data(), out, n, last); });
    if (loaded_isa() >= Isa::Avx2)
        record(
            [&](float* out, float& last) { return cloned::avx2<mixed_loop>(in.a.data(), in.b.data(), out, n, last); });
    if (loaded_isa() >= Isa::Avx512)
        record([&](float* out, float& last) {
            return cloned::avx512<mixed_loop>(in.a.data(), in.b.data(), out, n, last);
        });
    for (std::size_t v = 0; v < outs.size(); ++v) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(sums[v]), std::bit_cast<std::uint32_t>(base_sum)) << v;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(lasts[v]), std::bit_cast<std::uint32_t>(base_last)) << v;
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(outs[v][i]), std::bit_cast<std::uint32_t>(base[i])) << v << " " << i;
    }
}

TEST(RunCloned, TheLoadedSetIsTheWidestTheProcessorRuns) { EXPECT_EQ(loaded_isa(), widest_isa()); }

}  // namespace
}  // namespace platform
