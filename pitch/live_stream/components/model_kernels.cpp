#include "pitch/live_stream/components/model_kernels.hpp"
#include "pitch/live_stream/components/kernel_choice.hpp"

#include <immintrin.h>

#include <array>

namespace experimental_live::components {
namespace {

// The sixteen table rows one component reads, and its weights and amplitude
// rounded to single precision.
struct ComponentRows {
    const float* re[8];  // negative image taps 0..3, then positive image taps 0..3
    const float* im[8];
    float weights[8];
    float a, b;
};

ComponentRows rows_of(const float* table_re, const float* table_im,
                      const std::size_t* negative_offsets, const double* negative_weights,
                      const std::size_t* positive_offsets, const double* positive_weights, double a,
                      double b) noexcept {
    ComponentRows rows;
    for (std::size_t j = 0; j < 4; ++j) {
        rows.re[j] = table_re + negative_offsets[j];
        rows.im[j] = table_im + negative_offsets[j];
        rows.weights[j] = static_cast<float>(negative_weights[j]);
        rows.re[4 + j] = table_re + positive_offsets[j];
        rows.im[4 + j] = table_im + positive_offsets[j];
        rows.weights[4 + j] = static_cast<float>(positive_weights[j]);
    }
    rows.a = static_cast<float>(a);
    rows.b = static_cast<float>(b);
    return rows;
}

// The update at bins first..n-1, one bin at a time: the baseline, and every
// version's tail. Every vector version performs exactly these operations.
[[gnu::always_inline]] inline void add_bins(const ComponentRows& rows, double* __restrict model_re,
                                            double* __restrict model_im, std::size_t first,
                                            std::size_t n) noexcept {
    const float* const* r = rows.re;
    const float* const* i = rows.im;
    const float* w = rows.weights;
    const float a = rows.a, b = rows.b;
    for (std::size_t k = first; k < n; ++k) {
        const float u = w[0] * r[0][k] + w[1] * r[1][k] + w[2] * r[2][k] + w[3] * r[3][k];
        const float wi = w[0] * i[0][k] + w[1] * i[1][k] + w[2] * i[2][k] + w[3] * i[3][k];
        const float v = w[4] * r[4][k] + w[5] * r[5][k] + w[6] * r[6][k] + w[7] * r[7][k];
        const float x = w[4] * i[4][k] + w[5] * i[5][k] + w[6] * i[6][k] + w[7] * i[7][k];
        const float add_re = a * (u + v) - b * (wi - x);
        const float add_im = b * (u - v) + a * (wi + x);
        model_re[k] += static_cast<double>(add_re);
        model_im[k] += static_cast<double>(add_im);
    }
}

// ---- baseline (SSE2, as the compiler vectorises it) ----

void add_component_model_sse(double* model_re, double* model_im, const float* table_re,
                             const float* table_im, const std::size_t* negative_offsets,
                             const double* negative_weights, const std::size_t* positive_offsets,
                             const double* positive_weights, double a, double b,
                             std::size_t n) noexcept {
    const ComponentRows rows = rows_of(table_re, table_im, negative_offsets, negative_weights,
                                       positive_offsets, positive_weights, a, b);
    add_bins(rows, model_re, model_im, 0, n);
}

// ---- AVX2 (eight bins per vector) ----

[[gnu::target("avx2")]] void add_component_model_avx2(
    double* model_re, double* model_im, const float* table_re, const float* table_im,
    const std::size_t* negative_offsets, const double* negative_weights,
    const std::size_t* positive_offsets, const double* positive_weights, double a, double b,
    std::size_t n) noexcept {
    const ComponentRows rows = rows_of(table_re, table_im, negative_offsets, negative_weights,
                                       positive_offsets, positive_weights, a, b);
    __m256 w[8];
    for (std::size_t j = 0; j < 8; ++j) w[j] = _mm256_set1_ps(rows.weights[j]);
    const __m256 va = _mm256_set1_ps(rows.a), vb = _mm256_set1_ps(rows.b);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256 sums[4];  // U, Wi, V, X
        for (std::size_t h = 0; h < 2; ++h) {
            const float* const* r = rows.re + 4 * h;
            const float* const* i = rows.im + 4 * h;
            const __m256* c = w + 4 * h;
            __m256 sr = _mm256_mul_ps(c[0], _mm256_loadu_ps(r[0] + k));
            __m256 si = _mm256_mul_ps(c[0], _mm256_loadu_ps(i[0] + k));
            for (std::size_t j = 1; j < 4; ++j) {
                sr = _mm256_add_ps(sr, _mm256_mul_ps(c[j], _mm256_loadu_ps(r[j] + k)));
                si = _mm256_add_ps(si, _mm256_mul_ps(c[j], _mm256_loadu_ps(i[j] + k)));
            }
            sums[2 * h] = sr;
            sums[2 * h + 1] = si;
        }
        const __m256 u = sums[0], wi = sums[1], v = sums[2], x = sums[3];
        const __m256 add_re = _mm256_sub_ps(_mm256_mul_ps(va, _mm256_add_ps(u, v)),
                                            _mm256_mul_ps(vb, _mm256_sub_ps(wi, x)));
        const __m256 add_im = _mm256_add_ps(_mm256_mul_ps(vb, _mm256_sub_ps(u, v)),
                                            _mm256_mul_ps(va, _mm256_add_ps(wi, x)));
        _mm256_storeu_pd(model_re + k, _mm256_add_pd(_mm256_loadu_pd(model_re + k),
                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(add_re))));
        _mm256_storeu_pd(model_re + k + 4, _mm256_add_pd(_mm256_loadu_pd(model_re + k + 4),
                                                         _mm256_cvtps_pd(_mm256_extractf128_ps(add_re, 1))));
        _mm256_storeu_pd(model_im + k, _mm256_add_pd(_mm256_loadu_pd(model_im + k),
                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(add_im))));
        _mm256_storeu_pd(model_im + k + 4, _mm256_add_pd(_mm256_loadu_pd(model_im + k + 4),
                                                         _mm256_cvtps_pd(_mm256_extractf128_ps(add_im, 1))));
    }
    add_bins(rows, model_re, model_im, k, n);
}

// ---- AVX-512 (sixteen bins per vector) ----

// GCC 12 reports the undefined pass-through operand inside its own
// _mm512_cvtps_pd / _mm512_extractf64x4_pd as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

[[gnu::target("avx512f")]] inline __m256 upper_half(__m512 v) noexcept {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

[[gnu::target("avx512f")]] void add_component_model_avx512(
    double* model_re, double* model_im, const float* table_re, const float* table_im,
    const std::size_t* negative_offsets, const double* negative_weights,
    const std::size_t* positive_offsets, const double* positive_weights, double a, double b,
    std::size_t n) noexcept {
    const ComponentRows rows = rows_of(table_re, table_im, negative_offsets, negative_weights,
                                       positive_offsets, positive_weights, a, b);
    __m512 w[8];
    for (std::size_t j = 0; j < 8; ++j) w[j] = _mm512_set1_ps(rows.weights[j]);
    const __m512 va = _mm512_set1_ps(rows.a), vb = _mm512_set1_ps(rows.b);
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m512 sums[4];  // U, Wi, V, X
        for (std::size_t h = 0; h < 2; ++h) {
            const float* const* r = rows.re + 4 * h;
            const float* const* i = rows.im + 4 * h;
            const __m512* c = w + 4 * h;
            __m512 sr = _mm512_mul_ps(c[0], _mm512_loadu_ps(r[0] + k));
            __m512 si = _mm512_mul_ps(c[0], _mm512_loadu_ps(i[0] + k));
            for (std::size_t j = 1; j < 4; ++j) {
                sr = _mm512_add_ps(sr, _mm512_mul_ps(c[j], _mm512_loadu_ps(r[j] + k)));
                si = _mm512_add_ps(si, _mm512_mul_ps(c[j], _mm512_loadu_ps(i[j] + k)));
            }
            sums[2 * h] = sr;
            sums[2 * h + 1] = si;
        }
        const __m512 u = sums[0], wi = sums[1], v = sums[2], x = sums[3];
        const __m512 add_re = _mm512_sub_ps(_mm512_mul_ps(va, _mm512_add_ps(u, v)),
                                            _mm512_mul_ps(vb, _mm512_sub_ps(wi, x)));
        const __m512 add_im = _mm512_add_ps(_mm512_mul_ps(vb, _mm512_sub_ps(u, v)),
                                            _mm512_mul_ps(va, _mm512_add_ps(wi, x)));
        _mm512_storeu_pd(model_re + k, _mm512_add_pd(_mm512_loadu_pd(model_re + k),
                                                     _mm512_cvtps_pd(_mm512_castps512_ps256(add_re))));
        _mm512_storeu_pd(model_re + k + 8, _mm512_add_pd(_mm512_loadu_pd(model_re + k + 8),
                                                         _mm512_cvtps_pd(upper_half(add_re))));
        _mm512_storeu_pd(model_im + k, _mm512_add_pd(_mm512_loadu_pd(model_im + k),
                                                     _mm512_cvtps_pd(_mm512_castps512_ps256(add_im))));
        _mm512_storeu_pd(model_im + k + 8, _mm512_add_pd(_mm512_loadu_pd(model_im + k + 8),
                                                         _mm512_cvtps_pd(upper_half(add_im))));
    }
    add_bins(rows, model_re, model_im, k, n);
}

#pragma GCC diagnostic pop

constexpr ModelKernels k_baseline{"sse2", add_component_model_sse};
constexpr ModelKernels k_avx2{"avx2", add_component_model_avx2};
constexpr ModelKernels k_avx512{"avx512", add_component_model_avx512};

// Decided once when the library is loaded, so no call on the audio thread
// ever initialises anything.
const KernelChoice<ModelKernels> g_choice = choose_kernels(k_baseline, k_avx2, k_avx512);

}  // namespace

std::span<const ModelKernels> available_model_kernels() noexcept { return g_choice.available(); }

const ModelKernels& best_model_kernels() noexcept { return g_choice.best(); }

}  // namespace experimental_live::components
