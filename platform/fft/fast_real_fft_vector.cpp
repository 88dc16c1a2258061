// The vector versions of the FastRealFft transforms, written once over the
// vector traits V (platform/simd/) and compiled once per instruction set by
// quorl_simd_sources, which includes this file after the set's traits header
// in a translation unit built with that set's flags. Everything lives in the
// set's namespace (platform::fast_fft::avx2, ...) and, below the two entry
// points, in an anonymous namespace, so no instance is shared across flags.
//
// The Stockham passes with stride >= W (W floats per vector) take their
// vectors along q (the elements of one sub-transform); the first two passes
// (stride 1 and 4) take them along the element index e = stride * p + q and
// transpose the four outputs so that the stores stay contiguous. Twiddle
// products and the real split are computed in double and rounded to float
// once, in the same order in every version.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include <utility>

#include "platform/fft/fast_real_fft_tables.hpp"

// GCC 12 warns that the undefined upper halves its AVX-512 cast and convert
// intrinsics start from "may be used uninitialized"; every lane used here is
// written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace platform::fast_fft::QUORL_SIMD_NAMESPACE {
namespace {

using V = simd::QUORL_SIMD_NAMESPACE::Vector;
using Floats = V::Floats;
using Doubles = V::Doubles;
using HalfFloats = V::HalfFloats;
constexpr std::size_t W = V::k_floats;

// Lengths below this go to the baseline: the first two passes need m / 4 >= W.
constexpr std::size_t k_min_complex_length = 4 * W;

#define QUORL_INLINE [[gnu::always_inline]] inline

// W complex numbers as real parts and imaginary parts.
struct Cv {
    Floats r, i;
};

QUORL_INLINE Cv load(const float* r, const float* i) noexcept { return {V::load(r), V::load(i)}; }

QUORL_INLINE void store(float* r, float* i, Cv v) noexcept {
    V::store(r, v.r);
    V::store(i, v.i);
}

QUORL_INLINE Floats to_float(Doubles lo, Doubles hi) noexcept { return V::join(V::narrow(lo), V::narrow(hi)); }

// A twiddle for W lanes, in double.
struct Turn {
    Doubles r_lo, r_hi, i_lo, i_hi;
};

QUORL_INLINE Turn turn_of(const float* r, const float* i) noexcept {
    return {V::widen(r), V::widen(r + W / 2), V::widen(i), V::widen(i + W / 2)};
}

QUORL_INLINE Turn turn_of(float r, float i) noexcept {
    const Doubles vr = V::broadcast(static_cast<double>(r));
    const Doubles vi = V::broadcast(static_cast<double>(i));
    return {vr, vr, vi, vi};
}

// a * w with each part rounded to float once (the products are exact in
// double).
QUORL_INLINE Cv multiply(Cv a, const Turn& w) noexcept {
    const Doubles rl = V::low(a.r), rh = V::high(a.r), il = V::low(a.i), ih = V::high(a.i);
    return {to_float(V::fmsub(rl, w.r_lo, V::mul(il, w.i_lo)), V::fmsub(rh, w.r_hi, V::mul(ih, w.i_hi))),
            to_float(V::fmadd(rl, w.i_lo, V::mul(il, w.r_lo)), V::fmadd(rh, w.i_hi, V::mul(ih, w.r_hi)))};
}

struct Twiddles {
    Turn w1, w2, w3;
};

struct Four {
    Cv y0, y1, y2, y3;
};

// The radix-4 butterfly before its twiddles: y0 = (a + c) + (b + d),
// y1 = (a - c) - i (b - d), y2 = (a + c) - (b + d), y3 = (a - c) + i (b - d).
QUORL_INLINE Four butterfly(Cv a, Cv b, Cv c, Cv d) noexcept {
    const Cv apc{V::add(a.r, c.r), V::add(a.i, c.i)};
    const Cv amc{V::sub(a.r, c.r), V::sub(a.i, c.i)};
    const Cv bpd{V::add(b.r, d.r), V::add(b.i, d.i)};
    const Cv bmd{V::sub(b.r, d.r), V::sub(b.i, d.i)};
    return {{V::add(apc.r, bpd.r), V::add(apc.i, bpd.i)},
            {V::add(amc.r, bmd.i), V::sub(amc.i, bmd.r)},
            {V::sub(apc.r, bpd.r), V::sub(apc.i, bpd.i)},
            {V::sub(amc.r, bmd.i), V::add(amc.i, bmd.r)}};
}

QUORL_INLINE Four radix4(Cv a, Cv b, Cv c, Cv d, const Twiddles& w) noexcept {
    Four out = butterfly(a, b, c, d);
    out.y1 = multiply(out.y1, w.w1);
    out.y2 = multiply(out.y2, w.w2);
    out.y3 = multiply(out.y3, w.w3);
    return out;
}

// A radix-4 pass of stride 1 or 4, vectors along e = stride * p + q.
template <std::size_t Stride>
QUORL_INLINE void narrow_pass(const Pass& pass, std::size_t m, const float* xr, const float* xi, float* yr,
                              float* yi) noexcept {
    const std::size_t step = m / 4;
    const float* w = pass.lane_twiddles;
    for (std::size_t e = 0; e < step; e += W) {
        const Twiddles tw{turn_of(w + e, w + step + e), turn_of(w + 2 * step + e, w + 3 * step + e),
                          turn_of(w + 4 * step + e, w + 5 * step + e)};
        const Four y =
            radix4(load(xr + e, xi + e), load(xr + e + step, xi + e + step), load(xr + e + 2 * step, xi + e + 2 * step),
                   load(xr + e + 3 * step, xi + e + 3 * step), tw);
        if constexpr (Stride == 1) {
            V::store_interleaved4(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            V::store_interleaved4(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        } else {
            static_assert(Stride == 4);
            V::store_interleaved4_blocks(yr + 4 * e, y.y0.r, y.y1.r, y.y2.r, y.y3.r);
            V::store_interleaved4_blocks(yi + 4 * e, y.y0.i, y.y1.i, y.y2.i, y.y3.i);
        }
    }
}

// A radix-4 pass of stride >= W, vectors along q.
QUORL_INLINE void wide_pass(const Pass& pass, std::size_t m, const float* xr, const float* xi, float* yr,
                            float* yi) noexcept {
    const std::size_t s = pass.stride;
    const std::size_t quarter = pass.length / 4;
    const std::size_t step = m / 4;
    const float* w = pass.twiddles;
    if (pass.length == 4) {
        // The last pass of length 4: every twiddle is 1.
        for (std::size_t q = 0; q < s; q += W) {
            const Four y =
                butterfly(load(xr + q, xi + q), load(xr + q + step, xi + q + step),
                          load(xr + q + 2 * step, xi + q + 2 * step), load(xr + q + 3 * step, xi + q + 3 * step));
            store(yr + q, yi + q, y.y0);
            store(yr + q + s, yi + q + s, y.y1);
            store(yr + q + 2 * s, yi + q + 2 * s, y.y2);
            store(yr + q + 3 * s, yi + q + 3 * s, y.y3);
        }
        return;
    }
    for (std::size_t p = 0; p < quarter; ++p) {
        const Twiddles tw{turn_of(w[p], w[quarter + p]), turn_of(w[2 * quarter + p], w[3 * quarter + p]),
                          turn_of(w[4 * quarter + p], w[5 * quarter + p])};
        const float* ar = xr + s * p;
        const float* ai = xi + s * p;
        float* outr = yr + 4 * s * p;
        float* outi = yi + 4 * s * p;
        for (std::size_t q = 0; q < s; q += W) {
            const Four y =
                radix4(load(ar + q, ai + q), load(ar + q + step, ai + q + step),
                       load(ar + q + 2 * step, ai + q + 2 * step), load(ar + q + 3 * step, ai + q + 3 * step), tw);
            store(outr + q, outi + q, y.y0);
            store(outr + q + s, outi + q + s, y.y1);
            store(outr + q + 2 * s, outi + q + 2 * s, y.y2);
            store(outr + q + 3 * s, outi + q + 3 * s, y.y3);
        }
    }
}

// The last pass when log2(m) is odd: length 2, no twiddles.
QUORL_INLINE void radix2_pass(const Pass& pass, const float* xr, const float* xi, float* yr, float* yi) noexcept {
    const std::size_t s = pass.stride;
    for (std::size_t q = 0; q < s; q += W) {
        const Cv a = load(xr + q, xi + q);
        const Cv b = load(xr + q + s, xi + q + s);
        store(yr + q, yi + q, {V::add(a.r, b.r), V::add(a.i, b.i)});
        store(yr + q + s, yi + q + s, {V::sub(a.r, b.r), V::sub(a.i, b.i)});
    }
}

std::pair<float*, float*> complex_forward(const Tables& t, float* xr, float* xi, float* yr, float* yi) noexcept {
    for (const Pass& pass : t.passes) {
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

// W / 2 results, real parts and imaginary parts.
struct Half {
    HalfFloats r, i;
};

// W / 2 bins of the real spectrum from Z[k] = a and Z[m - k] = b, in double:
// (A + conj B) / 2 + w (-i) (A - conj B) / 2.
QUORL_INLINE Half split_half(Doubles ar, Doubles ai, Doubles br, Doubles bi, const double* wr,
                             const double* wi) noexcept {
    const Doubles half = V::broadcast(0.5);
    const Doubles er = V::mul(half, V::add(ar, br));
    const Doubles ei = V::mul(half, V::sub(ai, bi));
    const Doubles orr = V::mul(half, V::add(ai, bi));
    const Doubles oi = V::mul(half, V::sub(br, ar));
    const Doubles w_r = V::load(wr);
    const Doubles w_i = V::load(wi);
    const Doubles xr = V::add(er, V::fmsub(w_r, orr, V::mul(w_i, oi)));
    const Doubles xi = V::add(ei, V::fmadd(w_r, oi, V::mul(w_i, orr)));
    return {V::narrow(xr), V::narrow(xi)};
}

// W / 2 points of the packed spectrum from X[k] = a and X[m - k] = b, in
// double: E + i O with E = A + conj B, O = (A - conj B) conj(w).
QUORL_INLINE Half pack_half(Doubles ar, Doubles ai, Doubles br, Doubles bi, const double* wr,
                            const double* wi) noexcept {
    const Doubles er = V::add(ar, br);
    const Doubles ei = V::sub(ai, bi);
    const Doubles dr = V::sub(ar, br);
    const Doubles di = V::add(ai, bi);
    const Doubles w_r = V::load(wr);
    const Doubles w_i = V::load(wi);
    const Doubles orr = V::fmadd(dr, w_r, V::mul(di, w_i));
    const Doubles oi = V::fmsub(di, w_r, V::mul(dr, w_i));
    return {V::narrow(V::sub(er, oi)), V::narrow(V::add(ei, orr))};
}

#undef QUORL_INLINE

}  // namespace

void forward(Tables& t, const float* in, std::complex<float>* out) noexcept {
    const std::size_t m = t.m;
    if (m < k_min_complex_length) {
        forward_baseline(t, in, out);
        return;
    }
    float* re = t.re0();
    float* im = t.im0();
    for (std::size_t k = 0; k < m; k += W) {
        Cv v;
        V::load_interleaved(in + 2 * k, v.r, v.i);
        store(re + k, im + k, v);
    }
    const auto [zr, zi] = complex_forward(t, re, im, t.re1(), t.im1());
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    float* o = reinterpret_cast<float*>(out);
    o[0] = zr[0] + zi[0];
    o[1] = 0.0f;
    o[2 * m] = zr[0] - zi[0];
    o[2 * m + 1] = 0.0f;
    std::size_t k = 1;
    for (; k + W <= m; k += W) {
        const Cv a = load(zr + k, zi + k);
        const Floats br = V::reversed(V::load(zr + m - k - (W - 1)));
        const Floats bi = V::reversed(V::load(zi + m - k - (W - 1)));
        const Half lo = split_half(V::low(a.r), V::low(a.i), V::low(br), V::low(bi), wr + k, wi + k);
        const Half hi =
            split_half(V::high(a.r), V::high(a.i), V::high(br), V::high(bi), wr + k + W / 2, wi + k + W / 2);
        V::store_interleaved(o + 2 * k, V::join(lo.r, hi.r), V::join(lo.i, hi.i));
    }
    forward_split_bins(zr, zi, wr, wi, k, m, out);
}

void inverse(Tables& t, const std::complex<float>* in, float* out) noexcept {
    const std::size_t m = t.m;
    if (m < k_min_complex_length) {
        inverse_baseline(t, in, out);
        return;
    }
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    const float* x = reinterpret_cast<const float*>(in);
    // Stored swapped, as in the baseline: real parts in im0, imaginary in re0.
    float* sr = t.re0();
    float* si = t.im0();
    si[0] = in[0].real() + in[m].real();
    sr[0] = in[0].real() - in[m].real();
    std::size_t k = 1;
    for (; k + W <= m; k += W) {
        Cv a, b_forward;
        V::load_interleaved(x + 2 * k, a.r, a.i);
        V::load_interleaved(x + 2 * (m - k - (W - 1)), b_forward.r, b_forward.i);
        const Floats br = V::reversed(b_forward.r);
        const Floats bi = V::reversed(b_forward.i);
        const Half lo = pack_half(V::low(a.r), V::low(a.i), V::low(br), V::low(bi), wr + k, wi + k);
        const Half hi = pack_half(V::high(a.r), V::high(a.i), V::high(br), V::high(bi), wr + k + W / 2, wi + k + W / 2);
        V::store(si + k, V::join(lo.r, hi.r));
        V::store(sr + k, V::join(lo.i, hi.i));
    }
    inverse_pack_bins(in, wr, wi, k, m, sr, si);
    const auto [yr, yi] = complex_forward(t, sr, si, t.re1(), t.im1());
    for (std::size_t j = 0; j < m; j += W) V::store_interleaved(out + 2 * j, V::load(yi + j), V::load(yr + j));
}

}  // namespace platform::fast_fft::QUORL_SIMD_NAMESPACE

#pragma GCC diagnostic pop
