// AVX-512 versions of the FastRealFft transforms: sixteen floats per vector,
// the same passes and the same order of operations as the AVX2 versions
// (twiddle products and the real split in double, rounded to float once).
// The first two passes (stride 1 and 4) take their vectors along the element
// index and transpose their outputs in 128-bit blocks.

#include <immintrin.h>

#include <utility>

#include "platform/fft/fast_real_fft_tables.hpp"

namespace platform::fast_fft {

// GCC 12 warns that the undefined upper halves its AVX-512 cast and convert
// intrinsics start from "may be used uninitialized"; every lane used here is
// written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// Lengths below this go to the baseline: the first two passes need
// m / 4 >= 16.
constexpr std::size_t kMinComplexLength = 64;

// The target is set function by function, so the baseline code in the shared header keeps the
// file's own flags. A helper marked always_inline has to be inlined into a caller with a
// compatible target, which is why the non-inline functions below repeat the avx512f attribute.
#define QUORL_AVX512 [[gnu::target("avx512f")]] [[gnu::always_inline]] inline

// Sixteen complex numbers with their parts in separate vectors, so adds and subtracts need no
// shuffles.
struct Cv {
    __m512 r, i;
};

// The loads are unaligned because the split loop in forward_avx512 starts at bin 1 and therefore
// reads at offsets that are not multiples of sixteen.
QUORL_AVX512 Cv load(const float* r, const float* i) noexcept { return {_mm512_loadu_ps(r), _mm512_loadu_ps(i)}; }

QUORL_AVX512 void store(float* r, float* i, Cv v) noexcept {
    _mm512_storeu_ps(r, v.r);
    _mm512_storeu_ps(i, v.i);
}

// Widens lanes 0 to 7 to double, which is exact. The casts merely reinterpret bits.
QUORL_AVX512 __m512d low(__m512 v) noexcept {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_castpd512_pd256(_mm512_castps_pd(v))));
}

// Widens lanes 8 to 15. The extraction goes through the double type because extractf64x4 belongs
// to AVX512F, while its float counterpart needs AVX512DQ.
QUORL_AVX512 __m512d high(__m512 v) noexcept {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// The casts leave the upper 256 bits of both operands undefined. The shuffle picks blocks 0 and 1
// of each operand, so those bits do not reach the result.
QUORL_AVX512 __m512 join(__m256 lo, __m256 hi) noexcept {
    return _mm512_shuffle_f32x4(_mm512_castps256_ps512(lo), _mm512_castps256_ps512(hi), _MM_SHUFFLE(1, 0, 1, 0));
}

// This is where the double results get their single rounding to float; lo becomes lanes 0 to 7 and
// hi lanes 8 to 15.
QUORL_AVX512 __m512 to_float(__m512d lo, __m512d hi) noexcept {
    return join(_mm512_cvtpd_ps(lo), _mm512_cvtpd_ps(hi));
}

// Sixteen twiddles already widened to double, divided into lanes 0 to 7 and 8 to 15 to match what
// low and high return.
struct Turn {
    __m512d r_lo, r_hi, i_lo, i_hi;
};

// One twiddle per lane: reads sixteen floats from each of r and i. narrow_pass needs this because
// its lanes run across different p.
QUORL_AVX512 Turn turn_of(const float* r, const float* i) noexcept {
    return {_mm512_cvtps_pd(_mm256_loadu_ps(r)), _mm512_cvtps_pd(_mm256_loadu_ps(r + 8)),
            _mm512_cvtps_pd(_mm256_loadu_ps(i)), _mm512_cvtps_pd(_mm256_loadu_ps(i + 8))};
}

// The same twiddle in all sixteen lanes, for wide_pass, where a whole vector shares one p.
QUORL_AVX512 Turn turn_of(float r, float i) noexcept {
    const __m512d vr = _mm512_set1_pd(static_cast<double>(r));
    const __m512d vi = _mm512_set1_pd(static_cast<double>(i));
    return {vr, vr, vi, vi};
}

// Computes a * w. A product of two 24-bit float significands fits in the 53 bits of a double, so
// mul_pd is exact here and the fused step rounds once in double before to_float rounds to float.
// For a = 1 + 2i and w = -i the real part is 1 * 0 - 2 * (-1) = 2 and the imaginary part 1 * (-1)
// + 2 * 0 = -1.
QUORL_AVX512 Cv multiply(Cv a, const Turn& w) noexcept {
    const __m512d rl = low(a.r), rh = high(a.r), il = low(a.i), ih = high(a.i);
    return {to_float(_mm512_fmsub_pd(rl, w.r_lo, _mm512_mul_pd(il, w.i_lo)),
                     _mm512_fmsub_pd(rh, w.r_hi, _mm512_mul_pd(ih, w.i_hi))),
            to_float(_mm512_fmadd_pd(rl, w.i_lo, _mm512_mul_pd(il, w.r_lo)),
                     _mm512_fmadd_pd(rh, w.i_hi, _mm512_mul_pd(ih, w.r_hi)))};
}

// Twiddles of outputs 1 to 3; output 0 has the factor 1 and is left unmultiplied.
struct Twiddles {
    Turn w1, w2, w3;
};

struct Four {
    Cv y0, y1, y2, y3;
};

// Radix-4 butterfly with the twiddles applied after the additions. Multiplying by -i turns x + iy
// into y - ix, so the y1 and y3 terms need no multiplication, just bmd with its parts exchanged
// and one sign changed.
QUORL_AVX512 Four radix4(Cv a, Cv b, Cv c, Cv d, const Twiddles& w) noexcept {
    const Cv apc{_mm512_add_ps(a.r, c.r), _mm512_add_ps(a.i, c.i)};
    const Cv amc{_mm512_sub_ps(a.r, c.r), _mm512_sub_ps(a.i, c.i)};
    const Cv bpd{_mm512_add_ps(b.r, d.r), _mm512_add_ps(b.i, d.i)};
    const Cv bmd{_mm512_sub_ps(b.r, d.r), _mm512_sub_ps(b.i, d.i)};
    Four out;
    out.y0 = {_mm512_add_ps(apc.r, bpd.r), _mm512_add_ps(apc.i, bpd.i)};
    // (a - c) - i (b - d)
    out.y1 = multiply({_mm512_add_ps(amc.r, bmd.i), _mm512_sub_ps(amc.i, bmd.r)}, w.w1);
    out.y2 = multiply({_mm512_sub_ps(apc.r, bpd.r), _mm512_sub_ps(apc.i, bpd.i)}, w.w2);
    // (a - c) + i (b - d)
    out.y3 = multiply({_mm512_sub_ps(amc.r, bmd.i), _mm512_add_ps(amc.i, bmd.r)}, w.w3);
    return out;
}

// The same butterfly where every twiddle is 1 (the last pass of length 4).

QUORL_AVX512 Four radix4_untwiddled(Cv a, Cv b, Cv c, Cv d) noexcept {
    // The sums are the same as in radix4. Without a twiddle product there is no need to widen to
    // double, so everything stays in float.
    const Cv apc{_mm512_add_ps(a.r, c.r), _mm512_add_ps(a.i, c.i)};
    const Cv amc{_mm512_sub_ps(a.r, c.r), _mm512_sub_ps(a.i, c.i)};
    const Cv bpd{_mm512_add_ps(b.r, d.r), _mm512_add_ps(b.i, d.i)};
    const Cv bmd{_mm512_sub_ps(b.r, d.r), _mm512_sub_ps(b.i, d.i)};
    Four out;
    out.y0 = {_mm512_add_ps(apc.r, bpd.r), _mm512_add_ps(apc.i, bpd.i)};
    // (a - c) - i (b - d)
    out.y1 = {_mm512_add_ps(amc.r, bmd.i), _mm512_sub_ps(amc.i, bmd.r)};
    out.y2 = {_mm512_sub_ps(apc.r, bpd.r), _mm512_sub_ps(apc.i, bpd.i)};
    // (a - c) + i (b - d)
    out.y3 = {_mm512_sub_ps(amc.r, bmd.i), _mm512_add_ps(amc.i, bmd.r)};
    return out;
}

// Stores the 128-bit blocks of y0..y3 as y0.0 y1.0 y2.0 y3.0 y0.1 ... (64
// contiguous floats).
QUORL_AVX512 void store_blocks_transposed(float* out, __m512 y0, __m512 y1, __m512 y2, __m512 y3) noexcept {
    // Two rounds of block shuffles. The first gives t0 = y0.0 y0.1 y1.0 y1.1 and t2 = y2.0 y2.1
    // y3.0 y3.1; taking blocks 0 and 2 of each then yields y0.0 y1.0 y2.0 y3.0, and blocks 1 and 3
    // yield the next sixteen floats. t1 and t3 do the same for the upper blocks.
    const __m512 t0 = _mm512_shuffle_f32x4(y0, y1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 t1 = _mm512_shuffle_f32x4(y0, y1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 t2 = _mm512_shuffle_f32x4(y2, y3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 t3 = _mm512_shuffle_f32x4(y2, y3, _MM_SHUFFLE(3, 2, 3, 2));
    _mm512_storeu_ps(out, _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm512_storeu_ps(out + 16, _mm512_shuffle_f32x4(t0, t2, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm512_storeu_ps(out + 32, _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm512_storeu_ps(out + 48, _mm512_shuffle_f32x4(t1, t3, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Stores y0..y3 (lane l of yj belongs at 4 l + j) as 64 contiguous floats.
QUORL_AVX512 void store_transposed_1(float* out, __m512 y0, __m512 y1, __m512 y2, __m512 y3) noexcept {
    // The unpack instructions work inside each 128-bit block. In block 0, t0 is y0[0] y1[0] y0[1]
    // y1[1] and t2 is y2[0] y3[0] y2[1] y3[1], so u0 starts with y0[0] y1[0] y2[0] y3[0]. Moving
    // the blocks into lane order is left to store_blocks_transposed.
    const __m512 t0 = _mm512_unpacklo_ps(y0, y1);
    const __m512 t1 = _mm512_unpackhi_ps(y0, y1);
    const __m512 t2 = _mm512_unpacklo_ps(y2, y3);
    const __m512 t3 = _mm512_unpackhi_ps(y2, y3);
    const __m512 u0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
    const __m512 u1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
    const __m512 u2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
    const __m512 u3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
    // Block b of uk now holds the four outputs of lane 4 b + k.
    store_blocks_transposed(out, u0, u1, u2, u3);
}

// Handles strides shorter than a vector by running the lanes along e = Stride * p + q. Output j of
// element e belongs at 4 * Stride * p + Stride * j + q. With stride 4, e = 6 means p = 1 and q =
// 2, so output 3 goes to 16 + 12 + 2 = 30, which is block 1 of y3 after the block transpose. m / 4
// must be a multiple of 16, as the loop has no tail.
template <std::size_t Stride>
QUORL_AVX512 void narrow_pass(const Pass& pass, std::size_t m, const float* xr, const float* xi, float* yr,
                              float* yi) noexcept {
    // The four inputs of a butterfly lie length / 4 * stride = m / 4 apart, whatever the pass.
    const std::size_t step = m / 4;
    const float* w = pass.lane_twiddles;
    for (std::size_t e = 0; e < step; e += 16) {
        // lane_twiddles holds six arrays of step floats, real then imaginary for each of the three
        // factors, already repeated per lane so that e indexes them directly.
        const Twiddles tw{turn_of(w + e, w + step + e), turn_of(w + 2 * step + e, w + 3 * step + e),
                          turn_of(w + 4 * step + e, w + 5 * step + e)};
        const Four y = radix4(load(xr + e, xi + e), load(xr + e + step, xi + e + step),
                              load(xr + e + 2 * step, xi + e + 2 * step), load(xr + e + 3 * step, xi + e + 3 * step),
                              tw);
        // Each step turns sixteen elements into 64 contiguous outputs, hence the offset 4 * e.
        // Real and imaginary parts are transposed separately.
        if constexpr (Stride == 1) {
            store_transposed_1(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            store_transposed_1(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        } else {
            static_assert(Stride == 4);
            store_blocks_transposed(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            store_blocks_transposed(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        }
    }
}

// Handles strides of 16 and more, where a vector fits inside one run of q. x and y must be
// different buffers: the outputs for p = 0 fill the first 4 * s places, which still hold inputs
// for later p.
QUORL_AVX512 void wide_pass(const Pass& pass, std::size_t m, const float* xr, const float* xi, float* yr,
                            float* yi) noexcept {
    const std::size_t s = pass.stride;
    const std::size_t quarter = pass.length / 4;
    const std::size_t step = m / 4;
    const float* w = pass.twiddles;
    // With length 4 there is a single p, and s equals step, so inputs and outputs use the same
    // spacing. For m = 64 this is the third pass, with s = 16 and one iteration.
    if (pass.length == 4) {
        for (std::size_t q = 0; q < s; q += 16) {
            const Four y = radix4_untwiddled(load(xr + q, xi + q), load(xr + q + step, xi + q + step),
                                             load(xr + q + 2 * step, xi + q + 2 * step),
                                             load(xr + q + 3 * step, xi + q + 3 * step));
            store(yr + q, yi + q, y.y0);
            store(yr + q + s, yi + q + s, y.y1);
            store(yr + q + 2 * s, yi + q + 2 * s, y.y2);
            store(yr + q + 3 * s, yi + q + 3 * s, y.y3);
        }
        return;
    }
    // The twiddles depend on p alone, so they are broadcast once outside the q loop.
    for (std::size_t p = 0; p < quarter; ++p) {
        const Twiddles tw{turn_of(w[p], w[quarter + p]), turn_of(w[2 * quarter + p], w[3 * quarter + p]),
                          turn_of(w[4 * quarter + p], w[5 * quarter + p])};
        // Inputs advance by s per p but outputs by 4 * s, since each p produces four runs of s.
        // For m = 256, s = 16 and p = 1, the reads start at 16, 80, 144 and 208 and the writes at
        // 64, 80, 96 and 112.
        const float* ar = xr + s * p;
        const float* ai = xi + s * p;
        float* outr = yr + 4 * s * p;
        float* outi = yi + 4 * s * p;
        for (std::size_t q = 0; q < s; q += 16) {
            const Four y = radix4(load(ar + q, ai + q), load(ar + q + step, ai + q + step),
                                  load(ar + q + 2 * step, ai + q + 2 * step),
                                  load(ar + q + 3 * step, ai + q + 3 * step), tw);
            store(outr + q, outi + q, y.y0);
            store(outr + q + s, outi + q + s, y.y1);
            store(outr + q + 2 * s, outi + q + 2 * s, y.y2);
            store(outr + q + 3 * s, outi + q + 3 * s, y.y3);
        }
    }
}

// Here length is 2, so m = 2 * s and the two inputs are the halves of the buffer. For m = 128 the
// radix-4 passes have strides 1, 4 and 16, and this one has stride 64.
QUORL_AVX512 void radix2_pass(const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept {
    const std::size_t s = pass.stride;
    for (std::size_t q = 0; q < s; q += 16) {
        const Cv a = load(xr + q, xi + q);
        const Cv b = load(xr + q + s, xi + q + s);
        store(yr + q, yi + q, {_mm512_add_ps(a.r, b.r), _mm512_add_ps(a.i, b.i)});
        store(yr + q + s, yi + q + s, {_mm512_sub_ps(a.r, b.r), _mm512_sub_ps(a.i, b.i)});
    }
}

// Runs the passes in order, alternating between the two buffer pairs and overwriting both. The
// result ends in y after an odd number of passes and in x after an even number: m = 64 takes three
// passes, m = 128 and m = 256 take four. Callers must therefore use the returned pointers.
[[gnu::target("avx512f")]] std::pair<float*, float*> complex_forward(const Tables& t, float* xr, float* xi,
                                                                     float* yr, float* yi) noexcept {
    for (const Pass& pass : t.passes) {
        // Tested before the strides, because a radix-2 pass would otherwise fall through to
        // wide_pass, which is written for radix 4.
        if (pass.radix == 2) {
            radix2_pass(pass, xr, xi, yr, yi);
        } else if (pass.stride == 1) {
            narrow_pass<1>(pass, t.m, xr, xi, yr, yi);
        } else if (pass.stride == 4) {
            narrow_pass<4>(pass, t.m, xr, xi, yr, yi);
        } else {
            wide_pass(pass, t.m, xr, xi, yr, yi);
        }
        // Makes this pass's output the next pass's input; after the last swap x names the final
        // result.
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return {xr, xi};
}

// Lane l moves to lane 15 - l, which lines up the descending partners m - k with the ascending
// bins k.
QUORL_AVX512 __m512 reversed(__m512 v) noexcept {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
}

// 32 interleaved floats (r0 i0 r1 i1 ...) -> real parts, imaginary parts.
QUORL_AVX512 Cv load_interleaved(const float* p) noexcept {
    const __m512 lo = _mm512_loadu_ps(p);
    const __m512 hi = _mm512_loadu_ps(p + 16);
    // Indices 0 to 15 select from lo and 16 to 31 from hi, so even index 16 is hi[0], the real
    // part of the ninth number.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return {_mm512_permutex2var_ps(lo, even, hi), _mm512_permutex2var_ps(lo, odd, hi)};
}

// Real parts, imaginary parts -> 32 interleaved floats.
QUORL_AVX512 void store_interleaved(float* p, __m512 r, __m512 i) noexcept {
    // Index 16 + l selects lane l of i, so first gives r0 i0 r1 i1 and so on up to lane 7, and
    // second continues from lane 8.
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(r, first, i));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(r, second, i));
}

// Eight bins of the real spectrum from Z[k] = a and Z[m - k] = b, in double:
// (A + conj B) / 2 + w (-i) (A - conj B) / 2.
struct Eight {
    __m256 r, i;
};

// At the middle bin k = m / 2, a equals b and w is -i, so the result should be conj(a). For a = 3
// + i: er = 3, ei = 0, orr = 1, oi = 0, giving 3 - i.
QUORL_AVX512 Eight split_half(__m512d ar, __m512d ai, __m512d br, __m512d bi, const double* wr,
                              const double* wi) noexcept {
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d er = _mm512_mul_pd(half, _mm512_add_pd(ar, br));
    const __m512d ei = _mm512_mul_pd(half, _mm512_sub_pd(ai, bi));
    // The factor -i is folded in here: the imaginary sum becomes the real part of the odd term,
    // and the real difference, negated, its imaginary part.
    const __m512d orr = _mm512_mul_pd(half, _mm512_add_pd(ai, bi));
    const __m512d oi = _mm512_mul_pd(half, _mm512_sub_pd(br, ar));
    const __m512d w_r = _mm512_loadu_pd(wr);
    const __m512d w_i = _mm512_loadu_pd(wi);
    const __m512d xr = _mm512_add_pd(er, _mm512_fmsub_pd(w_r, orr, _mm512_mul_pd(w_i, oi)));
    const __m512d xi = _mm512_add_pd(ei, _mm512_fmadd_pd(w_r, oi, _mm512_mul_pd(w_i, orr)));
    return {_mm512_cvtpd_ps(xr), _mm512_cvtpd_ps(xi)};
}

// Eight points of the packed spectrum from X[k] = a and X[m - k] = b, in
// double: E + i O with E = A + conj B, O = (A - conj B) conj(w).
QUORL_AVX512 Eight pack_half(__m512d ar, __m512d ai, __m512d br, __m512d bi, const double* wr,
                             const double* wi) noexcept {
    // There is no factor 1/2 here, so the packed points are twice those the forward transform
    // produced. Undoing the example of split_half, a = b = 3 - i with w = -i gives er = 6 and orr
    // = 2, hence 6 + 2i.
    const __m512d er = _mm512_add_pd(ar, br);
    const __m512d ei = _mm512_sub_pd(ai, bi);
    const __m512d dr = _mm512_sub_pd(ar, br);
    const __m512d di = _mm512_add_pd(ai, bi);
    const __m512d w_r = _mm512_loadu_pd(wr);
    const __m512d w_i = _mm512_loadu_pd(wi);
    const __m512d orr = _mm512_fmadd_pd(dr, w_r, _mm512_mul_pd(di, w_i));
    const __m512d oi = _mm512_fmsub_pd(di, w_r, _mm512_mul_pd(dr, w_i));
    // Adding i * O subtracts its imaginary part from the real part and adds its real part to the
    // imaginary part.
    return {_mm512_cvtpd_ps(_mm512_sub_pd(er, oi)), _mm512_cvtpd_ps(_mm512_add_pd(ei, orr))};
}


#undef QUORL_AVX512

}  // namespace

// Treats the 2 * m real samples as m complex ones, even samples as real parts and odd samples as
// imaginary parts, transforms them, then separates the two spectra into m + 1 bins. The work
// buffers in t are overwritten, so concurrent calls need separate Tables.
[[gnu::target("avx512f")]] void forward_avx512(Tables& t, const float* in, std::complex<float>* out) noexcept {
    const std::size_t m = t.m;
    if (m < kMinComplexLength) {
        forward_baseline(t, in, out);
        return;
    }
    float* re = t.re0();
    float* im = t.im0();
    for (std::size_t k = 0; k < m; k += 16) store(re + k, im + k, load_interleaved(in + 2 * k));
    const auto [zr, zi] = complex_forward(t, re, im, t.re1(), t.im1());
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    float* o = reinterpret_cast<float*>(out);
    // Bins 0 and m are purely real and both come from Z[0]; the general formula would need Z[m],
    // which is past the m points. For 128 samples of 1, Z[0] is 64 + 64i, so bin 0 is 128 and bin
    // 64 is 0.
    o[0] = zr[0] + zi[0];
    o[1] = 0.0f;
    o[2 * m] = zr[0] - zi[0];
    o[2 * m + 1] = 0.0f;
    std::size_t k = 1;
    // Starting at 1 leaves 15 bins over, because m is a multiple of 16. For m = 64 the loop runs
    // at k = 1, 17 and 33, and bins 49 to 63 go to forward_split_bins.
    for (; k + 16 <= m; k += 16) {
        const Cv a = load(zr + k, zi + k);
        // The partners of bins k to k + 15 are m - k down to m - k - 15, so the load starts at the
        // lowest and is reversed. The loop condition keeps that lowest index at 1 or more; for m =
        // 64 and k = 1 it reads 48 to 63.
        const __m512 br = reversed(_mm512_loadu_ps(zr + m - k - 15));
        const __m512 bi = reversed(_mm512_loadu_ps(zi + m - k - 15));
        const Eight lo = split_half(low(a.r), low(a.i), low(br), low(bi), wr + k, wi + k);
        const Eight hi = split_half(high(a.r), high(a.i), high(br), high(bi), wr + k + 8, wi + k + 8);
        store_interleaved(o + 2 * k, join(lo.r, hi.r), join(lo.i, hi.i));
    }
    forward_split_bins(zr, zi, wr, wi, k, m, out);
}

// Gets the inverse from the forward passes: exchanging real and imaginary parts before and after a
// forward transform gives the unscaled inverse. Nothing divides by the length, so a forward
// followed by an inverse returns the samples multiplied by 2 * m. The work buffers in t are
// overwritten here too.
[[gnu::target("avx512f")]] void inverse_avx512(Tables& t, const std::complex<float>* in, float* out) noexcept {
    const std::size_t m = t.m;
    if (m < kMinComplexLength) {
        inverse_baseline(t, in, out);
        return;
    }
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    const float* x = reinterpret_cast<const float*>(in);
    // Stored swapped, as in the baseline: real parts in im0, imaginary in re0.
    float* sr = t.re0();
    float* si = t.im0();
    // Only the real parts of bins 0 and m are used; their imaginary parts are ignored. Bins of 128
    // and 0 pack to 128 + 128i, twice the Z[0] of the forward transform.
    si[0] = in[0].real() + in[m].real();
    sr[0] = in[0].real() - in[m].real();
    std::size_t k = 1;
    for (; k + 16 <= m; k += 16) {
        const Cv a = load_interleaved(x + 2 * k);
        // The index counts complex bins, hence the factor 2. The parts are separated first and
        // reversed afterwards, so each lane keeps a matching real and imaginary part.
        const Cv b_forward = load_interleaved(x + 2 * (m - k - 15));
        const __m512 br = reversed(b_forward.r);
        const __m512 bi = reversed(b_forward.i);
        const Eight lo = pack_half(low(a.r), low(a.i), low(br), low(bi), wr + k, wi + k);
        const Eight hi = pack_half(high(a.r), high(a.i), high(br), high(bi), wr + k + 8, wi + k + 8);
        _mm512_storeu_ps(si + k, join(lo.r, hi.r));
        _mm512_storeu_ps(sr + k, join(lo.i, hi.i));
    }
    inverse_pack_bins(in, wr, wi, k, m, sr, si);
    // Passing sr as the real part performs the first exchange.
    const auto [yr, yi] = complex_forward(t, sr, si, t.re1(), t.im1());
    // The second exchange: yi holds the real parts, which are the even samples, so it is stored
    // first.
    for (std::size_t j = 0; j < m; j += 16) store_interleaved(out + 2 * j, _mm512_loadu_ps(yi + j), _mm512_loadu_ps(yr + j));
}

#pragma GCC diagnostic pop

}  // namespace platform::fast_fft
