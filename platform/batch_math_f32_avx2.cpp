// The single-precision kernels compiled for AVX2 (this file is built with
// -mavx2; no FMA, so the bits equal the baseline's).

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::batch_math::f32_avx2 {
#include "platform/batch_math_f32_kernel.hpp"

void tanh(const float* x, float* out, std::size_t count) noexcept { tanh_block(x, out, count); }
void exp(const float* x, float* out, std::size_t count) noexcept { exp_block(x, out, count); }
void sigmoid(const float* x, float* out, std::size_t count) noexcept { sigmoid_block(x, out, count); }
}  // namespace platform::batch_math::f32_avx2
