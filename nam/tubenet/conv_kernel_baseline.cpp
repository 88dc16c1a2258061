// The convolution kernels compiled for the baseline instruction set.

#include <cstddef>

#include "nam/tubenet/conv_shape.hpp"

namespace tubenet::conv_baseline {
// x86-64-v2 vectors: four floats.
constexpr std::size_t k_conv_lanes = 4;
#include "nam/tubenet/conv_kernel.hpp"

void block(const ConvShape& s, const float* segments, float* output, std::size_t n, const ConvAddend& addend) noexcept {
    conv_block(s, segments, output, n, addend);
}
void frame(const ConvShape& s, const float* history, std::size_t position, float* output) noexcept {
    conv_frame(s, history, position, output);
}
}  // namespace tubenet::conv_baseline
