#include "pitch/live_stream/components/model_kernels.hpp"

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "platform/cpu_dispatch.hpp"

namespace experimental_live::components {
namespace {

// An image's rows, weights rounded to single precision, and the direction
// and sign it is read with.
struct ImageRows {
    const float* re[4];
    const float* im[4];
    float weights[4];
    std::ptrdiff_t step;  // +1 forwards, -1 backwards (mirrored)
    float sign;           // -1 for a mirrored image's imaginary part
};

ImageRows rows_of(const ModelImage& image) noexcept {
    ImageRows rows;
    for (std::size_t j = 0; j < 4; ++j) {
        rows.re[j] = image.re[j];
        rows.im[j] = image.im[j];
        rows.weights[j] = static_cast<float>(image.weights[j]);
    }
    rows.step = image.mirrored ? -1 : 1;
    rows.sign = image.mirrored ? -1.0f : 1.0f;
    return rows;
}

// The image's value at bin t: the weighted sums in tap order, the imaginary
// one negated for a mirrored image (negation is exact, so this equals summing
// the conjugated entries).
[[gnu::always_inline]] inline void image_value(const ImageRows& rows, std::size_t t, float& re, float& im) noexcept {
    const std::ptrdiff_t at = rows.step * static_cast<std::ptrdiff_t>(t);
    const float* w = rows.weights;
    re = w[0] * rows.re[0][at] + w[1] * rows.re[1][at] + w[2] * rows.re[2][at] + w[3] * rows.re[3][at];
    const float im_sum = w[0] * rows.im[0][at] + w[1] * rows.im[1][at] + w[2] * rows.im[2][at] + w[3] * rows.im[3][at];
    im = rows.sign < 0.0f ? -im_sum : im_sum;
}

// The update at bins first..n-1, one bin at a time: the baseline, and every
// version's tail. Every vector version performs exactly these operations.
[[gnu::always_inline]] inline void add_bins(const ImageRows& negative, const ImageRows& positive, float a, float b,
                                            double* __restrict model_re, double* __restrict model_im,
                                            std::size_t first, std::size_t n) noexcept {
    for (std::size_t t = first; t < n; ++t) {
        float u, wi, v, x;
        image_value(negative, t, u, wi);
        image_value(positive, t, v, x);
        const float add_re = a * (u + v) - b * (wi - x);
        const float add_im = b * (u - v) + a * (wi + x);
        model_re[t] += static_cast<double>(add_re);
        model_im[t] += static_cast<double>(add_im);
    }
}

// ---- baseline (SSE2, as the compiler vectorises it) ----

void add_component_model_sse(double* model_re, double* model_im, const ModelImage& negative,
                             const ModelImage& positive, double a, double b, std::size_t n) noexcept {
    add_bins(rows_of(negative), rows_of(positive), static_cast<float>(a), static_cast<float>(b), model_re, model_im,
             0, n);
}

// ---- AVX2 (eight bins per vector) ----

// Eight entries of a row from bin t on, forwards or (mirrored) backwards.
template <bool Mirrored>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline __m256 load8(const float* row, std::size_t t) noexcept {
    if constexpr (Mirrored) {
        const __m256 v = _mm256_loadu_ps(row - static_cast<std::ptrdiff_t>(t) - 7);
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    } else {
        return _mm256_loadu_ps(row + t);
    }
}

template <bool Mirrored>
[[gnu::target("avx2")]] [[gnu::always_inline]] inline void image8(const ImageRows& rows, const __m256* w, std::size_t t,
                                                                 __m256& re, __m256& im) noexcept {
    __m256 sr = _mm256_mul_ps(w[0], load8<Mirrored>(rows.re[0], t));
    __m256 si = _mm256_mul_ps(w[0], load8<Mirrored>(rows.im[0], t));
    for (std::size_t j = 1; j < 4; ++j) {
        sr = _mm256_add_ps(sr, _mm256_mul_ps(w[j], load8<Mirrored>(rows.re[j], t)));
        si = _mm256_add_ps(si, _mm256_mul_ps(w[j], load8<Mirrored>(rows.im[j], t)));
    }
    re = sr;
    im = Mirrored ? _mm256_xor_ps(si, _mm256_set1_ps(-0.0f)) : si;
}

template <bool NegativeMirrored, bool PositiveMirrored>
[[gnu::target("avx2")]] void add_component_model_avx2_body(double* model_re, double* model_im,
                                                          const ImageRows& negative, const ImageRows& positive,
                                                          float a, float b, std::size_t n) noexcept {
    __m256 wn[4], wp[4];
    for (std::size_t j = 0; j < 4; ++j) {
        wn[j] = _mm256_set1_ps(negative.weights[j]);
        wp[j] = _mm256_set1_ps(positive.weights[j]);
    }
    const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b);
    std::size_t t = 0;
    for (; t + 8 <= n; t += 8) {
        __m256 u, wi, v, x;
        image8<NegativeMirrored>(negative, wn, t, u, wi);
        image8<PositiveMirrored>(positive, wp, t, v, x);
        const __m256 add_re = _mm256_sub_ps(_mm256_mul_ps(va, _mm256_add_ps(u, v)),
                                            _mm256_mul_ps(vb, _mm256_sub_ps(wi, x)));
        const __m256 add_im = _mm256_add_ps(_mm256_mul_ps(vb, _mm256_sub_ps(u, v)),
                                            _mm256_mul_ps(va, _mm256_add_ps(wi, x)));
        _mm256_storeu_pd(model_re + t, _mm256_add_pd(_mm256_loadu_pd(model_re + t),
                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(add_re))));
        _mm256_storeu_pd(model_re + t + 4, _mm256_add_pd(_mm256_loadu_pd(model_re + t + 4),
                                                         _mm256_cvtps_pd(_mm256_extractf128_ps(add_re, 1))));
        _mm256_storeu_pd(model_im + t, _mm256_add_pd(_mm256_loadu_pd(model_im + t),
                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(add_im))));
        _mm256_storeu_pd(model_im + t + 4, _mm256_add_pd(_mm256_loadu_pd(model_im + t + 4),
                                                         _mm256_cvtps_pd(_mm256_extractf128_ps(add_im, 1))));
    }
    add_bins(negative, positive, a, b, model_re, model_im, t, n);
}

[[gnu::target("avx2")]] void add_component_model_avx2(double* model_re, double* model_im, const ModelImage& negative,
                                                      const ModelImage& positive, double a, double b,
                                                      std::size_t n) noexcept {
    const ImageRows neg = rows_of(negative), pos = rows_of(positive);
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    if (negative.mirrored) {
        if (positive.mirrored) add_component_model_avx2_body<true, true>(model_re, model_im, neg, pos, fa, fb, n);
        else add_component_model_avx2_body<true, false>(model_re, model_im, neg, pos, fa, fb, n);
    } else {
        if (positive.mirrored) add_component_model_avx2_body<false, true>(model_re, model_im, neg, pos, fa, fb, n);
        else add_component_model_avx2_body<false, false>(model_re, model_im, neg, pos, fa, fb, n);
    }
}

// ---- AVX-512 (sixteen bins per vector) ----

// GCC 12 reports the undefined pass-through operand inside its own
// _mm512_cvtps_pd / _mm512_extractf64x4_pd as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

[[gnu::target("avx512f")]] inline __m256 upper_half(__m512 v) noexcept {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

template <bool Mirrored>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline __m512 load16(const float* row, std::size_t t) noexcept {
    if constexpr (Mirrored) {
        const __m512 v = _mm512_loadu_ps(row - static_cast<std::ptrdiff_t>(t) - 15);
        return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    } else {
        return _mm512_loadu_ps(row + t);
    }
}

template <bool Mirrored>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline void image16(const ImageRows& rows, const __m512* w,
                                                                     std::size_t t, __m512& re, __m512& im) noexcept {
    __m512 sr = _mm512_mul_ps(w[0], load16<Mirrored>(rows.re[0], t));
    __m512 si = _mm512_mul_ps(w[0], load16<Mirrored>(rows.im[0], t));
    for (std::size_t j = 1; j < 4; ++j) {
        sr = _mm512_add_ps(sr, _mm512_mul_ps(w[j], load16<Mirrored>(rows.re[j], t)));
        si = _mm512_add_ps(si, _mm512_mul_ps(w[j], load16<Mirrored>(rows.im[j], t)));
    }
    re = sr;
    im = Mirrored ? _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(si), _mm512_set1_epi32(INT32_MIN)))
                  : si;
}

template <bool NegativeMirrored, bool PositiveMirrored>
[[gnu::target("avx512f")]] void add_component_model_avx512_body(double* model_re, double* model_im,
                                                               const ImageRows& negative, const ImageRows& positive,
                                                               float a, float b, std::size_t n) noexcept {
    __m512 wn[4], wp[4];
    for (std::size_t j = 0; j < 4; ++j) {
        wn[j] = _mm512_set1_ps(negative.weights[j]);
        wp[j] = _mm512_set1_ps(positive.weights[j]);
    }
    const __m512 va = _mm512_set1_ps(a), vb = _mm512_set1_ps(b);
    std::size_t t = 0;
    for (; t + 16 <= n; t += 16) {
        __m512 u, wi, v, x;
        image16<NegativeMirrored>(negative, wn, t, u, wi);
        image16<PositiveMirrored>(positive, wp, t, v, x);
        const __m512 add_re = _mm512_sub_ps(_mm512_mul_ps(va, _mm512_add_ps(u, v)),
                                            _mm512_mul_ps(vb, _mm512_sub_ps(wi, x)));
        const __m512 add_im = _mm512_add_ps(_mm512_mul_ps(vb, _mm512_sub_ps(u, v)),
                                            _mm512_mul_ps(va, _mm512_add_ps(wi, x)));
        _mm512_storeu_pd(model_re + t, _mm512_add_pd(_mm512_loadu_pd(model_re + t),
                                                     _mm512_cvtps_pd(_mm512_castps512_ps256(add_re))));
        _mm512_storeu_pd(model_re + t + 8, _mm512_add_pd(_mm512_loadu_pd(model_re + t + 8),
                                                         _mm512_cvtps_pd(upper_half(add_re))));
        _mm512_storeu_pd(model_im + t, _mm512_add_pd(_mm512_loadu_pd(model_im + t),
                                                     _mm512_cvtps_pd(_mm512_castps512_ps256(add_im))));
        _mm512_storeu_pd(model_im + t + 8, _mm512_add_pd(_mm512_loadu_pd(model_im + t + 8),
                                                         _mm512_cvtps_pd(upper_half(add_im))));
    }
    add_bins(negative, positive, a, b, model_re, model_im, t, n);
}

[[gnu::target("avx512f")]] void add_component_model_avx512(double* model_re, double* model_im,
                                                          const ModelImage& negative, const ModelImage& positive,
                                                          double a, double b, std::size_t n) noexcept {
    const ImageRows neg = rows_of(negative), pos = rows_of(positive);
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    if (negative.mirrored) {
        if (positive.mirrored) add_component_model_avx512_body<true, true>(model_re, model_im, neg, pos, fa, fb, n);
        else add_component_model_avx512_body<true, false>(model_re, model_im, neg, pos, fa, fb, n);
    } else {
        if (positive.mirrored) add_component_model_avx512_body<false, true>(model_re, model_im, neg, pos, fa, fb, n);
        else add_component_model_avx512_body<false, false>(model_re, model_im, neg, pos, fa, fb, n);
    }
}

#pragma GCC diagnostic pop

constexpr ModelKernels k_baseline{"sse2", add_component_model_sse};
constexpr ModelKernels k_avx2{"avx2", add_component_model_avx2};
constexpr ModelKernels k_avx512{"avx512", add_component_model_avx512};

// Decided once when the library is loaded, so no call on the audio thread
// ever initialises anything.
const platform::KernelChoice<ModelKernels> g_choice = platform::choose_kernels(k_baseline, k_avx2, k_avx512);

}  // namespace

std::span<const ModelKernels> available_model_kernels() noexcept { return g_choice.available(); }

const ModelKernels& best_model_kernels() noexcept { return g_choice.best(); }

}  // namespace experimental_live::components
