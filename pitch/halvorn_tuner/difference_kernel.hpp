#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace halvorn_tuner_kernel {

// Sum over i = 0..frames-1 of (samples[i] - samples[i + lag])^2, accumulated
// strictly in index order in f32, each step one fused multiply-add starting
// from 0. Readings are bit-exact only with this order. Callers check bounds.
float fma_difference(std::span<const float> samples, std::size_t lag, std::size_t frames) noexcept;

// The squared-difference routine the tuner calls, behind a bounds check.
struct DifferenceKernel {
    using Routine = float (*)(std::span<const float>, std::size_t, std::size_t) noexcept;

    Routine routine = &fma_difference;
    std::uint8_t kind = 1;  // 1: sequential fused multiply-add

    // Dies with a fixed message unless lag <= samples.size() and
    // frames <= samples.size() - lag.
    float difference(std::span<const float> samples, std::size_t lag, std::size_t frames) const noexcept;
};

}  // namespace halvorn_tuner_kernel
