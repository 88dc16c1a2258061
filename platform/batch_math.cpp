#include "platform/batch_math.hpp"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <numbers>

#include "platform/batch_math_sin_f32_kernel.hpp"
#include "platform/batch_math_trig.hpp"
#include "platform/batch_math_trig_kernel.hpp"
#include "platform/cpu_dispatch.hpp"

// glibc's vector math library (libmvec, reached through libm) under the x86-64
// vector function ABI, for the single-precision functions: 'd' versions take
// AVX2 registers of 8 lanes, 'e' versions AVX-512 registers of 16 lanes. The
// lanes are independent; special and very large arguments are handed to the
// scalar functions inside.
extern "C" {
[[gnu::target("avx2")]] __m256 _ZGVdN8v_sinf(__m256 x) noexcept;
[[gnu::target("avx2")]] __m256 _ZGVdN8vv_powf(__m256 x, __m256 y) noexcept;
[[gnu::target("avx512f")]] __m512 _ZGVeN16v_sinf(__m512 x) noexcept;
[[gnu::target("avx512f")]] __m512 _ZGVeN16vv_powf(__m512 x, __m512 y) noexcept;
}

namespace platform::batch_math {

namespace {

constexpr double k_two_pi = 2.0 * std::numbers::pi;
// Below this magnitude the quotient by 2 pi is a whole number well inside
// double precision, so the remainder of the vector versions is exact; larger
// and non-finite arguments take the scalar path.
constexpr double k_vector_wrap_limit = 0x1p50;

// ---------------------------------------------------------------------------
// Baseline: the branch-free kernels compiled for the baseline set (sine,
// cosine and arctangent, batch_math_trig_kernel.hpp) and the scalar library
// element by element (the rest).

void sin_cos_baseline(const double* x, double* s, double* c, std::size_t count) noexcept {
    sin_cos_block(x, s, c, count);
    fix_large_arguments(x, count, [&](std::size_t i) {
        s[i] = std::sin(x[i]);
        c[i] = std::cos(x[i]);
    });
}

void sin_baseline(const double* x, double* out, std::size_t count) noexcept {
    sin_block(x, out, count);
    fix_large_arguments(x, count, [&](std::size_t i) { out[i] = std::sin(x[i]); });
}

void atan2_baseline(const double* y, const double* x, double* out, std::size_t count) noexcept {
    atan2_block(y, x, out, count);
}

void sin_f32_fixed_baseline(const float* x, float* out, std::size_t count) noexcept {
    sin_f32_block(x, out, count);
    fix_large_arguments_f32(x, count, [&](std::size_t i) { out[i] = sinf(x[i]); });
}

void wrap_phase_scalar_array(const double* x, double* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = wrap_phase_scalar(x[i]);
}

void sin_f32_scalar(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = sinf(x[i]);
}

void pow_f32_scalar(const float* x, const float* y, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = powf(x[i], y[i]);
}

// ---------------------------------------------------------------------------
// AVX2: four lanes; the last partial vector is read and written under a mask.

[[gnu::target("avx2")]] inline __m256i tail_mask_avx2(std::size_t lanes) noexcept {
    const __m256i index = _mm256_setr_epi64x(0, 1, 2, 3);
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(lanes)), index);
}

[[gnu::target("avx2")]] inline __m256i tail_mask_f32_avx2(std::size_t lanes) noexcept {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), index);
}

[[gnu::target("avx2")]] void sin_f32_avx2(const float* x, float* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, _ZGVdN8v_sinf(_mm256_loadu_ps(x + i)));
    if (i < count) {
        const __m256i m = tail_mask_f32_avx2(count - i);
        _mm256_maskstore_ps(out + i, m, _ZGVdN8v_sinf(_mm256_maskload_ps(x + i, m)));
    }
}

[[gnu::target("avx2")]] void pow_f32_avx2(const float* x, const float* y, float* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, _ZGVdN8vv_powf(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    if (i < count) {
        const __m256i m = tail_mask_f32_avx2(count - i);
        _mm256_maskstore_ps(out + i, m, _ZGVdN8vv_powf(_mm256_maskload_ps(x + i, m), _mm256_maskload_ps(y + i, m)));
    }
}

// The remainder by 2 pi: q = trunc(x / 2 pi) is the true quotient or one turn
// too many (the rounded division never falls short of a whole number it
// reaches), and x - q 2 pi, formed with one rounding, is exact once q is the
// true quotient, since fmod's result is representable. The zero remainder
// takes the sign of x as fmod's does.
[[gnu::target("avx2,fma")]] inline __m256d wrap_vector_avx2(__m256d x) noexcept {
    const __m256d two_pi = _mm256_set1_pd(k_two_pi);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d sign_of_x = _mm256_and_pd(x, sign);
    __m256d q = _mm256_round_pd(_mm256_div_pd(x, two_pi), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_fnmadd_pd(q, two_pi, x);
    const __m256d overshot =
        _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GT_OQ), _mm256_cmp_pd(r, zero, _CMP_LT_OQ)),
                     _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_LT_OQ), _mm256_cmp_pd(r, zero, _CMP_GT_OQ)));
    q = _mm256_blendv_pd(q, _mm256_sub_pd(q, _mm256_or_pd(_mm256_set1_pd(1.0), sign_of_x)), overshot);
    r = _mm256_fnmadd_pd(q, two_pi, x);
    r = _mm256_or_pd(_mm256_andnot_pd(sign, r), sign_of_x);
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, two_pi), _mm256_cmp_pd(r, zero, _CMP_LT_OQ));
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, two_pi), _mm256_cmp_pd(r, _mm256_set1_pd(std::numbers::pi), _CMP_GE_OQ));
    return r;
}

// Lanes whose magnitude is not below the limit (also NaN), as bits.
[[gnu::target("avx2")]] inline int scalar_lanes_avx2(__m256d x) noexcept {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(k_vector_wrap_limit), _CMP_NLT_UQ));
}

[[gnu::target("avx2,fma")]] void wrap_phase_avx2(const double* x, double* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i < count; i += 4) {
        const std::size_t lanes = count - i < 4 ? count - i : 4;
        const __m256i m = tail_mask_avx2(lanes);
        const __m256d v = _mm256_maskload_pd(x + i, m);
        const int scalar = scalar_lanes_avx2(v);
        alignas(32) double held[4];
        _mm256_store_pd(held, v);
        _mm256_maskstore_pd(out + i, m, wrap_vector_avx2(v));
        if (scalar != 0) {
            for (std::size_t j = 0; j < lanes; ++j)
                if ((scalar >> j) & 1) out[i + j] = wrap_phase_scalar(held[j]);
        }
    }
}

// ---------------------------------------------------------------------------
// AVX-512: eight lanes, the last partial vector under a mask.

[[gnu::target("avx512f")]] inline __mmask8 tail_mask_avx512(std::size_t lanes) noexcept {
    return static_cast<__mmask8>((1u << lanes) - 1u);
}

[[gnu::target("avx512f")]] void sin_f32_avx512(const float* x, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; i += 16) {
        const std::size_t lanes = count - i < 16 ? count - i : 16;
        const __mmask16 m = static_cast<__mmask16>((1u << lanes) - 1u);
        _mm512_mask_storeu_ps(out + i, m, _ZGVeN16v_sinf(_mm512_maskz_loadu_ps(m, x + i)));
    }
}

[[gnu::target("avx512f")]] void pow_f32_avx512(const float* x, const float* y, float* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; i += 16) {
        const std::size_t lanes = count - i < 16 ? count - i : 16;
        const __mmask16 m = static_cast<__mmask16>((1u << lanes) - 1u);
        _mm512_mask_storeu_ps(out + i, m,
                              _ZGVeN16vv_powf(_mm512_maskz_loadu_ps(m, x + i), _mm512_maskz_loadu_ps(m, y + i)));
    }
}

[[gnu::target("avx512f")]] inline __m512d copy_sign_avx512(__m512d magnitude, __m512d sign_source) noexcept {
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    // (sign & sign_source) | (~sign & magnitude)
    return _mm512_castsi512_pd(
        _mm512_ternarylogic_epi64(sign, _mm512_castpd_si512(sign_source), _mm512_castpd_si512(magnitude), 0xCA));
}

// The same steps as the AVX2 version.
[[gnu::target("avx512f")]] inline __m512d wrap_vector_avx512(__m512d x) noexcept {
    const __m512d two_pi = _mm512_set1_pd(k_two_pi);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d quotient = _mm512_div_pd(x, two_pi);
    __m512d q = _mm512_mask_roundscale_pd(quotient, 0xFF, quotient, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m512d r = _mm512_fnmadd_pd(q, two_pi, x);
    const __mmask8 overshot = (_mm512_cmp_pd_mask(x, zero, _CMP_GT_OQ) & _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ)) |
                              (_mm512_cmp_pd_mask(x, zero, _CMP_LT_OQ) & _mm512_cmp_pd_mask(r, zero, _CMP_GT_OQ));
    q = _mm512_mask_sub_pd(q, overshot, q, copy_sign_avx512(_mm512_set1_pd(1.0), x));
    r = _mm512_fnmadd_pd(q, two_pi, x);
    r = copy_sign_avx512(r, x);
    r = _mm512_mask_add_pd(r, _mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ), r, two_pi);
    r = _mm512_mask_sub_pd(r, _mm512_cmp_pd_mask(r, _mm512_set1_pd(std::numbers::pi), _CMP_GE_OQ), r, two_pi);
    return r;
}

[[gnu::target("avx512f")]] void wrap_phase_avx512(const double* x, double* out, std::size_t count) noexcept {
    const __m512i magnitude_bits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll);
    const __m512d limit = _mm512_set1_pd(k_vector_wrap_limit);
    for (std::size_t i = 0; i < count; i += 8) {
        const std::size_t lanes = count - i < 8 ? count - i : 8;
        const __mmask8 m = tail_mask_avx512(lanes);
        const __m512d v = _mm512_maskz_loadu_pd(m, x + i);
        const __m512d magnitude = _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(v), magnitude_bits));
        const unsigned scalar = _mm512_mask_cmp_pd_mask(m, magnitude, limit, _CMP_NLT_UQ);
        alignas(64) double held[8];
        _mm512_store_pd(held, v);
        _mm512_mask_storeu_pd(out + i, m, wrap_vector_avx512(v));
        if (scalar != 0) {
            for (std::size_t j = 0; j < lanes; ++j)
                if ((scalar >> j) & 1u) out[i + j] = wrap_phase_scalar(held[j]);
        }
    }
}

// Decided when the library is loaded, never on the audio thread.
const KernelChoice<Functions> k_choice = choose_kernels(
    Functions{"baseline", sin_cos_baseline, sin_baseline, atan2_baseline, wrap_phase_scalar_array, sin_f32_scalar,
              pow_f32_scalar, sin_f32_fixed_baseline},
    []() noexcept {
        const TrigFunctions trig = avx2::trig_functions();
        return Functions{"avx2",          trig.sin_cos, trig.sin,     trig.atan2,
                         wrap_phase_avx2, sin_f32_avx2, pow_f32_avx2, trig.sin_f32_fixed};
    },
    []() noexcept {
        const TrigFunctions trig = avx512::trig_functions();
        return Functions{"avx512",          trig.sin_cos,   trig.sin,       trig.atan2,
                         wrap_phase_avx512, sin_f32_avx512, pow_f32_avx512, trig.sin_f32_fixed};
    });

}  // namespace

double wrap_phase_scalar(double x) noexcept {
    if (!std::isfinite(x)) return x;
    double r = std::fmod(x, k_two_pi);
    if (r < 0.0) r += k_two_pi;
    if (r >= std::numbers::pi) r -= k_two_pi;
    return r;
}

std::span<const Functions> available() noexcept { return k_choice.available(); }

const Functions& best() noexcept { return k_choice.best(); }

}  // namespace platform::batch_math
