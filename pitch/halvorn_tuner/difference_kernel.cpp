#include "pitch/halvorn_tuner/difference_kernel.hpp"

#include <cmath>

#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace halvorn_tuner_kernel {

namespace {

// The loop carries one dependency chain, so the only speed-up that keeps the
// results is a hardware fused multiply-add; every version rounds identically.
[[gnu::always_inline]] inline float sequential_fma_sum_loop(const float* samples, std::size_t lag,
                                                            std::size_t frames) noexcept {
    float acc = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = samples[i] - samples[i + lag];
        acc = std::fma(d, d, acc);
    }
    return acc;
}

float sequential_fma_sum(const float* samples, std::size_t lag, std::size_t frames) noexcept {
    return platform::run_cloned<sequential_fma_sum_loop>(samples, lag, frames);
}

// `Lanes` lags at a time from sums[k] on, each lane its own chain in index
// order: the lanes round exactly as sequential_fma_sum does. Lane m holds
// lag first_lag + k + (Lanes - 1 - m), so the lanes' lagged samples lie side
// by side in memory. Returns the first lag index left over.
template <std::size_t Lanes>
[[gnu::always_inline]] inline std::size_t side_by_side_sums(const float* samples, std::size_t end,
                                                            std::size_t first_lag, std::size_t frames, float* sums,
                                                            std::size_t k, std::size_t count) noexcept {
    for (; k + Lanes <= count; k += Lanes) {
        float acc[Lanes] = {};
        const float* lagged = samples + end - (first_lag + k + Lanes - 1);
        const float* current = samples + end;
        for (std::size_t i = 0; i < frames; ++i) {
            const float c = current[i];
            for (std::size_t m = 0; m < Lanes; ++m) {
                const float d = lagged[i + m] - c;
                acc[m] = std::fma(d, d, acc[m]);
            }
        }
        for (std::size_t m = 0; m < Lanes; ++m) sums[k + Lanes - 1 - m] = acc[m];
    }
    return k;
}

// Thirty-two lags at a time keep several vector chains in flight; the rest
// eight at a time, then one by one.
[[gnu::always_inline]] inline void sequential_fma_sums_loop(const float* samples, std::size_t end,
                                                            std::size_t first_lag, std::size_t frames, float* sums,
                                                            std::size_t count) noexcept {
    std::size_t k = side_by_side_sums<32>(samples, end, first_lag, frames, sums, 0, count);
    k = side_by_side_sums<8>(samples, end, first_lag, frames, sums, k, count);
    for (; k < count; ++k) {
        const std::size_t lag = first_lag + k;
        sums[k] = sequential_fma_sum(samples + end - lag, lag, frames);
    }
}

void sequential_fma_sums(const float* samples, std::size_t end, std::size_t first_lag, std::size_t frames, float* sums,
                         std::size_t count) noexcept {
    platform::run_cloned<sequential_fma_sums_loop>(samples, end, first_lag, frames, sums, count);
}

}  // namespace

void fma_differences_at(std::span<const float> samples, std::size_t end, std::size_t first_lag, std::size_t frames,
                        std::span<float> sums) noexcept {
    const std::size_t longest = first_lag + sums.size() - 1;
    if (sums.empty()) return;
    if (!(first_lag >= 1 && end >= longest && end <= samples.size() && frames <= samples.size() - end)) {
        platform::fatal("assertion failed: first_lag >= 1 && end >= longest lag && end + frames <= samples.len()",
                        platform::text_fields("DifferencesArguments", {{"samples", platform::to_text(samples.size())},
                                                                       {"end", platform::to_text(end)},
                                                                       {"first_lag", platform::to_text(first_lag)},
                                                                       {"lags", platform::to_text(sums.size())},
                                                                       {"frames", platform::to_text(frames)}}));
    }
    sequential_fma_sums(samples.data(), end, first_lag, frames, sums.data(), sums.size());
}

float fma_difference(std::span<const float> samples, std::size_t lag, std::size_t frames) noexcept {
    return sequential_fma_sum(samples.data(), lag, frames);
}

float DifferenceKernel::difference(std::span<const float> samples, std::size_t lag, std::size_t frames) const noexcept {
    if (!(lag <= samples.size() && frames <= samples.size() - lag)) {
        platform::fatal("assertion failed: lag <= samples.len() && frames <= samples.len() - lag",
                        platform::text_fields("DifferenceArguments", {{"samples", platform::to_text(samples.size())},
                                                                      {"lag", platform::to_text(lag)},
                                                                      {"frames", platform::to_text(frames)}}));
    }
    return routine(samples, lag, frames);
}

}  // namespace halvorn_tuner_kernel
