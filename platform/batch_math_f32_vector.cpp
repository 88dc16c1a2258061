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
    // Eight chains side by side: each step of the polynomial waits on the
    // one before, and eight chains keep the vector units busy where four
    // left them waiting half the time. With sixteen registers some values
    // live in the nearest cache, which costs less than the idle units.
    constexpr std::size_t k_chains = 8;
    return {Vector::k_name, tanh_block<Vector::k_floats, k_chains>, exp_block, sigmoid_block,
            tanh_accumulate_block<Vector::k_floats, k_chains>};
}

}  // namespace platform::batch_math::QUORL_SIMD_NAMESPACE
