#pragma once

// The resampler's output sums: for each planned frame k,
//   sums[k] = sum over j = 0..160 of table[rows[k]][j] x samples[starts[k] + j],
// each in tap order from 0.0 with fused multiply-adds on values widened from
// f32. Several frames run side by side, each keeping its own order, so the
// results are bit for bit those of one frame at a time.

#include <cstddef>
#include <cstdint>

namespace orvel_resample {

void fir_sums(const float* table, const float* samples, const std::uint32_t* starts, const std::uint32_t* rows,
              std::size_t count, double* sums) noexcept;

// One frame at a time: the definition, for tests and the benchmark.
void fir_sums_sequential(const float* table, const float* samples, const std::uint32_t* starts,
                         const std::uint32_t* rows, std::size_t count, double* sums) noexcept;

}  // namespace orvel_resample
