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
// exp is evaluated in double and rounded to f32 once: the double value is
// within about 1e-10 (relative) of the true one. tanh is evaluated in f32
// throughout (below). Both results are at most 1 unit in the last place from
// the correctly rounded value.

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

// tanh in single precision, every step one f32 operation. Below
// k_tanh_poly_limit: a + a^3 P(a^2), P fitted to (tanh a - a) / a^3 with its
// leading coefficient the f32 of -1/3. From there on: 1 - 2 / (e^(2a) + 1),
// e^(2a) = 2^n e^r with n = round(2a / ln 2) by the 1.5 * 2^23 shifter,
// r = 2a - n ln 2 (ln 2 in two parts, n ln2_hi exact for n < 256, the first
// subtraction exact), e^r by Taylor to degree 7 (truncation below 5e-9) and
// 2^n built from n's bits. Both sides are evaluated for every value and one
// is selected. Against the exact value the result is off by less than 1.5
// units in the last place, so at most 1 from the correctly rounded one.
//
// The steps run over a chunk of N values, each step over the whole chunk
// before the next: the vectors of a chunk form independent chains that the
// processor runs side by side, where one value's long chain of dependent
// multiply-adds would hold it up. Every value goes through the same
// operations, so every chunk size and vector width give the same bits.
constexpr float k_tanh_poly_limit = 0.9f;

[[gnu::always_inline]] inline float float_of(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }
[[gnu::always_inline]] inline std::uint32_t bits_of(float value) noexcept {
    return std::bit_cast<std::uint32_t>(value);
}

template <std::size_t N>
[[gnu::always_inline]] inline void tanh_chunk(const float* x, float* out) noexcept {
    constexpr float k_shifter = 0x1.8p23f;
    constexpr float k_inv_ln2 = 0x1.715476p0f;
    constexpr float k_ln2_hi = 0x1.62e4p-1f;
    constexpr float k_ln2_lo = 0x1.7f7d1cp-20f;
    float a[N], u[N], p[N], q[N], r[N], shifted[N];
    for (std::size_t i = 0; i < N; ++i) {
        const float magnitude = float_of(bits_of(x[i]) & 0x7FFFFFFFu);
        // tanh rounds to 1 in f32 from about 9.01; 9.5 keeps 2^n in range.
        a[i] = magnitude > 9.5f ? 9.5f : magnitude;
    }
    for (std::size_t i = 0; i < N; ++i) u[i] = a[i] * a[i];
    for (std::size_t i = 0; i < N; ++i) shifted[i] = (a[i] + a[i]) * k_inv_ln2 + k_shifter;
    for (std::size_t i = 0; i < N; ++i) {
        const float n = shifted[i] - k_shifter;
        r[i] = ((a[i] + a[i]) - n * k_ln2_hi) - n * k_ln2_lo;
    }
    // a + a^3 P(a^2) and e^r, side by side.
    for (std::size_t i = 0; i < N; ++i) p[i] = u[i] * 0x1.2912eep-11f - 0x1.16c13cp-9f;
    for (std::size_t i = 0; i < N; ++i) q[i] = r[i] * (1.0f / 5040.0f) + 1.0f / 720.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] + 0x1.2a1284p-8f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 1.0f / 120.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] - 0x1.354b9ep-7f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 1.0f / 24.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] + 0x1.69187cp-6f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 1.0f / 6.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] - 0x1.ba4cd0p-5f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 0.5f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] + 0x1.1111b2p-3f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 1.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = p[i] * u[i] - 0x1.555556p-2f;
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * r[i] + 1.0f;
    for (std::size_t i = 0; i < N; ++i) p[i] = a[i] + (a[i] * u[i]) * p[i];
    for (std::size_t i = 0; i < N; ++i) q[i] = q[i] * float_of((bits_of(shifted[i]) + 127u) << 23);  // 2^n e^r
    for (std::size_t i = 0; i < N; ++i) q[i] = 1.0f - 2.0f / (q[i] + 1.0f);
    for (std::size_t i = 0; i < N; ++i) {
        const float t = a[i] < k_tanh_poly_limit ? p[i] : q[i];
        const float result = float_of(bits_of(t) | (bits_of(x[i]) & 0x80000000u));
        out[i] = a[i] != a[i] ? x[i] : result;  // NaN stays NaN
    }
}

[[gnu::always_inline]] inline float tanh_one(float x) noexcept {
    float y = 0.0f;
    tanh_chunk<1>(&x, &y);
    return y;
}

// A NaN input is returned as it is: the sign a NaN picks up inside the
// expression depends on the operand order the compiler chose.
[[gnu::always_inline]] inline float sigmoid_one(float x) noexcept {
    const float result = 1.0f / (1.0f + exp_one(-x));
    return x != x ? x : result;
}

// Values per chunk in the block loops: a few vectors of every width.
constexpr std::size_t k_tanh_chunk = 32;

// Chunks of N values, then the rest one value at a time.
template <std::size_t N>
void tanh_block(const float* x, float* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + N <= count; i += N) tanh_chunk<N>(x + i, out + i);
    for (; i < count; ++i) out[i] = tanh_one(x[i]);
}

void exp_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = exp_one(x[i]);
}

void sigmoid_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sigmoid_one(x[i]);
}

}  // namespace
}  // namespace platform::batch_math
