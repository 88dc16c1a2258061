// The sine, cosine and arctangent kernels of batch_math_trig_kernel.hpp and
// the single-precision sine of batch_math_sin_f32_kernel.hpp
// compiled once per instruction set by quorl_simd_sources: the same plain
// loops, vectorised by the compiler for the set. With no fused multiply-add
// but the kernels' explicit ones (-ffp-contract=off) every version gives the
// baseline's bits.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include <cmath>

#include "platform/batch_math_sin_f32_kernel.hpp"
#include "platform/batch_math_trig.hpp"
#include "platform/batch_math_trig_kernel.hpp"

namespace platform::batch_math::QUORL_SIMD_NAMESPACE {

namespace {

void sin_cos_vector(const double* x, double* s, double* c, std::size_t count) noexcept {
    sin_cos_block(x, s, c, count);
    fix_large_arguments(x, count, [&](std::size_t i) {
        s[i] = std::sin(x[i]);
        c[i] = std::cos(x[i]);
    });
}

void sin_vector(const double* x, double* out, std::size_t count) noexcept {
    sin_block(x, out, count);
    fix_large_arguments(x, count, [&](std::size_t i) { out[i] = std::sin(x[i]); });
}

void atan2_vector(const double* y, const double* x, double* out, std::size_t count) noexcept {
    atan2_block(y, x, out, count);
}

void sin_f32_fixed_vector(const float* x, float* out, std::size_t count) noexcept {
    sin_f32_block(x, out, count);
    fix_large_arguments_f32(x, count, [&](std::size_t i) { out[i] = sinf(x[i]); });
}

}  // namespace

TrigFunctions trig_functions() noexcept { return {sin_cos_vector, sin_vector, atan2_vector, sin_f32_fixed_vector}; }

}  // namespace platform::batch_math::QUORL_SIMD_NAMESPACE
