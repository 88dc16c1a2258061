#include "engine/resample/fir_kernel.hpp"

#include <cmath>

#include "engine/resample/resample_direction.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_resample {

namespace {

// Width frames at once; each accumulator is its own dependency chain, so a
// hardware fused multiply-add keeps several in flight.
template <std::size_t Width>
[[gnu::always_inline]] inline void fir_group(const float* table, const float* samples, const std::uint32_t* starts,
                                             const std::uint32_t* rows, double* sums) noexcept {
    const float* taps[Width];
    const float* x[Width];
    double acc[Width];
    for (std::size_t w = 0; w < Width; ++w) {
        taps[w] = table + std::size_t{rows[w]} * k_taps_per_row;
        x[w] = samples + starts[w];
        acc[w] = 0.0;
    }
    for (std::size_t j = 0; j < k_taps_per_row; ++j) {
        for (std::size_t w = 0; w < Width; ++w) {
            acc[w] = std::fma(static_cast<double>(taps[w][j]), static_cast<double>(x[w][j]), acc[w]);
        }
    }
    for (std::size_t w = 0; w < Width; ++w) sums[w] = acc[w];
}

}  // namespace

// std::fma is correctly rounded, so the clone with the FMA instruction and
// the baseline's library call give the same bits.
QUORL_TARGET_CLONES("fma", "default")
void fir_sums(const float* table, const float* samples, const std::uint32_t* starts, const std::uint32_t* rows,
              std::size_t count, double* sums) noexcept {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) fir_group<8>(table, samples, starts + k, rows + k, sums + k);
    for (; k + 4 <= count; k += 4) fir_group<4>(table, samples, starts + k, rows + k, sums + k);
    for (; k < count; ++k) fir_group<1>(table, samples, starts + k, rows + k, sums + k);
}

QUORL_TARGET_CLONES("fma", "default")
void fir_sums_sequential(const float* table, const float* samples, const std::uint32_t* starts,
                         const std::uint32_t* rows, std::size_t count, double* sums) noexcept {
    for (std::size_t k = 0; k < count; ++k) fir_group<1>(table, samples, starts + k, rows + k, sums + k);
}

}  // namespace orvel_resample
