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

#include <immintrin.h>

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
// The steps run on M vectors of W lanes at a time, each step over all M
// before the next: the vectors form independent chains that the processor
// runs side by side, where one vector's long chain of dependent
// multiply-adds would hold it up, and M is small enough for most of their
// values to stay in registers. Every lane goes through the same operations,
// so every width and every M give the same bits.
constexpr float k_tanh_poly_limit = 0.9f;

// GNU vectors of W floats and of their bits: arithmetic acts lane by lane,
// a comparison gives all-ones or zero lanes, and a cast between the two
// reinterprets the bits.
template <std::size_t W>
using FloatLanes [[gnu::vector_size(W * sizeof(float))]] = float;
template <std::size_t W>
using BitLanes [[gnu::vector_size(W * sizeof(float))]] = std::uint32_t;

template <std::size_t W>
[[gnu::always_inline]] inline FloatLanes<W> load_floats(const float* p) noexcept {
    FloatLanes<W> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <std::size_t W>
[[gnu::always_inline]] inline void store_floats(float* p, FloatLanes<W> v) noexcept {
    __builtin_memcpy(p, &v, sizeof v);
}

// True when any lane has a bit set.
template <std::size_t W>
[[gnu::always_inline]] inline bool any_lane(BitLanes<W> v) noexcept {
    if constexpr (W == 4) {
        __m128i i;
        __builtin_memcpy(&i, &v, sizeof v);
        return _mm_testz_si128(i, i) == 0;
    } else if constexpr (W == 8) {
        __m256i i;
        __builtin_memcpy(&i, &v, sizeof v);
        return _mm256_testz_si256(i, i) == 0;
    } else {
        static_assert(W == 16);
        __m512i i;
        __builtin_memcpy(&i, &v, sizeof v);
        return _mm512_test_epi32_mask(i, i) != 0;
    }
}

// a + a^3 P(a^2), for the magnitudes below k_tanh_poly_limit.
template <std::size_t W, std::size_t M>
[[gnu::always_inline]] inline void tanh_polynomial(const FloatLanes<W>* a, FloatLanes<W>* p) noexcept {
    using F = FloatLanes<W>;
    F u[M];
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) u[m] = a[m] * a[m];
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = u[m] * 0x1.2912eep-11f - 0x1.16c13cp-9f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] + 0x1.2a1284p-8f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] - 0x1.354b9ep-7f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] + 0x1.69187cp-6f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] - 0x1.ba4cd0p-5f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] + 0x1.1111b2p-3f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = p[m] * u[m] - 0x1.555556p-2f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) p[m] = a[m] + (a[m] * u[m]) * p[m];
}

// 1 - 2 / (e^(2a) + 1), for the magnitudes from k_tanh_poly_limit on.
template <std::size_t W, std::size_t M>
[[gnu::always_inline]] inline void tanh_exponential(const FloatLanes<W>* a, FloatLanes<W>* q) noexcept {
    using F = FloatLanes<W>;
    using U = BitLanes<W>;
    constexpr float k_shifter = 0x1.8p23f;
    constexpr float k_inv_ln2 = 0x1.715476p0f;
    constexpr float k_ln2_hi = 0x1.62e4p-1f;
    constexpr float k_ln2_lo = 0x1.7f7d1cp-20f;
    F r[M], shifted[M];
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) shifted[m] = (a[m] + a[m]) * k_inv_ln2 + k_shifter;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        const F n = shifted[m] - k_shifter;
        r[m] = ((a[m] + a[m]) - n * k_ln2_hi) - n * k_ln2_lo;
    }
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = r[m] * (1.0f / 5040.0f) + 1.0f / 720.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 1.0f / 120.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 1.0f / 24.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 1.0f / 6.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 0.5f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 1.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * r[m] + 1.0f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = q[m] * (F)(((U)shifted[m] + 127u) << 23);  // 2^n e^r
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) q[m] = 1.0f - 2.0f / (q[m] + 1.0f);
}

// x's sign on a non-negative t.
template <std::size_t W>
[[gnu::always_inline]] inline FloatLanes<W> with_sign_of(FloatLanes<W> t, FloatLanes<W> x) noexcept {
    using U = BitLanes<W>;
    return (FloatLanes<W>)((U)t | ((U)x & 0x80000000u));
}

// A side is evaluated only when one of the M vectors has a lane on it (NaN
// lanes count as large): the other side's lanes are never selected, so
// skipping it changes no bit. When every lane is below k_tanh_poly_limit
// (the common case in a network's layers), the polynomial's values are the
// results as they stand: no clamp, selection or NaN to look after. With
// Accumulate, each result is also added into sum (sum[i] = sum[i] + out[i]).
template <std::size_t W, std::size_t M, bool Accumulate = false>
[[gnu::always_inline]] inline void tanh_vectors(const float* x, float* out, float* sum = nullptr) noexcept {
    using F = FloatLanes<W>;
    using U = BitLanes<W>;
    const auto put = [&](std::size_t m, F result) {
        store_floats<W>(out + m * W, result);
        if constexpr (Accumulate) store_floats<W>(sum + m * W, load_floats<W>(sum + m * W) + result);
    };
    F a[M], p[M] = {}, q[M] = {};
    U below{}, all_below = ~U{};
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        a[m] = (F)((U)load_floats<W>(x + m * W) & 0x7FFFFFFFu);
        const U small = (U)(a[m] < k_tanh_poly_limit);
        below |= small;
        all_below &= small;
    }
    if (!any_lane<W>(~all_below)) {
        tanh_polynomial<W, M>(a, p);
        // x is read again here rather than held: out may equal x, and each
        // vector is read before its own result is stored.
#pragma GCC unroll 8
        for (std::size_t m = 0; m < M; ++m) put(m, with_sign_of<W>(p[m], load_floats<W>(x + m * W)));
        return;
    }
    // tanh rounds to 1 in f32 from about 9.01; 9.5 keeps 2^n in range.
    const F clamp = F{} + 9.5f;
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) a[m] = a[m] > 9.5f ? clamp : a[m];
    if (any_lane<W>(below)) tanh_polynomial<W, M>(a, p);
    tanh_exponential<W, M>(a, q);
#pragma GCC unroll 8
    for (std::size_t m = 0; m < M; ++m) {
        const F xm = load_floats<W>(x + m * W);
        const F t = a[m] < k_tanh_poly_limit ? p[m] : q[m];
        put(m, a[m] != a[m] ? xm : with_sign_of<W>(t, xm));  // NaN stays NaN
    }
}

// One value through the narrowest vectors, in every lane.
[[gnu::always_inline]] inline float tanh_one(float x) noexcept {
    const float in[4] = {x, x, x, x};
    float out[4];
    tanh_vectors<4, 1>(in, out);
    return out[0];
}

// A NaN input is returned as it is: the sign a NaN picks up inside the
// expression depends on the operand order the compiler chose.
[[gnu::always_inline]] inline float sigmoid_one(float x) noexcept {
    const float result = 1.0f / (1.0f + exp_one(-x));
    return x != x ? x : result;
}

// Groups of M vectors of W lanes, then (M > 4) groups of four, then single
// vectors, then the last few values in one vector padded with zeros.
template <std::size_t W, std::size_t M>
void tanh_block(const float* x, float* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + W * M <= count; i += W * M) tanh_vectors<W, M>(x + i, out + i);
    if constexpr (M > 4) {
        for (; i + W * 4 <= count; i += W * 4) tanh_vectors<W, 4>(x + i, out + i);
    }
    for (; i + W <= count; i += W) tanh_vectors<W, 1>(x + i, out + i);
    if (i == count) return;
    float in[W] = {};
    float result[W];
    for (std::size_t j = 0; i + j < count; ++j) in[j] = x[i + j];
    tanh_vectors<W, 1>(in, result);
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = result[j];
}

// The same, each group's results added into sum while they are at hand.
template <std::size_t W, std::size_t M>
void tanh_accumulate_block(const float* x, float* out, float* sum, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + W * M <= count; i += W * M) tanh_vectors<W, M, true>(x + i, out + i, sum + i);
    tanh_block<W, (M > 4 ? 4 : 1)>(x + i, out + i, count - i);
    for (; i < count; ++i) sum[i] = sum[i] + out[i];
}

void exp_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = exp_one(x[i]);
}

void sigmoid_block(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sigmoid_one(x[i]);
}

}  // namespace
}  // namespace platform::batch_math
