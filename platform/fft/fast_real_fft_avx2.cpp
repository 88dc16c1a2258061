// AVX2 + FMA versions of the FastRealFft transforms: eight floats per vector.
// The Stockham passes with stride >= 8 take their vectors along q (the
// elements of one sub-transform); the first two passes (stride 1 and 4) take
// them along the element index e = stride * p + q and transpose the four
// outputs so that the stores stay contiguous.

#include <immintrin.h>

#include <utility>

#include "platform/fft/fast_real_fft_tables.hpp"

namespace platform::fast_fft {

namespace {

// Lengths below this go to the baseline: the first two passes need m / 4 >= 8.
constexpr std::size_t kMinComplexLength = 32;

// Eight complex values with real and imaginary parts in separate registers, the same layout as the
// work arrays, so the butterflies need no shuffles.
struct Cv {
    __m256 r, i;
};

// The target attribute allows AVX2 and FMA instructions in this function whatever the build flags
// are, so it may run only on a processor that has both. The load is unaligned because the split
// loops start at index 1 and caller arrays carry no alignment promise.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Cv load(const float* r, const float* i) noexcept {
    return {_mm256_loadu_ps(r), _mm256_loadu_ps(i)};
}

[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void store(float* r, float* i, Cv v) noexcept {
    _mm256_storeu_ps(r, v.r);
    _mm256_storeu_ps(i, v.i);
}

// Widens lanes 0 to 3 to double, which is exact; high() does the same for lanes 4 to 7.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline __m256d low(__m256 v) noexcept {
    return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}

[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline __m256d high(__m256 v) noexcept {
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// Reverses low() and high(), keeping the lane order. The cast leaves the upper half undefined, and
// the insert then fills it.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline __m256 to_float(__m256d lo, __m256d hi) noexcept {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

// A twiddle for eight lanes, in double.
struct Turn {
    // The lo members serve lanes 0 to 3 and the hi members lanes 4 to 7.
    __m256d r_lo, r_hi, i_lo, i_hi;
};

// Reads a separate twiddle for each lane, as the narrow passes need when one vector spans several
// values of p.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Turn turn_of(const float* r, const float* i) noexcept {
    const __m256 vr = _mm256_loadu_ps(r);
    const __m256 vi = _mm256_loadu_ps(i);
    return {low(vr), high(vr), low(vi), high(vi)};
}

// Spreads one twiddle over all eight lanes, for the wide passes, where p is fixed along a vector.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Turn turn_of(float r, float i) noexcept {
    const __m256d vr = _mm256_set1_pd(static_cast<double>(r));
    const __m256d vi = _mm256_set1_pd(static_cast<double>(i));
    return {vr, vr, vi, vi};
}

// a * w with each part rounded to float once (the products are exact in
// double).
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Cv multiply(Cv a, const Turn& w) noexcept {
    // Exact products mean the fused operations round just as a separate multiply and add would, so
    // each lane matches turn() in the baseline. Doing this in float would lose that.
    const __m256d rl = low(a.r), rh = high(a.r), il = low(a.i), ih = high(a.i);
    return {to_float(_mm256_fmsub_pd(rl, w.r_lo, _mm256_mul_pd(il, w.i_lo)),
                     _mm256_fmsub_pd(rh, w.r_hi, _mm256_mul_pd(ih, w.i_hi))),
            to_float(_mm256_fmadd_pd(rl, w.i_lo, _mm256_mul_pd(il, w.r_lo)),
                     _mm256_fmadd_pd(rh, w.i_hi, _mm256_mul_pd(ih, w.r_hi)))};
}

// The factors for outputs 1, 2 and 3 of a butterfly, the root to the powers p, 2p and 3p. Output 0
// needs none.
struct Twiddles {
    Turn w1, w2, w3;
};

struct Four {
    Cv y0, y1, y2, y3;
};

[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Four radix4(Cv a, Cv b, Cv c, Cv d,
                                                                       const Twiddles& w) noexcept {
    // Multiplying by -i or i only swaps the parts and flips a sign, so the butterfly itself needs
    // just additions. With inputs 1, 2, 3, 4 and twiddles of 1, the outputs are 10, -2 + 2i, -2
    // and -2 - 2i.
    const Cv apc{_mm256_add_ps(a.r, c.r), _mm256_add_ps(a.i, c.i)};
    const Cv amc{_mm256_sub_ps(a.r, c.r), _mm256_sub_ps(a.i, c.i)};
    const Cv bpd{_mm256_add_ps(b.r, d.r), _mm256_add_ps(b.i, d.i)};
    const Cv bmd{_mm256_sub_ps(b.r, d.r), _mm256_sub_ps(b.i, d.i)};
    Four out;
    out.y0 = {_mm256_add_ps(apc.r, bpd.r), _mm256_add_ps(apc.i, bpd.i)};
    // (a - c) - i (b - d)
    out.y1 = multiply({_mm256_add_ps(amc.r, bmd.i), _mm256_sub_ps(amc.i, bmd.r)}, w.w1);
    out.y2 = multiply({_mm256_sub_ps(apc.r, bpd.r), _mm256_sub_ps(apc.i, bpd.i)}, w.w2);
    // (a - c) + i (b - d)
    out.y3 = multiply({_mm256_sub_ps(amc.r, bmd.i), _mm256_add_ps(amc.i, bmd.r)}, w.w3);
    return out;
}

// The same butterfly where every twiddle is 1 (the last pass of length 4).

[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Four radix4_untwiddled(Cv a, Cv b, Cv c, Cv d) noexcept {
    // Leaving out multiply() avoids the trip through double, and a factor of 1 would not change a
    // finite value.
    const Cv apc{_mm256_add_ps(a.r, c.r), _mm256_add_ps(a.i, c.i)};
    const Cv amc{_mm256_sub_ps(a.r, c.r), _mm256_sub_ps(a.i, c.i)};
    const Cv bpd{_mm256_add_ps(b.r, d.r), _mm256_add_ps(b.i, d.i)};
    const Cv bmd{_mm256_sub_ps(b.r, d.r), _mm256_sub_ps(b.i, d.i)};
    Four out;
    out.y0 = {_mm256_add_ps(apc.r, bpd.r), _mm256_add_ps(apc.i, bpd.i)};
    // (a - c) - i (b - d)
    out.y1 = {_mm256_add_ps(amc.r, bmd.i), _mm256_sub_ps(amc.i, bmd.r)};
    out.y2 = {_mm256_sub_ps(apc.r, bpd.r), _mm256_sub_ps(apc.i, bpd.i)};
    // (a - c) + i (b - d)
    out.y3 = {_mm256_sub_ps(amc.r, bmd.i), _mm256_add_ps(amc.i, bmd.r)};
    return out;
}

// Stores y0..y3 (lane l of yj belongs at 4 l + j) as 32 contiguous floats.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void store_transposed_1(float* out, __m256 y0, __m256 y1,
                                                                                   __m256 y2, __m256 y3) noexcept {
    // Interleaves in two steps within each 128-bit half. t0 starts y0[0] y1[0] y0[1] y1[1], and
    // joining it with t2 makes u0 hold lane 0 of all four inputs in its low half and lane 4 in its
    // high half. u1, u2 and u3 do the same for lanes 1 and 5, 2 and 6, 3 and 7.
    const __m256 t0 = _mm256_unpacklo_ps(y0, y1);
    const __m256 t1 = _mm256_unpackhi_ps(y0, y1);
    const __m256 t2 = _mm256_unpacklo_ps(y2, y3);
    const __m256 t3 = _mm256_unpackhi_ps(y2, y3);
    const __m256 u0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    const __m256 u1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    const __m256 u2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    const __m256 u3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    // Selector 0x20 joins two low halves and 0x31 two high halves. The low halves give lanes 0 to
    // 3 in the first 16 floats, the high halves lanes 4 to 7 in the last 16.
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// Stores y0..y3 (lanes 4 h .. 4 h + 3 of yj belong at 16 h + 4 j) as 32
// contiguous floats.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void store_transposed_4(float* out, __m256 y0, __m256 y1,
                                                                                   __m256 y2, __m256 y3) noexcept {
    // At stride 4 a 128-bit half is already a contiguous output run, so whole halves move and no
    // lanes are mixed. Lane 5 of y2 goes to 16 + 8 + 1 = 25, in the last store.
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(y0, y1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(y0, y1, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(y2, y3, 0x31));
}

// A radix-4 pass of stride 1 or 4, vectors along e = stride * p + q.
template <std::size_t Stride>
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void narrow_pass(const Pass& pass, std::size_t m,
                                                                            const float* xr, const float* xi,
                                                                            float* yr, float* yi) noexcept {
    // The four inputs of a butterfly lie m / 4 apart whatever the stride, so stepping through e
    // covers p and q together.
    const std::size_t step = m / 4;
    const float* w = pass.lane_twiddles;
    // step is a power of two and at least 8 here, so whole vectors cover it with no tail.
    for (std::size_t e = 0; e < step; e += 8) {
        // lane_twiddles holds six arrays of step floats: real and imaginary parts for w1, then w2,
        // then w3.
        const Twiddles tw{turn_of(w + e, w + step + e), turn_of(w + 2 * step + e, w + 3 * step + e),
                          turn_of(w + 4 * step + e, w + 5 * step + e)};
        const Four y = radix4(load(xr + e, xi + e), load(xr + e + step, xi + e + step),
                              load(xr + e + 2 * step, xi + e + 2 * step), load(xr + e + 3 * step, xi + e + 3 * step),
                              tw);
        // Eight butterflies yield 32 outputs that fill 4 * e to 4 * e + 31 without gaps at both
        // strides; only the order inside that block differs. At stride 4, e = 8 means p = 2, whose
        // outputs start at 4 * 4 * 2 = 32.
        if constexpr (Stride == 1) {
            store_transposed_1(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            store_transposed_1(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        } else {
            // Another stride would need its own shuffle, so it must fail to compile instead of
            // storing in the wrong order.
            static_assert(Stride == 4);
            store_transposed_4(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            store_transposed_4(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        }
    }
}

// A radix-4 pass of stride >= 8, vectors along q.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void wide_pass(const Pass& pass, std::size_t m,
                                                                          const float* xr, const float* xi,
                                                                          float* yr, float* yi) noexcept {
    // The strides that reach this pass are 16, 64 and so on, multiples of 8, so the loops over q
    // have no tail.
    const std::size_t s = pass.stride;
    const std::size_t quarter = pass.length / 4;
    const std::size_t step = m / 4;
    const float* w = pass.twiddles;
    // At length 4 there is a single p, 0, with twiddles of 1. The stride then equals step, so
    // inputs and outputs use the same spacing.
    if (pass.length == 4) {
        for (std::size_t q = 0; q < s; q += 8) {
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
    // A twiddle depends on p alone, so it is spread over the lanes once and reused for the whole
    // run of q.
    for (std::size_t p = 0; p < quarter; ++p) {
        const Twiddles tw{turn_of(w[p], w[quarter + p]), turn_of(w[2 * quarter + p], w[3 * quarter + p]),
                          turn_of(w[4 * quarter + p], w[5 * quarter + p])};
        const float* ar = xr + s * p;
        const float* ai = xi + s * p;
        float* outr = yr + 4 * s * p;
        float* outi = yi + 4 * s * p;
        // Inputs are step apart and outputs s apart. For m = 256 and s = 16, step is 64, so p = 1
        // reads runs starting at 16, 80, 144 and 208 and writes runs starting at 64, 80, 96 and
        // 112.
        for (std::size_t q = 0; q < s; q += 8) {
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

// The last pass when log2(m) is odd: length 2, no twiddles.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void radix2_pass(const Pass& pass, const float* xr,
                                                                            const float* xi, float* yr,
                                                                            float* yi) noexcept {
    // The stride is m / 2 in this pass, at least 16 here, so the two loads come from the two
    // halves of the buffer and whole vectors fit.
    const std::size_t s = pass.stride;
    for (std::size_t q = 0; q < s; q += 8) {
        const Cv a = load(xr + q, xi + q);
        const Cv b = load(xr + q + s, xi + q + s);
        store(yr + q, yi + q, {_mm256_add_ps(a.r, b.r), _mm256_add_ps(a.i, b.i)});
        store(yr + q + s, yi + q + s, {_mm256_sub_ps(a.r, b.r), _mm256_sub_ps(a.i, b.i)});
    }
}

// Runs the passes in table order, each reading the pair the one before it wrote. For m = 32 these
// are a stride 1, a stride 4 and a radix-2 pass; three swaps leave the result in the second pair,
// so callers must use the returned pointers.
[[gnu::target("avx2,fma")]] std::pair<float*, float*> complex_forward(const Tables& t, float* xr, float* xi,
                                                                      float* yr, float* yi) noexcept {
    for (const Pass& pass : t.passes) {
        // The radix is tested before the stride because a radix-2 pass also has a stride of 16 or
        // more and would otherwise reach wide_pass().
        if (pass.radix == 2) {
            radix2_pass(pass, xr, xi, yr, yi);
        } else if (pass.stride == 1) {
            narrow_pass<1>(pass, t.m, xr, xi, yr, yi);
        } else if (pass.stride == 4) {
            narrow_pass<4>(pass, t.m, xr, xi, yr, yi);
        } else {
            wide_pass(pass, t.m, xr, xi, yr, yi);
        }
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return {xr, xi};
}

// Lane l moves to lane 7 - l, so that bins loaded upwards line up with the mirrored index m - k,
// which runs down.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline __m256 reversed(__m256 v) noexcept {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// 16 interleaved floats (r0 i0 r1 i1 ...) -> real parts, imaginary parts.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Cv load_interleaved(const float* p) noexcept {
    // The shuffle works within 128-bit halves and yields r0 r1 r4 r5 r2 r3 r6 r7. The permutation
    // below then exchanges the middle two pairs to restore the order; the imaginary parts follow
    // the same path.
    const __m256 lo = _mm256_loadu_ps(p);
    const __m256 hi = _mm256_loadu_ps(p + 8);
    const __m256 r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))),
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)))};
}

// Real parts, imaginary parts -> 16 interleaved floats.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void store_interleaved(float* p, __m256 r,
                                                                                  __m256 i) noexcept {
    // Unpacking gives pairs 0, 1, 4, 5 in lo and 2, 3, 6, 7 in hi, so joining the low halves and
    // then the high halves restores the order.
    const __m256 lo = _mm256_unpacklo_ps(r, i);
    const __m256 hi = _mm256_unpackhi_ps(r, i);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Four bins of the real spectrum from Z[k] = a and Z[m - k] = b, in double:
// (A + conj B) / 2 + w (-i) (A - conj B) / 2. The results sit in the low
// halves of the returned vectors.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Cv split_half(__m256d ar, __m256d ai, __m256d br,
                                                                         __m256d bi, const double* wr,
                                                                         const double* wi) noexcept {
    const __m256d half = _mm256_set1_pd(0.5);
    // The even and odd samples are real, so their spectra have conjugate symmetry and can be
    // separated from Z[k] and Z[m - k]. er and ei are the even spectrum; orr and oi are the odd
    // one, with the factor -i already applied as a swap and a sign change.
    const __m256d er = _mm256_mul_pd(half, _mm256_add_pd(ar, br));
    const __m256d ei = _mm256_mul_pd(half, _mm256_sub_pd(ai, bi));
    const __m256d orr = _mm256_mul_pd(half, _mm256_add_pd(ai, bi));
    const __m256d oi = _mm256_mul_pd(half, _mm256_sub_pd(br, ar));
    const __m256d w_r = _mm256_loadu_pd(wr);
    const __m256d w_i = _mm256_loadu_pd(wi);
    // Adds the odd spectrum times w to the even one. The sum stays in double until the conversion
    // below, so it is narrowed to float just once.
    const __m256d xr = _mm256_add_pd(er, _mm256_fmsub_pd(w_r, orr, _mm256_mul_pd(w_i, oi)));
    const __m256d xi = _mm256_add_pd(ei, _mm256_fmadd_pd(w_r, oi, _mm256_mul_pd(w_i, orr)));
    return {_mm256_castps128_ps256(_mm256_cvtpd_ps(xr)), _mm256_castps128_ps256(_mm256_cvtpd_ps(xi))};
}

// Four points of the packed spectrum from X[k] = a and X[m - k] = b, in
// double: E + i O with E = A + conj B, O = (A - conj B) conj(w). The results
// sit in the low halves of the returned vectors.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline Cv pack_half(__m256d ar, __m256d ai, __m256d br,
                                                                        __m256d bi, const double* wr,
                                                                        const double* wi) noexcept {
    // No factor 1/2 here, unlike split_half(): the doubled spectrum supplies the 2 in the unscaled
    // result n = 2 * m.
    const __m256d er = _mm256_add_pd(ar, br);
    const __m256d ei = _mm256_sub_pd(ai, bi);
    const __m256d dr = _mm256_sub_pd(ar, br);
    const __m256d di = _mm256_add_pd(ai, bi);
    const __m256d w_r = _mm256_loadu_pd(wr);
    const __m256d w_i = _mm256_loadu_pd(wi);
    // Multiplies by the conjugate of w, which undoes the forward rotation; hence the plus sign in
    // the real part and the minus sign in the imaginary part.
    const __m256d orr = _mm256_fmadd_pd(dr, w_r, _mm256_mul_pd(di, w_i));
    const __m256d oi = _mm256_fmsub_pd(di, w_r, _mm256_mul_pd(dr, w_i));
    // Multiplying O by i turns its imaginary part into a negative real part, so oi is subtracted
    // from er and orr is added to ei.
    return {_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_sub_pd(er, oi))),
            _mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_add_pd(ei, orr)))};
}

}  // namespace

// Follows the same steps as forward_baseline(): pack, transform, split. It needs length() samples
// in and room for m + 1 bins out, and it overwrites the plan's work buffers.
[[gnu::target("avx2,fma")]] void forward_avx2(Tables& t, const float* in, std::complex<float>* out) noexcept {
    const std::size_t m = t.m;
    // With a smaller m the first two passes would have fewer than 8 elements per quarter, and a
    // vector would run into the next quarter or past the end.
    if (m < kMinComplexLength) {
        forward_baseline(t, in, out);
        return;
    }
    float* re = t.re0();
    float* im = t.im0();
    for (std::size_t k = 0; k < m; k += 8) {
        const Cv v = load_interleaved(in + 2 * k);
        store(re + k, im + k, v);
    }
    const auto [zr, zi] = complex_forward(t, re, im, t.re1(), t.im1());
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    // The standard lets an array of std::complex<float> be read as pairs of floats, so bin k has
    // its real part at o[2 * k] and its imaginary part at o[2 * k + 1].
    float* o = reinterpret_cast<float*>(out);
    // Bins 0 and m need only Z[0] and are purely real, so they are written apart from the loop,
    // which pairs k with m - k.
    o[0] = zr[0] + zi[0];
    o[1] = 0.0f;
    o[2 * m] = zr[0] - zi[0];
    o[2 * m + 1] = 0.0f;
    std::size_t k = 1;
    // Starting at 1 leaves seven bins over. For m = 32 the vectors start at 1, 9 and 17, and bins
    // 25 to 31 go to the scalar tail.
    for (; k + 8 <= m; k += 8) {
        const Cv a = load(zr + k, zi + k);
        // Loads Z[m - k - 7] to Z[m - k] and reverses them, so lane l holds Z[m - k - l]. With m =
        // 32 and k = 1 that is 31 down to 24. The loop bound keeps the lowest index at 1 or more.
        const __m256 br = reversed(_mm256_loadu_ps(zr + m - k - 7));
        const __m256 bi = reversed(_mm256_loadu_ps(zi + m - k - 7));
        const Cv lo = split_half(low(a.r), low(a.i), low(br), low(bi), wr + k, wi + k);
        const Cv hi = split_half(high(a.r), high(a.i), high(br), high(bi), wr + k + 4, wi + k + 4);
        // Only the low halves of lo and hi carry results, so 0x20 joins them into eight bins in
        // order.
        store_interleaved(o + 2 * k, _mm256_permute2f128_ps(lo.r, hi.r, 0x20),
                          _mm256_permute2f128_ps(lo.i, hi.i, 0x20));
    }
    // Finishes from the k where the vector loop stopped, so k must not be reset in between.
    forward_split_bins(zr, zi, wr, wi, k, m, out);
}

// Mirrors inverse_baseline(): pack the bins, run the forward passes on swapped arrays, then
// interleave. The input bins are only read; the packed spectrum goes to the work buffers.
[[gnu::target("avx2,fma")]] void inverse_avx2(Tables& t, const std::complex<float>* in, float* out) noexcept {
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
    // Only the real parts of bins 0 and m are used. Their sum is the real part of the packed Z[0]
    // and goes to si; the difference is the imaginary part and goes to sr.
    si[0] = in[0].real() + in[m].real();
    sr[0] = in[0].real() - in[m].real();
    std::size_t k = 1;
    for (; k + 8 <= m; k += 8) {
        const Cv a = load_interleaved(x + 2 * k);
        // Loads bins m - k - 7 to m - k; the two reversals below make lane l hold bin m - k - l,
        // the partner of bin k + l.
        const Cv b_forward = load_interleaved(x + 2 * (m - k - 7));
        const __m256 br = reversed(b_forward.r);
        const __m256 bi = reversed(b_forward.i);
        const Cv lo = pack_half(low(a.r), low(a.i), low(br), low(bi), wr + k, wi + k);
        const Cv hi = pack_half(high(a.r), high(a.i), high(br), high(bi), wr + k + 4, wi + k + 4);
        // Real parts go to si and imaginary parts to sr. Exchanging these two stores would make
        // the passes below compute a forward transform instead of an inverse one.
        _mm256_storeu_ps(si + k, _mm256_permute2f128_ps(lo.r, hi.r, 0x20));
        _mm256_storeu_ps(sr + k, _mm256_permute2f128_ps(lo.i, hi.i, 0x20));
    }
    // Packs the seven bins left over, with the same swapped arrays, before the transform reads
    // them.
    inverse_pack_bins(in, wr, wi, k, m, sr, si);
    const auto [yr, yi] = complex_forward(t, sr, si, t.re1(), t.im1());
    // Passing yi as the real parts undoes the swap, so even samples come from yi and odd ones from
    // yr. m is a multiple of 8 here, so no tail is needed.
    for (std::size_t j = 0; j < m; j += 8) store_interleaved(out + 2 * j, _mm256_loadu_ps(yi + j), _mm256_loadu_ps(yr + j));
}

}  // namespace platform::fast_fft
