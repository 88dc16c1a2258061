// The convolution kernels of conv_kernel.hpp compiled once per instruction
// set by quorl_simd_sources: the same plain loops, vectorised by the compiler
// for the set. Without fused multiply-adds (-ffp-contract=off) every version
// gives the baseline's bits.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include <cstddef>

#include "nam/tubenet/conv_shape.hpp"

namespace tubenet::conv::QUORL_SIMD_NAMESPACE {

namespace {

constexpr std::size_t k_conv_lanes = platform::simd::QUORL_SIMD_NAMESPACE::Vector::k_floats;
#include "nam/tubenet/conv_kernel.hpp"

void block(const ConvShape& s, const float* segments, float* output, std::size_t n, const ConvAddend& addend) noexcept {
    conv_block(s, segments, output, n, addend);
}
void frame(const ConvShape& s, const float* history, std::size_t position, float* output) noexcept {
    conv_frame(s, history, position, output);
}

}  // namespace

ConvKernels conv_kernels() noexcept { return {platform::simd::QUORL_SIMD_NAMESPACE::Vector::k_name, block, frame}; }

}  // namespace tubenet::conv::QUORL_SIMD_NAMESPACE
