#pragma once

// Vector traits for AVX-512F: sixteen floats or eight doubles per vector.
// Included only by the per-instruction-set translation units that
// quorl_simd_sources compiles with -mavx512f -mavx2 -mfma; everything here
// lives in the per-set namespace platform::simd::avx512.

#if !defined(__AVX512F__)
#error "platform/simd/avx512.hpp needs a translation unit compiled for AVX-512F (quorl_simd_sources)"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define QUORL_SIMD_NAMESPACE avx512

namespace platform::simd::avx512 {

struct Vector {
    static constexpr const char* k_name = "avx512";
    static constexpr std::size_t k_floats = 16;
    static constexpr std::size_t k_doubles = 8;
    // Vector registers the set has: how many accumulators a kernel can keep.
    static constexpr std::size_t k_registers = 32;

    using Floats = __m512;      // k_floats floats
    using Doubles = __m512d;    // k_floats / 2 doubles
    using HalfFloats = __m256;  // k_floats / 2 floats
    using Mask = __mmask8;      // one bit per double

    static Floats load(const float* p) noexcept { return _mm512_loadu_ps(p); }
    static void store(float* p, Floats v) noexcept { _mm512_storeu_ps(p, v); }
    static Floats add(Floats a, Floats b) noexcept { return _mm512_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm512_sub_ps(a, b); }
    static Floats broadcast(float x) noexcept { return _mm512_set1_ps(x); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm512_mul_ps(a, b); }
    static Floats negated(Floats v) noexcept {
        return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN)));
    }

    static Doubles load(const double* p) noexcept { return _mm512_loadu_pd(p); }
    static void store(double* p, Doubles v) noexcept { _mm512_storeu_pd(p, v); }
    static Doubles zero() noexcept { return _mm512_setzero_pd(); }
    static Doubles broadcast(double x) noexcept { return _mm512_set1_pd(x); }
    static Doubles add(Doubles a, Doubles b) noexcept { return _mm512_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) noexcept { return _mm512_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) noexcept { return _mm512_mul_pd(a, b); }
    static Doubles div(Doubles a, Doubles b) noexcept { return _mm512_div_pd(a, b); }
    static Doubles abs(Doubles v) noexcept { return _mm512_abs_pd(v); }
    // a b + c, a b - c and c - a b, rounded once.
    static Doubles fmadd(Doubles a, Doubles b, Doubles c) noexcept { return _mm512_fmadd_pd(a, b, c); }
    static Doubles fmsub(Doubles a, Doubles b, Doubles c) noexcept { return _mm512_fmsub_pd(a, b, c); }
    static Doubles fnmadd(Doubles a, Doubles b, Doubles c) noexcept { return _mm512_fnmadd_pd(a, b, c); }

    // The sum of the lanes l0..l7 as ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)).
    static double sum(Doubles v) noexcept {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, v);
        return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    }

    // Lanes with lo <= v <= hi (none where v is NaN); whether every lane is
    // set; per lane, `set` where the mask is set and `clear` elsewhere.
    static Mask within(Doubles v, Doubles lo, Doubles hi) noexcept {
        return _mm512_cmp_pd_mask(v, lo, _CMP_GE_OQ) & _mm512_cmp_pd_mask(v, hi, _CMP_LE_OQ);
    }
    static bool all(Mask m) noexcept { return m == 0xFF; }
    static Doubles select(Mask m, Doubles set, Doubles clear) noexcept { return _mm512_mask_blend_pd(m, clear, set); }

    // Widening (exact) and narrowing (rounded) between float and double lanes.
    static Doubles low(Floats v) noexcept {
        return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_castpd512_pd256(_mm512_castps_pd(v))));
    }
    static Doubles high(Floats v) noexcept {
        return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
    }
    static Doubles widen(const float* p) noexcept { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
    static HalfFloats narrow(Doubles v) noexcept { return _mm512_cvtpd_ps(v); }
    static Floats join(HalfFloats lo, HalfFloats hi) noexcept {
        return _mm512_shuffle_f32x4(_mm512_castps256_ps512(lo), _mm512_castps256_ps512(hi), _MM_SHUFFLE(1, 0, 1, 0));
    }

    // Lanes in reverse order.
    static Floats reversed(Floats v) noexcept {
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }

    // 2 k_floats floats a0 b0 a1 b1 ... -> a, b.
    static void load_interleaved(const float* p, Floats& a, Floats& b) noexcept {
        const __m512 lo = _mm512_loadu_ps(p);
        const __m512 hi = _mm512_loadu_ps(p + 16);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        a = _mm512_permutex2var_ps(lo, even, hi);
        b = _mm512_permutex2var_ps(lo, odd, hi);
    }

    // a, b -> 2 k_floats floats a0 b0 a1 b1 ...
    static void store_interleaved(float* p, Floats a, Floats b) noexcept {
        const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        _mm512_storeu_ps(p, _mm512_permutex2var_ps(a, first, b));
        _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(a, second, b));
    }

    // y0..y3 -> 4 k_floats floats in blocks of four lanes: lanes 4 h .. 4 h + 3
    // of yj at 16 h + 4 j.
    static void store_interleaved4_blocks(float* out, Floats y0, Floats y1, Floats y2, Floats y3) noexcept {
        const __m512 t0 = _mm512_shuffle_f32x4(y0, y1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 t1 = _mm512_shuffle_f32x4(y0, y1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m512 t2 = _mm512_shuffle_f32x4(y2, y3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m512 t3 = _mm512_shuffle_f32x4(y2, y3, _MM_SHUFFLE(3, 2, 3, 2));
        _mm512_storeu_ps(out, _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_ps(out + 16, _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm512_storeu_ps(out + 32, _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm512_storeu_ps(out + 48, _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // y0..y3 -> 4 k_floats floats, lane l of yj at 4 l + j.
    static void store_interleaved4(float* out, Floats y0, Floats y1, Floats y2, Floats y3) noexcept {
        const __m512 t0 = _mm512_unpacklo_ps(y0, y1);
        const __m512 t1 = _mm512_unpackhi_ps(y0, y1);
        const __m512 t2 = _mm512_unpacklo_ps(y2, y3);
        const __m512 t3 = _mm512_unpackhi_ps(y2, y3);
        const __m512 u0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
        const __m512 u1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
        const __m512 u2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
        const __m512 u3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
        // Block b of uk now holds the four outputs of lane 4 b + k.
        store_interleaved4_blocks(out, u0, u1, u2, u3);
    }
};

}  // namespace platform::simd::avx512
