// The single-precision kernels of batch_math_f32_kernel.hpp compiled once per
// instruction set by quorl_simd_sources: the same plain loops, vectorised by
// the compiler for the set. Without fused multiply-adds (-ffp-contract=off)
// every version gives the baseline's bits.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include "platform/batch_math_f32.hpp"
#include "platform/batch_math_f32_kernel.hpp"

namespace platform::batch_math::QUORL_SIMD_NAMESPACE {

FunctionsF32 functions_f32() noexcept {
    using Vector = simd::QUORL_SIMD_NAMESPACE::Vector;
    // Four chains side by side in sixteen registers: the polynomial's three
    // values per chain stay in registers and its long dependent chains
    // overlap; the exponential side's four spill a little.
    constexpr std::size_t k_chains = Vector::k_registers / 4;
    return {Vector::k_name, tanh_block<Vector::k_floats, k_chains>, exp_block, sigmoid_block,
            tanh_accumulate_block<Vector::k_floats, k_chains>};
}

}  // namespace platform::batch_math::QUORL_SIMD_NAMESPACE
