#pragma once

// The rack's hot inner loops, one version per instruction set (baseline
// x86-64-v2, AVX2, AVX-512), chosen when the library loads. Every version
// gives the baseline's bits: each element takes the same IEEE operations in
// the same order (no fused multiply-adds), only more of them at once.

#include <cstddef>
#include <span>

namespace orvel_full_effects_suite {

struct RackKernels {
    const char* name;
    // Catmull-Rom reads of `count` frames whose four samples lie side by side
    // in memory, one further on per frame: frame i interpolates between
    // oldest[i + 2] (the sample at its whole delay) and oldest[i + 1] with
    // oldest[i + 3] and oldest[i] around them, at fraction[i] (the formula of
    // fractional_read_with_history).
    void (*interpolate_run)(const float* oldest, const float* fraction, float* out, std::size_t count) noexcept;
    // A reverb line's writes: out[i] = 0.21 injection[i] + feedback[i],
    // clamped to -6 ..= 6 (NaN stays NaN).
    void (*write_line_clamped)(const float* injection, const float* feedback, float* out, std::size_t count) noexcept;
    // The same sum, shaped by v / (1 + 1.1 |v|).
    void (*write_line_soft)(const float* injection, const float* feedback, float* out, std::size_t count) noexcept;
    // LFO phases of `lines` lines over `frames` frames: frame t of line l
    // gets the argument 2 pi phase[l] (at arguments[l * row + t]), then the
    // phase steps by step[l], less 1 once it reaches 1.
    void (*lfo_arguments)(float* phase, const float* step, float* arguments, std::size_t row, std::size_t lines,
                          std::size_t frames) noexcept;
    // out[i] = sin x[i], tan x[i], 10^x[i]: computed in double precision and
    // rounded once, so within an ulp of the C library's functions and mostly
    // equal to them; the same bits in every version. Arguments of sin and
    // tan are taken exactly for |x| below 1.6e6.
    void (*sin)(const float* x, float* out, std::size_t count) noexcept;
    void (*tan)(const float* x, float* out, std::size_t count) noexcept;
    void (*exp10)(const float* x, float* out, std::size_t count) noexcept;
    // sin and 10^x of the first `frames` values of `rows` rows, `row` apart,
    // whose values move slowly along the row: each value is sin's or exp10's
    // but for rare arguments (within about 1e-13 of a halfway case), where it
    // may be one unit in the last place apart; the same bits in every version.
    void (*sin_rows)(const float* x, float* out, std::size_t row, std::size_t rows, std::size_t frames) noexcept;
    void (*exp10_rows)(const float* x, float* out, std::size_t row, std::size_t rows, std::size_t frames) noexcept;
};

// Every version this processor can run, baseline first, widest last.
std::span<const RackKernels> available_rack_kernels() noexcept;
// The widest of them.
const RackKernels& rack_kernels() noexcept;

}  // namespace orvel_full_effects_suite
