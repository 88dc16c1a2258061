// The convolution kernels compiled for the avx2 instruction set.

#include <cstddef>

#include "nam/tubenet/conv_shape.hpp"

namespace tubenet::conv_avx2 {
#include "nam/tubenet/conv_kernel.hpp"

void block(const ConvShape& s, const float* segments, float* output, std::size_t n) noexcept {
    conv_block(s, segments, output, n);
}
void frame(const ConvShape& s, const float* ring, std::size_t position, float* output) noexcept {
    conv_frame(s, ring, position, output);
}
}  // namespace tubenet::conv_avx2
