#pragma once

// Single-precision tanh, exp and sigmoid, written once as plain branch-free
// loops and compiled in every translation unit that includes this file with
// that unit's flags: the baseline (batch_math_f32.cpp) and each instruction
// set's version (batch_math_f32_vector.cpp, see quorl_simd_sources).
// Everything is in an anonymous namespace, so no instance is shared between
// units compiled with different flags. Every step is one IEEE operation in double or
// float (no fused multiply-add: the project builds with -ffp-contract=off),
// so every version, vectorised or not, gives the same bits.
//
// exp and tanh are evaluated in double and rounded to f32 once: the double
// value is within about 1e-10 (relative) of the true one, so the result is
// at most 1 unit in the last place from the correctly rounded value (and
// almost always equal to it).

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::batch_math {
namespace {

// e^y = 2^n (1 + q): n = round(y / ln 2) by the 1.5 * 2^52 shifter (its low
// bits hold n), r = y - n ln 2 with ln 2 in two parts (n ln2_hi is exact for
// |n| < 2^20), |r| <= ln 2 / 2, and q = expm1(r) by Taylor to degree 9
// (truncation below 2e-11 relative to q, far below half an f32 ulp).
// Valid for |y| <= 700.
struct Expm1Parts {
    double scale;  // 2^n
    double q;      // e^r - 1
};

[[gnu::always_inline]] inline Expm1Parts expm1_parts(double y) noexcept {
    constexpr double k_shifter = 0x1.8p52;
    constexpr double k_inv_ln2 = 0x1.71547652b82fep0;
    constexpr double k_ln2_hi = 0x1.62e42fee00000p-1;
    constexpr double k_ln2_lo = 0x1.a39ef35793c76p-33;
    const double shifted = y * k_inv_ln2 + k_shifter;
    const double n = shifted - k_shifter;
    const double r = (y - n * k_ln2_hi) - n * k_ln2_lo;
    double p = 1.0 / 362880.0;  // 1/9!
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    const double q = p * r;
    const std::uint64_t n_bits = std::bit_cast<std::uint64_t>(shifted);  // low bits: n, two's complement
    const double scale = std::bit_cast<double>((n_bits + 1023u) << 52);
    return {scale, q};
}

[[gnu::always_inline]] inline float f32_bits_or(float value, std::uint32_t bits) noexcept {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) | bits);
}

// A double at most FLT_MAX + half an ulp rounds to a finite f32; at or above
// it the result is infinity (the conversion of such values is not defined in
// C++, so it is clamped first and the infinity selected).
[[gnu::always_inline]] inline float narrow_positive(double value) noexcept {
    constexpr double k_max = 0x1.fffffep127;
    constexpr double k_overflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp: ties go to infinity
    const float finite = static_cast<float>(value < k_max ? value : k_max);
    return value >= k_overflow ? std::bit_cast<float>(0x7F800000u) : finite;
}

[[gnu::always_inline]] inline float exp_one(float x) noexcept {
    // Beyond [-104, 89] the f32 result is 0 or infinity whatever the input.
    const float clamped = x < -104.0f ? -104.0f : (x > 89.0f ? 89.0f : x);
    const Expm1Parts e = expm1_parts(static_cast<double>(clamped));
    const float result = narrow_positive(e.scale + e.scale * e.q);
    return x != x ? x : result;  // NaN stays NaN
}

[[gnu::always_inline]] inline float tanh_one(float x) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t sign = bits & 0x80000000u;
    const float magnitude = std::bit_cast<float>(bits & 0x7FFFFFFFu);
    // tanh rounds to 1 in f32 from about 9.01; 10 keeps e^20 well in range.
    const float a = magnitude > 10.0f ? 10.0f : magnitude;
    const Expm1Parts e = expm1_parts(2.0 * static_cast<double>(a));
    // e^(2a) - 1 = 2^n q + (2^n - 1): exact in its small part when n = 0.
    const double em1 = e.scale * e.q + (e.scale - 1.0);
    const float t = static_cast<float>(em1 / (em1 + 2.0));
    const float result = f32_bits_or(t, sign);
    return magnitude != magnitude ? x : result;  // NaN stays NaN
}

// A NaN input is returned as it is: the sign a NaN picks up inside the
// expression depends on the operand order the compiler chose.
[[gnu::always_inline]] inline float sigmoid_one(float x) noexcept {
    const float result = 1.0f / (1.0f + exp_one(-x));
    return x != x ? x : result;
}

void tanh_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = tanh_one(x[i]);
}

void exp_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = exp_one(x[i]);
}

void sigmoid_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sigmoid_one(x[i]);
}

}  // namespace
}  // namespace platform::batch_math
