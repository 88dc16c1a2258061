#pragma once

// The plan of FastRealFft as its kernels see it: the passes of the complex
// transform of m = n/2 points, their twiddles, the twiddles that split the
// complex spectrum into the real one, and the work buffers.

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "platform/aligned_buffer.hpp"

namespace platform::fast_fft {

// The twiddle multiplications of the passes and the split are computed in
// double and rounded to float once (the products of floats are exact in
// double): two roundings per multiplication in float would leave the
// magnitudes of an impulse's spectrum further from flat than the engine
// allows.

// One Stockham pass. It splits the sub-transforms of `length` points, whose
// elements lie `stride` apart, into `radix` sub-transforms of length / radix
// points each, `stride * radix` apart. stride * length == m always.
struct Pass {
    std::size_t radix = 4;  // 4, or 2 for the last pass only (length 2)
    std::size_t length = 0;
    std::size_t stride = 0;
    // Radix 4: the twiddles exp(-2 pi i j p / length) for j = 1, 2, 3 and
    // p = 0..length/4 - 1, as six arrays of length/4 floats each:
    // re(j=1), im(j=1), re(j=2), im(j=2), re(j=3), im(j=3).
    const float* twiddles = nullptr;
    // Radix 4 with stride < 8: the same six arrays with each twiddle repeated
    // `stride` times (m/4 floats each), so element e = stride * p + q of a
    // quarter has its twiddle at index e.
    const float* lane_twiddles = nullptr;
};

struct Tables {
    std::size_t n = 0;  // real length
    std::size_t m = 0;  // complex length, n / 2
    std::vector<Pass> passes;
    platform::AlignedBuffer<float> pass_storage;
    // exp(-2 pi i k / n) for k = 0..m-1: m real parts, then m imaginary parts.
    // In double: the split is computed in double and rounded once.
    platform::AlignedBuffer<double> split_twiddles;
    // Two complex buffers of m points, real and imaginary parts apart:
    // re0, im0, re1, im1.
    platform::AlignedBuffer<float> work;

    float* re0() noexcept { return work.data(); }
    float* im0() noexcept { return work.data() + m; }
    float* re1() noexcept { return work.data() + 2 * m; }
    float* im1() noexcept { return work.data() + 3 * m; }
};

// The scalar steps below are compiled into every version's translation unit,
// each with its own flags; internal linkage keeps the copies apart.
namespace {

// The real split of the forward transform at bins first .. m - 1 of the
// packed spectrum z (m = n/2): bin k of the real signal's spectrum from
// Z[k] and Z[m - k] and the twiddle w^k (wr, wi), in double, rounded once.
// The baseline does every bin with it; the vector versions their tails.
inline void forward_split_bins(const float* zr, const float* zi, const double* wr, const double* wi, std::size_t first,
                               std::size_t m, std::complex<float>* out) noexcept {
    for (std::size_t k = first; k < m; ++k) {
        const float ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
        // Even part (A + conj B) / 2, odd part -i (A - conj B) / 2.
        const double er = 0.5 * (static_cast<double>(ar) + br), ei = 0.5 * (static_cast<double>(ai) - bi);
        const double orr = 0.5 * (static_cast<double>(ai) + bi), oi = -0.5 * (static_cast<double>(ar) - br);
        out[k] = {static_cast<float>(er + (wr[k] * orr - wi[k] * oi)),
                  static_cast<float>(ei + (wr[k] * oi + wi[k] * orr))};
    }
}

// The inverse's packing at bins first .. m - 1: Z = E + i O from the bins k
// and m - k of the spectrum `in`, stored swapped (real parts in si,
// imaginary parts in sr), in double, rounded once.
inline void inverse_pack_bins(const std::complex<float>* in, const double* wr, const double* wi, std::size_t first,
                              std::size_t m, float* sr, float* si) noexcept {
    for (std::size_t k = first; k < m; ++k) {
        const float ar = in[k].real(), ai = in[k].imag(), br = in[m - k].real(), bi = in[m - k].imag();
        const double er = static_cast<double>(ar) + br, ei = static_cast<double>(ai) - bi;
        const double dr = static_cast<double>(ar) - br, di = static_cast<double>(ai) + bi;
        const double orr = dr * wr[k] + di * wi[k], oi = di * wr[k] - dr * wi[k];
        si[k] = static_cast<float>(er - oi);
        sr[k] = static_cast<float>(ei + orr);
    }
}

}  // namespace

// The baseline versions (plain C++), also the fallback of the wider versions
// at lengths too short for their vectors.
void forward_baseline(Tables& tables, const float* in, std::complex<float>* out) noexcept;
void inverse_baseline(Tables& tables, const std::complex<float>* in, float* out) noexcept;

// The vector versions, one per instruction set (fast_real_fft_vector.cpp).
namespace avx2 {
void forward(Tables& tables, const float* in, std::complex<float>* out) noexcept;
void inverse(Tables& tables, const std::complex<float>* in, float* out) noexcept;
}  // namespace avx2
namespace avx512 {
void forward(Tables& tables, const float* in, std::complex<float>* out) noexcept;
void inverse(Tables& tables, const std::complex<float>* in, float* out) noexcept;
}  // namespace avx512

}  // namespace platform::fast_fft
