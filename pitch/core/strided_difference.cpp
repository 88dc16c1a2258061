/*
 * Sums squared differences and energies over strided samples, for one lag or for three
 * neighbouring lags in a single pass. The public functions forward to wrappers that hand the
 * always-inline loops to platform::run_cloned. Both loops visit the same indices and add terms in
 * the same order, which is what keeps their results bit-identical; a change to one must be
 * mirrored in the other.
 */
#include "pitch/core/strided_difference.hpp"

#include <cmath>

#include "platform/cpu_dispatch.hpp"

namespace orvel_core {

namespace {

// Each lag's chains wait on their fused multiply-adds sample after sample;
// three lags' chains are independent, so they share the wait. Every
// version rounds identically.
[[gnu::always_inline]] inline float strided_sum_loop(const float* x, std::size_t lag, std::size_t frames,
                                                     std::size_t stride, float* energy) noexcept {
    float d_sum = 0.0f;
    float e_sum = 0.0f;
    const float* lagged = x - lag;
    // The starting remainder makes the last step land on frames - 1: 10 frames at stride 4 visit
    // 1, 5 and 9. With frames 0 the subtraction wraps, but the loop does not run and both sums
    // stay 0.
    for (std::size_t i = (frames - 1) % stride; i < frames; i += stride) {
        const float d = x[i] - lagged[i];
        d_sum = std::fma(d, d, d_sum);
        e_sum = std::fma(x[i], x[i], e_sum);
        e_sum = std::fma(lagged[i], lagged[i], e_sum);
    }
    *energy = e_sum;
    return d_sum;
}

float strided_sum(const float* x, std::size_t lag, std::size_t frames, std::size_t stride, float* energy) noexcept {
    return platform::run_cloned<strided_sum_loop>(x, lag, frames, stride, energy);
}

[[gnu::always_inline]] inline void strided_sums_around_loop(const float* x, std::size_t lag, std::size_t frames,
                                                            std::size_t stride, float* differences,
                                                            float* energies) noexcept {
    float d_sum[3] = {};
    float e_sum[3] = {};
    const float* lagged = x - (lag + 1);  // lane m compares with x[i - (lag - 1 + m)], at lagged[i + 2 - m]
    for (std::size_t i = (frames - 1) % stride; i < frames; i += stride) {
        const float c = x[i];
        for (std::size_t m = 0; m < 3; ++m) {
            // For lag 5, lagged is x - 6, so lanes 0, 1 and 2 read x[i - 4], x[i - 5] and x[i -
            // 6].
            const float l = lagged[i + 2 - m];
            const float d = c - l;
            d_sum[m] = std::fma(d, d, d_sum[m]);
            // The square of c is added per lane rather than shared, because each fused add rounds
            // against that lane's own running sum.
            e_sum[m] = std::fma(c, c, e_sum[m]);
            e_sum[m] = std::fma(l, l, e_sum[m]);
        }
    }
    for (std::size_t m = 0; m < 3; ++m) {
        differences[m] = d_sum[m];
        energies[m] = e_sum[m];
    }
}

void strided_sums_around(const float* x, std::size_t lag, std::size_t frames, std::size_t stride, float* differences,
                         float* energies) noexcept {
    platform::run_cloned<strided_sums_around_loop>(x, lag, frames, stride, differences, energies);
}

}  // namespace

float strided_difference(const float* x, std::size_t lag, std::size_t frames, std::size_t stride,
                         float* energy) noexcept {
    return strided_sum(x, lag, frames, stride, energy);
}

void strided_differences_around(const float* x, std::size_t lag, std::size_t frames, std::size_t stride,
                                std::array<float, 3>& differences, std::array<float, 3>& energies) noexcept {
    strided_sums_around(x, lag, frames, stride, differences.data(), energies.data());
}

}  // namespace orvel_core
