#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace halvorn_tuner_kernel {

// Sum over i = 0..frames-1 of (samples[i] - samples[i + lag])^2, accumulated
// strictly in index order in f32, each step one fused multiply-add starting
// from 0. Readings are bit-exact only with this order. Callers check bounds.
float fma_difference(std::span<const float> samples, std::size_t lag, std::size_t frames) noexcept;

// For each k < sums.size(), with lag = first_lag + k, the sum over
// i = 0..frames-1 of (samples[end - lag + i] - samples[end + i])^2: the
// compared stretch starts at `end` for every lag. Each sum is exactly
// fma_difference(samples.subspan(end - lag), lag, frames) (the same fused
// multiply-adds in the same order); several lags run side by side, so the
// chains overlap instead of waiting on each other. Dies with a fixed message
// unless first_lag >= 1, end >= the longest lag and end + frames <=
// samples.size().
void fma_differences_at(std::span<const float> samples, std::size_t end, std::size_t first_lag, std::size_t frames,
                        std::span<float> sums) noexcept;

// The tuner's squared-difference routine, behind a bounds check (its
// analyses run the same sums several lags at a time: fma_differences_at).
struct DifferenceKernel {
    using Routine = float (*)(std::span<const float>, std::size_t, std::size_t) noexcept;

    Routine routine = &fma_difference;
    std::uint8_t kind = 1;  // 1: sequential fused multiply-add

    // Dies with a fixed message unless lag <= samples.size() and
    // frames <= samples.size() - lag.
    float difference(std::span<const float> samples, std::size_t lag, std::size_t frames) const noexcept;
};

}  // namespace halvorn_tuner_kernel
