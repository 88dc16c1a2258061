#pragma once

// The squared difference between the newest audio and the audio a lag
// before it, over every few samples: the fine step of both pitch trackers
// measures the repeat of their host-rate history with it.

#include <array>
#include <cstddef>

namespace orvel_core {

// Over every `stride`-th sample x[i] of x[0..frames-1] (ending with the
// last), the sum of (x[i] - x[i - lag])^2, and in `energy` of
// x[i]^2 + x[i - lag]^2, both in index order with fused multiply-adds.
// Callers check bounds (x - lag .. x + frames - 1, stride >= 1).
float strided_difference(const float* x, std::size_t lag, std::size_t frames, std::size_t stride,
                         float* energy) noexcept;

// strided_difference at lag - 1, lag and lag + 1 (in that order), each
// exactly as that gives it (the same fused multiply-adds in the same order):
// the three chains run side by side in one pass instead of waiting on each
// other. Callers check bounds (x - lag - 1 .. x + frames - 1, lag >= 2).
void strided_differences_around(const float* x, std::size_t lag, std::size_t frames, std::size_t stride,
                                std::array<float, 3>& differences, std::array<float, 3>& energies) noexcept;

// The difference fit_lag_downhill walks: the last `frames` samples before
// `end`, every `stride`-th of them, against the same stretch a lag earlier.
// The low-passed signal the trackers keep is smooth, so a stride of half
// their decimation factor measures the repeat as well as every sample would.
struct StridedDifference {
    const float* newest;  // the first of the `frames` newest samples
    std::size_t frames;
    std::size_t stride;

    float operator()(std::size_t lag, float* energy) const noexcept {
        return strided_difference(newest, lag, frames, stride, energy);
    }
    void around(std::size_t lag, std::array<float, 3>& differences, std::array<float, 3>& energies) const noexcept {
        strided_differences_around(newest, lag, frames, stride, differences, energies);
    }
};

}  // namespace orvel_core
