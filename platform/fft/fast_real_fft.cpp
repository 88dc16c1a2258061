/*
 * Builds the tables for real FFTs of length n and runs the portable form of both transforms. The
 * forward one packs the samples as m = n / 2 complex points, runs complex_forward and splits the
 * result into bins; the inverse packs the bins and runs the same complex_forward on swapped
 * arrays. Passes, twiddles and work buffers live in the plan's Tables, so one plan must not run
 * two transforms at once. The kernel set is chosen once for the process, and each plan keeps a
 * pointer to the one it was given.
 */
#include "platform/fft/fast_real_fft.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/cpu_dispatch.hpp"
#include "platform/fft/fast_real_fft_tables.hpp"
#include "platform/portable_math.hpp"

namespace platform::fast_fft {

namespace {

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// exp(-2 pi i k / length), in double, for any k: the same bits on every
// platform.
std::complex<double> root(std::size_t k, std::size_t length) { return portable_math::forward_root(k, length); }

std::unique_ptr<Tables> build_tables(std::size_t n) {
    auto t = std::make_unique<Tables>();
    t->n = n;
    t->m = n / 2;
    const std::size_t m = t->m;

    // Radix-4 passes from the whole transform down, then one radix-2 pass
    // (twiddles all 1) when log2(m) is odd.
    std::size_t length = m, stride = 1;
    // length * stride stays equal to m. For n = 64, m = 32 gives radix-4 passes with (length,
    // stride) = (32, 1) and (8, 4), then a radix-2 pass of stride 16. For n = 2, m = 1 and the
    // list stays empty.
    while (length >= 4) {
        t->passes.push_back(Pass{4, length, stride, nullptr, nullptr});
        length /= 4;
        stride *= 4;
    }
    if (length == 2) t->passes.push_back(Pass{2, 2, stride, nullptr, nullptr});

    // This sum must match what the fill loop below hands out. With m = 32 the first pass takes 48
    // + 48 floats, the second 12 + 48 and the radix-2 pass 2, so 158 in all.
    std::size_t storage = 0;
    for (const Pass& pass : t->passes) {
        storage += 2 * (pass.radix - 1) * (pass.length / pass.radix);
        if (pass.stride < 8) storage += 2 * (pass.radix - 1) * (m / pass.radix);
    }
    t->pass_storage = platform::AlignedBuffer<float>(storage);
    float* next = t->pass_storage.data();
    for (Pass& pass : t->passes) {
        const std::size_t count = pass.length / pass.radix;
        const std::size_t arrays = 2 * (pass.radix - 1);
        float* w = next;
        next += arrays * count;
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t j = 1; j < pass.radix; ++j) {
                // Output j of element p needs the root to the power j * p. Each j has an array of
                // real parts followed by one of imaginary parts, count entries each, so the
                // kernels can load runs of one kind.
                const auto r = root(j * p, pass.length);
                w[(2 * j - 2) * count + p] = static_cast<float>(r.real());
                w[(2 * j - 1) * count + p] = static_cast<float>(r.imag());
            }
        }
        // Points into pass_storage, so that buffer must stay in place as long as the passes are
        // used.
        pass.twiddles = w;
        // With a narrow stride one vector spans several values of p, so this second table holds a
        // twiddle for each element e = stride * p + q. At stride 4, entries 0 to 3 repeat the
        // twiddle of p = 0 and entries 4 to 7 that of p = 1.
        if (pass.stride < 8) {
            const std::size_t lanes = m / pass.radix;  // stride * count
            float* l = next;
            next += arrays * lanes;
            for (std::size_t a = 0; a < arrays; ++a) {
                for (std::size_t e = 0; e < lanes; ++e) l[a * lanes + e] = w[a * count + e / pass.stride];
            }
            pass.lane_twiddles = l;
        }
    }

    // The roots exp(-2 pi i k / n) that join the even and odd halves: m real parts, then m
    // imaginary parts. They stay in double because the split is computed in double.
    t->split_twiddles = platform::AlignedBuffer<double>(2 * m);
    for (std::size_t k = 0; k < m; ++k) {
        const auto r = root(k, n);
        t->split_twiddles[k] = r.real();
        t->split_twiddles[m + k] = r.imag();
    }
    // Room for two complex buffers of m points, each as separate real and imaginary arrays; the
    // passes read one and write the other.
    t->work = platform::AlignedBuffer<float>(4 * m);
    return t;
}

// a * w rounded once: the products of two floats are exact in double.
inline void turn(float ar, float ai, float wr, float wi, float& yr, float& yi) noexcept {
    // A float has 24 significant bits, so a product needs at most 48 of the 53 a double holds.
    yr = static_cast<float>(static_cast<double>(ar) * wr - static_cast<double>(ai) * wi);
    yi = static_cast<float>(static_cast<double>(ar) * wi + static_cast<double>(ai) * wr);
}

// The complex forward transform of the m points in (xr, xi), through the
// Stockham passes alternating between the two buffers. Returns the arrays
// that hold the result.
std::pair<float*, float*> complex_forward(const Tables& t, float* xr, float* xi, float* yr, float* yi) noexcept {
    for (const Pass& pass : t.passes) {
        const std::size_t s = pass.stride;
        const std::size_t count = pass.length / pass.radix;
        const std::size_t step = t.m / pass.radix;  // s * count
        const float* w = pass.twiddles;
        // The radix-2 pass has length 2, so p is only 0 and s is m / 2: each point pairs with the
        // one half the array away.
        if (pass.radix == 2) {
            for (std::size_t q = 0; q < s; ++q) {
                const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
                yr[q] = ar + br;
                yi[q] = ai + bi;
                yr[q + s] = ar - br;
                yi[q + s] = ai - bi;
            }
        } else {
            // Inputs lie a quarter of the array apart and outputs lie s apart, which leaves the
            // final result in natural order without a bit reversal. For m = 16 and s = 1, p = 1
            // reads points 1, 5, 9, 13 and writes points 4 to 7.
            for (std::size_t p = 0; p < count; ++p) {
                const float w1r = w[p], w1i = w[count + p];
                const float w2r = w[2 * count + p], w2i = w[3 * count + p];
                const float w3r = w[4 * count + p], w3i = w[5 * count + p];
                // The restrict promise holds because a pass reads one work buffer and writes the
                // other; running a pass in place would break it.
                const float* __restrict ar = xr + s * p;
                const float* __restrict ai = xi + s * p;
                float* __restrict y0r = yr + 4 * s * p;
                float* __restrict y0i = yi + 4 * s * p;
                for (std::size_t q = 0; q < s; ++q) {
                    const float a_r = ar[q], a_i = ai[q];
                    const float b_r = ar[q + step], b_i = ai[q + step];
                    const float c_r = ar[q + 2 * step], c_i = ai[q + 2 * step];
                    const float d_r = ar[q + 3 * step], d_i = ai[q + 3 * step];
                    const float apc_r = a_r + c_r, apc_i = a_i + c_i;
                    const float amc_r = a_r - c_r, amc_i = a_i - c_i;
                    const float bpd_r = b_r + d_r, bpd_i = b_i + d_i;
                    const float bmd_r = b_r - d_r, bmd_i = b_i - d_i;
                    y0r[q] = apc_r + bpd_r;
                    y0i[q] = apc_i + bpd_i;
                    // (a - c) - i (b - d)
                    const float t1r = amc_r + bmd_i, t1i = amc_i - bmd_r;
                    turn(t1r, t1i, w1r, w1i, y0r[q + s], y0i[q + s]);
                    const float t2r = apc_r - bpd_r, t2i = apc_i - bpd_i;
                    turn(t2r, t2i, w2r, w2i, y0r[q + 2 * s], y0i[q + 2 * s]);
                    // (a - c) + i (b - d)
                    const float t3r = amc_r - bmd_i, t3i = amc_i + bmd_r;
                    turn(t3r, t3i, w3r, w3i, y0r[q + 3 * s], y0i[q + 3 * s]);
                }
            }
        }
        // After the swap x names the newest data. An odd number of passes therefore ends in the
        // second buffer, and callers must use the returned pointers. With no passes the input pair
        // comes back as it was.
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return {xr, xi};
}

}  // namespace

void forward_baseline(Tables& t, const float* in, std::complex<float>* out) noexcept {
    const std::size_t m = t.m;
    float* re = t.re0();
    float* im = t.im0();
    for (std::size_t k = 0; k < m; ++k) {
        re[k] = in[2 * k];
        im[k] = in[2 * k + 1];
    }
    const auto [zr, zi] = complex_forward(t, re, im, t.re1(), t.im1());
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    // Z[0] holds the sum of the even samples in its real part and of the odd ones in its imaginary
    // part, which is enough for bins 0 and m. Samples 1, 2, 3, 4 give Z[0] = 4 + 6i, so bin 0 is
    // 10 and bin 2 is -2.
    out[0] = {zr[0] + zi[0], 0.0f};
    out[m] = {zr[0] - zi[0], 0.0f};
    forward_split_bins(zr, zi, wr, wi, 1, m, out);
}

void inverse_baseline(Tables& t, const std::complex<float>* in, float* out) noexcept {
    const std::size_t m = t.m;
    const double* wr = t.split_twiddles.data();
    const double* wi = wr + m;
    // The packed spectrum Z = E + i O, with E = X[k] + conj X[m - k] and
    // O = (X[k] - conj X[m - k]) conj(w^k), is stored swapped (real parts in
    // im0, imaginary parts in re0) so that the forward transform of the
    // swapped arrays is the inverse transform, swapped.
    float* sr = t.re0();
    float* si = t.im0();
    // Bins 0 and m fold back into Z[0], and their imaginary parts are ignored. Bins 10 and -2 give
    // 8 and 12, twice the 4 + 6i of the forward packing; that factor 2 times the m of the
    // transform makes the unscaled n.
    si[0] = in[0].real() + in[m].real();
    sr[0] = in[0].real() - in[m].real();
    inverse_pack_bins(in, wr, wi, 1, m, sr, si);
    const auto [yr, yi] = complex_forward(t, sr, si, t.re1(), t.im1());
    // The result comes out swapped too, so yi holds the even samples and yr the odd ones.
    for (std::size_t k = 0; k < m; ++k) {
        out[2 * k] = yi[k];
        out[2 * k + 1] = yr[k];
    }
}

namespace {

// The function-local static is initialised once, even when several threads call first together;
// later calls only return the reference.
const KernelChoice<Kernels>& choice() noexcept {
    static const KernelChoice<Kernels> c = choose_kernels(
        Kernels{"baseline", forward_baseline, inverse_baseline},
        []() noexcept {
            return Kernels{"avx2", avx2::forward, avx2::inverse};
        },
        []() noexcept {
            return Kernels{"avx512", avx512::forward, avx512::inverse};
        });
    return c;
}

}  // namespace

std::span<const Kernels> available_kernels() noexcept { return choice().available(); }

const Kernels& best_kernels() noexcept { return choice().best(); }

std::expected<FastRealFft, FftError> FastRealFft::plan(std::size_t length, const Kernels& kernels) {
    // Length 1 is a power of two but has no pair of samples to pack, so it is refused with the
    // same error kind as 0 or 12.
    if (length < 2 || !is_power_of_two(length) || length > (std::size_t{1} << 30)) {
        return std::unexpected(FftError{FftError::Kind::NotPowerOfTwo, length});
    }
    try {
        return FastRealFft(length, build_tables(length), kernels);
    } catch (const std::bad_alloc&) { return std::unexpected(FftError{FftError::Kind::StorageUnavailable, length}); }
}

// Only the address of kernels is kept, so the object passed to plan() must outlive the
// FastRealFft.
FastRealFft::FastRealFft(std::size_t length, std::unique_ptr<Tables> tables, const Kernels& kernels) noexcept
    : length_(length), tables_(std::move(tables)), kernels_(&kernels) {}

// A move hands over the pointer to the heap-allocated Tables, so the twiddle pointers inside its
// passes stay valid. The moved-from plan has no tables and must not run.
FastRealFft::FastRealFft(FastRealFft&&) noexcept = default;
FastRealFft& FastRealFft::operator=(FastRealFft&&) noexcept = default;
FastRealFft::~FastRealFft() = default;

}  // namespace platform::fast_fft
