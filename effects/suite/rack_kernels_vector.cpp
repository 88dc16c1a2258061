// The rack kernels of rack_kernels_kernel.hpp compiled once per instruction
// set by quorl_simd_sources: the same plain loops, vectorised by the compiler
// for the set. Without fused multiply-adds (-ffp-contract=off) every version
// gives the baseline's bits.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include "effects/suite/rack_kernels.hpp"
#include "effects/suite/rack_kernels_kernel.hpp"

namespace orvel_full_effects_suite::QUORL_SIMD_NAMESPACE {

RackKernels rack_kernels() noexcept {
    return {platform::simd::QUORL_SIMD_NAMESPACE::Vector::k_name,
            interpolate_run_block,
            write_line_clamped_block,
            write_line_soft_block,
            lfo_arguments_block,
            sin_block,
            tan_block,
            exp10_block,
            sin_rows_block,
            exp10_rows_block};
}

}  // namespace orvel_full_effects_suite::QUORL_SIMD_NAMESPACE
