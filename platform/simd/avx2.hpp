#pragma once

// Vector traits for AVX2 with FMA: eight floats or four doubles per vector.
// Included only by the per-instruction-set translation units that
// quorl_simd_sources compiles with -mavx2 -mfma; everything here lives in the
// per-set namespace platform::simd::avx2, so no inline function is shared with
// code compiled for another set.

#if !defined(__AVX2__) || !defined(__FMA__)
#error "platform/simd/avx2.hpp needs a translation unit compiled for AVX2 and FMA (quorl_simd_sources)"
#endif

#include <immintrin.h>

#include <cstddef>

#define QUORL_SIMD_NAMESPACE avx2

namespace platform::simd::avx2 {

struct Vector {
    static constexpr const char* k_name = "avx2";
    static constexpr std::size_t k_floats = 8;
    static constexpr std::size_t k_doubles = 4;
    // Vector registers the set has: how many accumulators a kernel can keep.
    static constexpr std::size_t k_registers = 16;

    using Floats = __m256;      // k_floats floats
    using Doubles = __m256d;    // k_floats / 2 doubles
    using HalfFloats = __m128;  // k_floats / 2 floats
    using Mask = __m256d;       // one all-ones or all-zeros lane per double

    static Floats load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, Floats v) noexcept { _mm256_storeu_ps(p, v); }
    static Floats add(Floats a, Floats b) noexcept { return _mm256_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) noexcept { return _mm256_sub_ps(a, b); }
    static Floats broadcast(float x) noexcept { return _mm256_set1_ps(x); }
    static Floats mul(Floats a, Floats b) noexcept { return _mm256_mul_ps(a, b); }
    static Floats negated(Floats v) noexcept { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }

    static Doubles load(const double* p) noexcept { return _mm256_loadu_pd(p); }
    static void store(double* p, Doubles v) noexcept { _mm256_storeu_pd(p, v); }
    static Doubles zero() noexcept { return _mm256_setzero_pd(); }
    static Doubles broadcast(double x) noexcept { return _mm256_set1_pd(x); }
    static Doubles add(Doubles a, Doubles b) noexcept { return _mm256_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) noexcept { return _mm256_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) noexcept { return _mm256_mul_pd(a, b); }
    static Doubles div(Doubles a, Doubles b) noexcept { return _mm256_div_pd(a, b); }
    static Doubles abs(Doubles v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    // a b + c, a b - c and c - a b, rounded once.
    static Doubles fmadd(Doubles a, Doubles b, Doubles c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static Doubles fmsub(Doubles a, Doubles b, Doubles c) noexcept { return _mm256_fmsub_pd(a, b, c); }
    static Doubles fnmadd(Doubles a, Doubles b, Doubles c) noexcept { return _mm256_fnmadd_pd(a, b, c); }

    // The sum of the lanes l0..l3 as (l0 + l2) + (l1 + l3).
    static double sum(Doubles v) noexcept {
        const __m128d halves = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, halves);
        return lanes[0] + lanes[1];
    }

    // Lanes with lo <= v <= hi (none where v is NaN); whether every lane is
    // set; per lane, `set` where the mask is set and `clear` elsewhere.
    static Mask within(Doubles v, Doubles lo, Doubles hi) noexcept {
        return _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GE_OQ), _mm256_cmp_pd(v, hi, _CMP_LE_OQ));
    }
    static bool all(Mask m) noexcept { return _mm256_movemask_pd(m) == 0xF; }
    static Doubles select(Mask m, Doubles set, Doubles clear) noexcept { return _mm256_blendv_pd(clear, set, m); }

    // Widening (exact) and narrowing (rounded) between float and double lanes.
    static Doubles low(Floats v) noexcept { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
    static Doubles high(Floats v) noexcept { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
    static Doubles widen(const float* p) noexcept { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static HalfFloats narrow(Doubles v) noexcept { return _mm256_cvtpd_ps(v); }
    static Floats join(HalfFloats lo, HalfFloats hi) noexcept {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }

    // Lanes in reverse order.
    static Floats reversed(Floats v) noexcept {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }

    // 2 k_floats floats a0 b0 a1 b1 ... -> a, b.
    static void load_interleaved(const float* p, Floats& a, Floats& b) noexcept {
        const __m256 lo = _mm256_loadu_ps(p);
        const __m256 hi = _mm256_loadu_ps(p + 8);
        const __m256 even = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
        b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), _MM_SHUFFLE(3, 1, 2, 0)));
    }

    // a, b -> 2 k_floats floats a0 b0 a1 b1 ...
    static void store_interleaved(float* p, Floats a, Floats b) noexcept {
        const __m256 lo = _mm256_unpacklo_ps(a, b);
        const __m256 hi = _mm256_unpackhi_ps(a, b);
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }

    // y0..y3 -> 4 k_floats floats, lane l of yj at 4 l + j.
    static void store_interleaved4(float* out, Floats y0, Floats y1, Floats y2, Floats y3) noexcept {
        const __m256 t0 = _mm256_unpacklo_ps(y0, y1);
        const __m256 t1 = _mm256_unpackhi_ps(y0, y1);
        const __m256 t2 = _mm256_unpacklo_ps(y2, y3);
        const __m256 t3 = _mm256_unpackhi_ps(y2, y3);
        const __m256 u0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
        const __m256 u1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
        const __m256 u2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
        const __m256 u3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
        _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
        _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }

    // y0..y3 -> 4 k_floats floats in blocks of four lanes: lanes 4 h .. 4 h + 3
    // of yj at 16 h + 4 j.
    static void store_interleaved4_blocks(float* out, Floats y0, Floats y1, Floats y2, Floats y3) noexcept {
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(y0, y1, 0x20));
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
        _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(y0, y1, 0x31));
        _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(y2, y3, 0x31));
    }
};

}  // namespace platform::simd::avx2
