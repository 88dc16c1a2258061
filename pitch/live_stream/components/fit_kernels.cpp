#include "pitch/live_stream/components/fit_kernels.hpp"

#include <immintrin.h>

#include <array>
#include <cmath>

#include "platform/cpu_dispatch.hpp"

namespace experimental_live::components {
namespace {

[[gnu::always_inline]] inline void component_columns_body(
    const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
    double* __restrict ar, double* __restrict ai, double* __restrict br, double* __restrict bi,
    double* __restrict fr, double* __restrict fi, double* __restrict model_re,
    double* __restrict model_im) noexcept {
    const double* __restrict nr0 = taps.table_re + taps.negative_offsets[0] + first_bin;
    const double* __restrict nr1 = taps.table_re + taps.negative_offsets[1] + first_bin;
    const double* __restrict nr2 = taps.table_re + taps.negative_offsets[2] + first_bin;
    const double* __restrict nr3 = taps.table_re + taps.negative_offsets[3] + first_bin;
    const double* __restrict ni0 = taps.table_im + taps.negative_offsets[0] + first_bin;
    const double* __restrict ni1 = taps.table_im + taps.negative_offsets[1] + first_bin;
    const double* __restrict ni2 = taps.table_im + taps.negative_offsets[2] + first_bin;
    const double* __restrict ni3 = taps.table_im + taps.negative_offsets[3] + first_bin;
    const double* __restrict pr0 = taps.table_re + taps.positive_offsets[0] + first_bin;
    const double* __restrict pr1 = taps.table_re + taps.positive_offsets[1] + first_bin;
    const double* __restrict pr2 = taps.table_re + taps.positive_offsets[2] + first_bin;
    const double* __restrict pr3 = taps.table_re + taps.positive_offsets[3] + first_bin;
    const double* __restrict pi0 = taps.table_im + taps.positive_offsets[0] + first_bin;
    const double* __restrict pi1 = taps.table_im + taps.positive_offsets[1] + first_bin;
    const double* __restrict pi2 = taps.table_im + taps.positive_offsets[2] + first_bin;
    const double* __restrict pi3 = taps.table_im + taps.positive_offsets[3] + first_bin;
    const double nc0 = taps.negative_values[0], nc1 = taps.negative_values[1],
                 nc2 = taps.negative_values[2], nc3 = taps.negative_values[3];
    const double ns0 = taps.negative_slopes[0], ns1 = taps.negative_slopes[1],
                 ns2 = taps.negative_slopes[2], ns3 = taps.negative_slopes[3];
    const double pc0 = taps.positive_values[0], pc1 = taps.positive_values[1],
                 pc2 = taps.positive_values[2], pc3 = taps.positive_values[3];
    const double ps0 = taps.positive_slopes[0], ps1 = taps.positive_slopes[1],
                 ps2 = taps.positive_slopes[2], ps3 = taps.positive_slopes[3];
    for (std::size_t t = 0; t < n; ++t) {
        const double gvr = nc0 * nr0[t] + nc1 * nr1[t] + nc2 * nr2[t] + nc3 * nr3[t];
        const double gvi = nc0 * ni0[t] + nc1 * ni1[t] + nc2 * ni2[t] + nc3 * ni3[t];
        const double gsr = ns0 * nr0[t] + ns1 * nr1[t] + ns2 * nr2[t] + ns3 * nr3[t];
        const double gsi = ns0 * ni0[t] + ns1 * ni1[t] + ns2 * ni2[t] + ns3 * ni3[t];
        const double hvr = pc0 * pr0[t] + pc1 * pr1[t] + pc2 * pr2[t] + pc3 * pr3[t];
        const double hvi = pc0 * pi0[t] + pc1 * pi1[t] + pc2 * pi2[t] + pc3 * pi3[t];
        const double hsr = ps0 * pr0[t] + ps1 * pr1[t] + ps2 * pr2[t] + ps3 * pr3[t];
        const double hsi = ps0 * pi0[t] + ps1 * pi1[t] + ps2 * pi2[t] + ps3 * pi3[t];
        const double c0r = gvr + hvr, c0i = gvi + hvi;
        const double c1r = -(gvi - hvi), c1i = gvr - hvr;
        ar[t] = c0r;
        ai[t] = c0i;
        br[t] = c1r;
        bi[t] = c1i;
        fr[t] = (a * hsr + b * hsi) - (a * gsr - b * gsi);
        fi[t] = (a * hsi - b * hsr) - (a * gsi + b * gsr);
        model_re[t] += a * c0r + b * c1r;
        model_im[t] += a * c0i + b * c1i;
    }
}

// The value sums of both images at a run of bins, in the tap order of
// component_columns_body, so that everything derived from them below is bit
// for bit what component_columns_body derives.
struct ImageRows {
    const double* nr[4];
    const double* ni[4];
    const double* pr[4];
    const double* pi[4];
};

[[gnu::always_inline]] inline ImageRows image_rows(const ColumnTaps& taps, std::size_t first_bin) noexcept {
    ImageRows rows;
    for (int j = 0; j < 4; ++j) {
        rows.nr[j] = taps.table_re + taps.negative_offsets[j] + first_bin;
        rows.ni[j] = taps.table_im + taps.negative_offsets[j] + first_bin;
        rows.pr[j] = taps.table_re + taps.positive_offsets[j] + first_bin;
        rows.pi[j] = taps.table_im + taps.positive_offsets[j] + first_bin;
    }
    return rows;
}

// The amplitude columns alone: the first four stores of component_columns_body.
[[gnu::always_inline]] inline void component_amplitude_columns_body(
    const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double* __restrict ar,
    double* __restrict ai, double* __restrict br, double* __restrict bi) noexcept {
    const ImageRows rows = image_rows(taps, first_bin);
    const double* __restrict nr0 = rows.nr[0];
    const double* __restrict nr1 = rows.nr[1];
    const double* __restrict nr2 = rows.nr[2];
    const double* __restrict nr3 = rows.nr[3];
    const double* __restrict ni0 = rows.ni[0];
    const double* __restrict ni1 = rows.ni[1];
    const double* __restrict ni2 = rows.ni[2];
    const double* __restrict ni3 = rows.ni[3];
    const double* __restrict pr0 = rows.pr[0];
    const double* __restrict pr1 = rows.pr[1];
    const double* __restrict pr2 = rows.pr[2];
    const double* __restrict pr3 = rows.pr[3];
    const double* __restrict pi0 = rows.pi[0];
    const double* __restrict pi1 = rows.pi[1];
    const double* __restrict pi2 = rows.pi[2];
    const double* __restrict pi3 = rows.pi[3];
    const double nc0 = taps.negative_values[0], nc1 = taps.negative_values[1],
                 nc2 = taps.negative_values[2], nc3 = taps.negative_values[3];
    const double pc0 = taps.positive_values[0], pc1 = taps.positive_values[1],
                 pc2 = taps.positive_values[2], pc3 = taps.positive_values[3];
    for (std::size_t t = 0; t < n; ++t) {
        const double gvr = nc0 * nr0[t] + nc1 * nr1[t] + nc2 * nr2[t] + nc3 * nr3[t];
        const double gvi = nc0 * ni0[t] + nc1 * ni1[t] + nc2 * ni2[t] + nc3 * ni3[t];
        const double hvr = pc0 * pr0[t] + pc1 * pr1[t] + pc2 * pr2[t] + pc3 * pr3[t];
        const double hvi = pc0 * pi0[t] + pc1 * pi1[t] + pc2 * pi2[t] + pc3 * pi3[t];
        ar[t] = gvr + hvr;
        ai[t] = gvi + hvi;
        br[t] = -(gvi - hvi);
        bi[t] = gvr - hvr;
    }
}

// The frequency column and the model share of component_columns_body, its
// amplitude columns (c0, c1 there) being read back instead of recomputed.
[[gnu::always_inline]] inline void component_frequency_column_body(
    const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
    const double* __restrict ar, const double* __restrict ai, const double* __restrict br,
    const double* __restrict bi, double* __restrict fr, double* __restrict fi,
    double* __restrict model_re, double* __restrict model_im) noexcept {
    const ImageRows rows = image_rows(taps, first_bin);
    const double* __restrict nr0 = rows.nr[0];
    const double* __restrict nr1 = rows.nr[1];
    const double* __restrict nr2 = rows.nr[2];
    const double* __restrict nr3 = rows.nr[3];
    const double* __restrict ni0 = rows.ni[0];
    const double* __restrict ni1 = rows.ni[1];
    const double* __restrict ni2 = rows.ni[2];
    const double* __restrict ni3 = rows.ni[3];
    const double* __restrict pr0 = rows.pr[0];
    const double* __restrict pr1 = rows.pr[1];
    const double* __restrict pr2 = rows.pr[2];
    const double* __restrict pr3 = rows.pr[3];
    const double* __restrict pi0 = rows.pi[0];
    const double* __restrict pi1 = rows.pi[1];
    const double* __restrict pi2 = rows.pi[2];
    const double* __restrict pi3 = rows.pi[3];
    const double ns0 = taps.negative_slopes[0], ns1 = taps.negative_slopes[1],
                 ns2 = taps.negative_slopes[2], ns3 = taps.negative_slopes[3];
    const double ps0 = taps.positive_slopes[0], ps1 = taps.positive_slopes[1],
                 ps2 = taps.positive_slopes[2], ps3 = taps.positive_slopes[3];
    for (std::size_t t = 0; t < n; ++t) {
        const double gsr = ns0 * nr0[t] + ns1 * nr1[t] + ns2 * nr2[t] + ns3 * nr3[t];
        const double gsi = ns0 * ni0[t] + ns1 * ni1[t] + ns2 * ni2[t] + ns3 * ni3[t];
        const double hsr = ps0 * pr0[t] + ps1 * pr1[t] + ps2 * pr2[t] + ps3 * pr3[t];
        const double hsi = ps0 * pi0[t] + ps1 * pi1[t] + ps2 * pi2[t] + ps3 * pi3[t];
        fr[t] = (a * hsr + b * hsi) - (a * gsr - b * gsi);
        fi[t] = (a * hsi - b * hsr) - (a * gsi + b * gsr);
        model_re[t] += a * ar[t] + b * br[t];
        model_im[t] += a * ai[t] + b * bi[t];
    }
}

// The model share of component_columns_body alone.
[[gnu::always_inline]] inline void component_model_body(const ColumnTaps& taps, std::size_t first_bin,
                                                        std::size_t n, double a, double b,
                                                        double* __restrict model_re,
                                                        double* __restrict model_im) noexcept {
    const ImageRows rows = image_rows(taps, first_bin);
    const double* __restrict nr0 = rows.nr[0];
    const double* __restrict nr1 = rows.nr[1];
    const double* __restrict nr2 = rows.nr[2];
    const double* __restrict nr3 = rows.nr[3];
    const double* __restrict ni0 = rows.ni[0];
    const double* __restrict ni1 = rows.ni[1];
    const double* __restrict ni2 = rows.ni[2];
    const double* __restrict ni3 = rows.ni[3];
    const double* __restrict pr0 = rows.pr[0];
    const double* __restrict pr1 = rows.pr[1];
    const double* __restrict pr2 = rows.pr[2];
    const double* __restrict pr3 = rows.pr[3];
    const double* __restrict pi0 = rows.pi[0];
    const double* __restrict pi1 = rows.pi[1];
    const double* __restrict pi2 = rows.pi[2];
    const double* __restrict pi3 = rows.pi[3];
    const double nc0 = taps.negative_values[0], nc1 = taps.negative_values[1],
                 nc2 = taps.negative_values[2], nc3 = taps.negative_values[3];
    const double pc0 = taps.positive_values[0], pc1 = taps.positive_values[1],
                 pc2 = taps.positive_values[2], pc3 = taps.positive_values[3];
    for (std::size_t t = 0; t < n; ++t) {
        const double gvr = nc0 * nr0[t] + nc1 * nr1[t] + nc2 * nr2[t] + nc3 * nr3[t];
        const double gvi = nc0 * ni0[t] + nc1 * ni1[t] + nc2 * ni2[t] + nc3 * ni3[t];
        const double hvr = pc0 * pr0[t] + pc1 * pr1[t] + pc2 * pr2[t] + pc3 * pr3[t];
        const double hvi = pc0 * pi0[t] + pc1 * pi1[t] + pc2 * pi2[t] + pc3 * pi3[t];
        const double c0r = gvr + hvr, c0i = gvi + hvi;
        const double c1r = -(gvi - hvi), c1i = gvr - hvr;
        model_re[t] += a * c0r + b * c1r;
        model_im[t] += a * c0i + b * c1i;
    }
}

[[gnu::always_inline]] inline void divide_body(double* __restrict x_re, double* __restrict x_im,
                                               double rho, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        x_re[i] = x_re[i] / rho;
        x_im[i] = x_im[i] / rho;
    }
}

// Multi-column forms built from a single-column kernel, one column after the
// other: identical to calling it per column by construction.
template <double (*Dot)(const double*, const double*, const double*, const double*, std::size_t) noexcept>
void squared_norms_each(const double* const* x_re, const double* const* x_im, std::size_t count, double* norms,
                        std::size_t n) noexcept {
    for (std::size_t j = 0; j < count; ++j) norms[j] = Dot(x_re[j], x_im[j], x_re[j], x_im[j], n);
}

template <double (*Dot)(const double*, const double*, const double*, const double*, std::size_t) noexcept>
void dot_columns_each(const double* q_re, const double* q_im, double* const* x_re, double* const* x_im,
                      std::size_t count, double* dots, std::size_t n) noexcept {
    for (std::size_t j = 0; j < count; ++j) dots[j] = Dot(q_re, q_im, x_re[j], x_im[j], n);
}

template <double (*Update)(double*, double*, const double*, const double*, double, const double*,
                           const double*, std::size_t) noexcept>
void subtract_and_dot_columns_each(double* const* x_re, double* const* x_im, std::size_t count,
                                   const double* q_re, const double* q_im, const double* coefficients,
                                   const double* next_re, const double* next_im, double* dots,
                                   std::size_t n) noexcept {
    for (std::size_t j = 0; j < count; ++j)
        dots[j] = Update(x_re[j], x_im[j], q_re, q_im, coefficients[j], next_re, next_im, n);
}

template <void (*DotColumns)(const double*, const double*, double* const*, double* const*, std::size_t, double*,
                             std::size_t) noexcept,
          void (*UpdateColumns)(double* const*, double* const*, std::size_t, const double*, const double*,
                                const double*, const double*, const double*, double*, std::size_t) noexcept>
void sweep_columns_each(double* const* x_re, double* const* x_im, std::size_t count, const double* const* q_re,
                        const double* const* q_im, std::size_t sources, double* coefficients, double* pending,
                        std::size_t n) noexcept {
    DotColumns(q_re[0], q_im[0], x_re, x_im, count, pending, n);
    for (std::size_t t = 0; t + 1 < sources; ++t) {
        double* recorded = coefficients + t * k_max_block_columns;
        for (std::size_t j = 0; j < count; ++j) recorded[j] = pending[j];
        UpdateColumns(x_re, x_im, count, q_re[t], q_im[t], recorded, q_re[t + 1], q_im[t + 1], pending, n);
    }
}

// ---- baseline (SSE2, two lanes) ----

double dot_sse(const double* a_re, const double* a_im, const double* b_re, const double* b_im,
               std::size_t n) noexcept {
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(),
            s3 = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a_re + i), _mm_loadu_pd(b_re + i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a_im + i), _mm_loadu_pd(b_im + i)));
        s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(a_re + i + 2), _mm_loadu_pd(b_re + i + 2)));
        s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(a_im + i + 2), _mm_loadu_pd(b_im + i + 2)));
    }
    const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, s);
    double sum = lanes[0] + lanes[1];
    for (; i < n; ++i) sum += a_re[i] * b_re[i] + a_im[i] * b_im[i];
    return sum;
}

double subtract_and_dot_sse(double* x_re, double* x_im, const double* q_re, const double* q_im,
                            double coefficient, const double* next_re, const double* next_im,
                            std::size_t n) noexcept {
    const __m128d c = _mm_set1_pd(coefficient);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d xr = _mm_sub_pd(_mm_loadu_pd(x_re + i), _mm_mul_pd(c, _mm_loadu_pd(q_re + i)));
        const __m128d xi = _mm_sub_pd(_mm_loadu_pd(x_im + i), _mm_mul_pd(c, _mm_loadu_pd(q_im + i)));
        _mm_storeu_pd(x_re + i, xr);
        _mm_storeu_pd(x_im + i, xi);
        s0 = _mm_add_pd(s0, _mm_mul_pd(xr, _mm_loadu_pd(next_re + i)));
        s1 = _mm_add_pd(s1, _mm_mul_pd(xi, _mm_loadu_pd(next_im + i)));
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, _mm_add_pd(s0, s1));
    double sum = lanes[0] + lanes[1];
    for (; i < n; ++i) {
        x_re[i] = x_re[i] - coefficient * q_re[i];
        x_im[i] = x_im[i] - coefficient * q_im[i];
        sum += x_re[i] * next_re[i] + x_im[i] * next_im[i];
    }
    return sum;
}


void component_columns_sse(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                              double a, double b, double* ar, double* ai, double* br, double* bi,
                              double* fr, double* fi, double* model_re, double* model_im) noexcept {
    component_columns_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

void component_amplitude_columns_sse(const ColumnTaps& taps, std::size_t first_bin,
                                        std::size_t n, double* ar, double* ai, double* br,
                                        double* bi) noexcept {
    component_amplitude_columns_body(taps, first_bin, n, ar, ai, br, bi);
}

void component_frequency_column_sse(const ColumnTaps& taps, std::size_t first_bin,
                                       std::size_t n, double a, double b, const double* ar,
                                       const double* ai, const double* br, const double* bi,
                                       double* fr, double* fi, double* model_re,
                                       double* model_im) noexcept {
    component_frequency_column_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

void component_model_sse(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                            double a, double b, double* model_re, double* model_im) noexcept {
    component_model_body(taps, first_bin, n, a, b, model_re, model_im);
}

double divide_and_dot_sse(double* x_re, double* x_im, double rho, const double* r_re,
                                  const double* r_im, std::size_t n) noexcept {
    divide_body(x_re, x_im, rho, n);
    return dot_sse(x_re, x_im, r_re, r_im, n);
}

// ---- AVX2 (four lanes) ----

[[gnu::target("avx2,fma")]] double dot_avx2(const double* a_re, const double* a_im,
                                         const double* b_re, const double* b_im,
                                         std::size_t n) noexcept {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
            s3 = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a_re + i), _mm256_loadu_pd(b_re + i), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a_im + i), _mm256_loadu_pd(b_im + i), s1);
        s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a_re + i + 4), _mm256_loadu_pd(b_re + i + 4), s2);
        s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a_im + i + 4), _mm256_loadu_pd(b_im + i + 4), s3);
    }
    for (; i + 4 <= n; i += 4) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a_re + i), _mm256_loadu_pd(b_re + i), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a_im + i), _mm256_loadu_pd(b_im + i), s1);
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, h);
    double sum = lanes[0] + lanes[1];
    for (; i < n; ++i) sum = std::fma(a_im[i], b_im[i], std::fma(a_re[i], b_re[i], sum));
    return sum;
}

[[gnu::target("avx2,fma")]] double subtract_and_dot_avx2(double* x_re, double* x_im,
                                                      const double* q_re, const double* q_im,
                                                      double coefficient, const double* next_re,
                                                      const double* next_im,
                                                      std::size_t n) noexcept {
    const __m256d c = _mm256_set1_pd(coefficient);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
            s3 = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d xr0 =
            _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_re + i), _mm256_loadu_pd(x_re + i));
        const __m256d xi0 =
            _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_im + i), _mm256_loadu_pd(x_im + i));
        const __m256d xr1 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_re + i + 4), _mm256_loadu_pd(x_re + i + 4));
        const __m256d xi1 = _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_im + i + 4), _mm256_loadu_pd(x_im + i + 4));
        _mm256_storeu_pd(x_re + i, xr0);
        _mm256_storeu_pd(x_im + i, xi0);
        _mm256_storeu_pd(x_re + i + 4, xr1);
        _mm256_storeu_pd(x_im + i + 4, xi1);
        s0 = _mm256_fmadd_pd(xr0, _mm256_loadu_pd(next_re + i), s0);
        s1 = _mm256_fmadd_pd(xi0, _mm256_loadu_pd(next_im + i), s1);
        s2 = _mm256_fmadd_pd(xr1, _mm256_loadu_pd(next_re + i + 4), s2);
        s3 = _mm256_fmadd_pd(xi1, _mm256_loadu_pd(next_im + i + 4), s3);
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d xr =
            _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_re + i), _mm256_loadu_pd(x_re + i));
        const __m256d xi =
            _mm256_fnmadd_pd(c, _mm256_loadu_pd(q_im + i), _mm256_loadu_pd(x_im + i));
        _mm256_storeu_pd(x_re + i, xr);
        _mm256_storeu_pd(x_im + i, xi);
        s0 = _mm256_fmadd_pd(xr, _mm256_loadu_pd(next_re + i), s0);
        s1 = _mm256_fmadd_pd(xi, _mm256_loadu_pd(next_im + i), s1);
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, h);
    double sum = lanes[0] + lanes[1];
    for (; i < n; ++i) {
        x_re[i] = std::fma(-coefficient, q_re[i], x_re[i]);
        x_im[i] = std::fma(-coefficient, q_im[i], x_im[i]);
        sum = std::fma(x_im[i], next_im[i], std::fma(x_re[i], next_re[i], sum));
    }
    return sum;
}

[[gnu::target("avx2,fma")]] inline double sum_lanes_avx2(__m256d s) noexcept {
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, h);
    return lanes[0] + lanes[1];
}

// Several columns against one source with the accumulators and order of
// operations of dot_avx2 / subtract_and_dot_avx2 for each column. Sixteen
// vector registers hold the accumulators of two columns at a time.
template <std::size_t C>
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void dot_columns_avx2_body(
    const double* q_re, const double* q_im, double* const* x_re, double* const* x_im, double* dots,
    std::size_t n) noexcept {
    __m256d s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) s0[j] = s1[j] = s2[j] = s3[j] = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d qr0 = _mm256_loadu_pd(q_re + i), qi0 = _mm256_loadu_pd(q_im + i);
        const __m256d qr1 = _mm256_loadu_pd(q_re + i + 4), qi1 = _mm256_loadu_pd(q_im + i + 4);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = _mm256_fmadd_pd(qr0, _mm256_loadu_pd(x_re[j] + i), s0[j]);
            s1[j] = _mm256_fmadd_pd(qi0, _mm256_loadu_pd(x_im[j] + i), s1[j]);
            s2[j] = _mm256_fmadd_pd(qr1, _mm256_loadu_pd(x_re[j] + i + 4), s2[j]);
            s3[j] = _mm256_fmadd_pd(qi1, _mm256_loadu_pd(x_im[j] + i + 4), s3[j]);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d qr = _mm256_loadu_pd(q_re + i), qi = _mm256_loadu_pd(q_im + i);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = _mm256_fmadd_pd(qr, _mm256_loadu_pd(x_re[j] + i), s0[j]);
            s1[j] = _mm256_fmadd_pd(qi, _mm256_loadu_pd(x_im[j] + i), s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sum_lanes_avx2(_mm256_add_pd(_mm256_add_pd(s0[j], s1[j]), _mm256_add_pd(s2[j], s3[j])));
        for (std::size_t t = i; t < n; ++t) sum = std::fma(q_im[t], x_im[j][t], std::fma(q_re[t], x_re[j][t], sum));
        dots[j] = sum;
    }
}

[[gnu::target("avx2,fma")]] void dot_columns_avx2(const double* q_re, const double* q_im,
                                              double* const* x_re, double* const* x_im,
                                              std::size_t count, double* dots,
                                              std::size_t n) noexcept {
    std::size_t j = 0;
    for (; j + 2 <= count; j += 2) dot_columns_avx2_body<2>(q_re, q_im, x_re + j, x_im + j, dots + j, n);
    if (j < count) dots[j] = dot_avx2(q_re, q_im, x_re[j], x_im[j], n);
}

template <std::size_t C>
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void subtract_and_dot_columns_avx2_body(
    double* const* x_re, double* const* x_im, const double* q_re, const double* q_im,
    const double* coefficients, const double* next_re, const double* next_im, double* dots,
    std::size_t n) noexcept {
    __m256d c[C], s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) {
        c[j] = _mm256_set1_pd(coefficients[j]);
        s0[j] = s1[j] = s2[j] = s3[j] = _mm256_setzero_pd();
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d qr0 = _mm256_loadu_pd(q_re + i), qi0 = _mm256_loadu_pd(q_im + i);
        const __m256d qr1 = _mm256_loadu_pd(q_re + i + 4), qi1 = _mm256_loadu_pd(q_im + i + 4);
        for (std::size_t j = 0; j < C; ++j) {
            double* xr = x_re[j];
            double* xi = x_im[j];
            const __m256d xr0 = _mm256_fnmadd_pd(c[j], qr0, _mm256_loadu_pd(xr + i));
            const __m256d xi0 = _mm256_fnmadd_pd(c[j], qi0, _mm256_loadu_pd(xi + i));
            const __m256d xr1 = _mm256_fnmadd_pd(c[j], qr1, _mm256_loadu_pd(xr + i + 4));
            const __m256d xi1 = _mm256_fnmadd_pd(c[j], qi1, _mm256_loadu_pd(xi + i + 4));
            _mm256_storeu_pd(xr + i, xr0);
            _mm256_storeu_pd(xi + i, xi0);
            _mm256_storeu_pd(xr + i + 4, xr1);
            _mm256_storeu_pd(xi + i + 4, xi1);
            s0[j] = _mm256_fmadd_pd(xr0, _mm256_loadu_pd(next_re + i), s0[j]);
            s1[j] = _mm256_fmadd_pd(xi0, _mm256_loadu_pd(next_im + i), s1[j]);
            s2[j] = _mm256_fmadd_pd(xr1, _mm256_loadu_pd(next_re + i + 4), s2[j]);
            s3[j] = _mm256_fmadd_pd(xi1, _mm256_loadu_pd(next_im + i + 4), s3[j]);
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d qr = _mm256_loadu_pd(q_re + i), qi = _mm256_loadu_pd(q_im + i);
        const __m256d nr = _mm256_loadu_pd(next_re + i), ni = _mm256_loadu_pd(next_im + i);
        for (std::size_t j = 0; j < C; ++j) {
            const __m256d xr = _mm256_fnmadd_pd(c[j], qr, _mm256_loadu_pd(x_re[j] + i));
            const __m256d xi = _mm256_fnmadd_pd(c[j], qi, _mm256_loadu_pd(x_im[j] + i));
            _mm256_storeu_pd(x_re[j] + i, xr);
            _mm256_storeu_pd(x_im[j] + i, xi);
            s0[j] = _mm256_fmadd_pd(xr, nr, s0[j]);
            s1[j] = _mm256_fmadd_pd(xi, ni, s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sum_lanes_avx2(_mm256_add_pd(_mm256_add_pd(s0[j], s1[j]), _mm256_add_pd(s2[j], s3[j])));
        double* xr = x_re[j];
        double* xi = x_im[j];
        for (std::size_t t = i; t < n; ++t) {
            xr[t] = std::fma(-coefficients[j], q_re[t], xr[t]);
            xi[t] = std::fma(-coefficients[j], q_im[t], xi[t]);
            sum = std::fma(xi[t], next_im[t], std::fma(xr[t], next_re[t], sum));
        }
        dots[j] = sum;
    }
}

[[gnu::target("avx2,fma")]] void subtract_and_dot_columns_avx2(
    double* const* x_re, double* const* x_im, std::size_t count, const double* q_re,
    const double* q_im, const double* coefficients, const double* next_re, const double* next_im,
    double* dots, std::size_t n) noexcept {
    std::size_t j = 0;
    for (; j + 2 <= count; j += 2)
        subtract_and_dot_columns_avx2_body<2>(x_re + j, x_im + j, q_re, q_im, coefficients + j, next_re, next_im,
                                              dots + j, n);
    if (j < count)
        dots[j] = subtract_and_dot_avx2(x_re[j], x_im[j], q_re, q_im, coefficients[j], next_re, next_im, n);
}

// The whole sweep in one function of this version's target, so that the
// column steps are inlined instead of called once per source.
[[gnu::target("avx2,fma")]] void sweep_columns_avx2(double* const* x_re, double* const* x_im, std::size_t count,
                                                   const double* const* q_re, const double* const* q_im,
                                                   std::size_t sources, double* coefficients, double* pending,
                                                   std::size_t n) noexcept {
    dot_columns_avx2(q_re[0], q_im[0], x_re, x_im, count, pending, n);
    for (std::size_t t = 0; t + 1 < sources; ++t) {
        double* recorded = coefficients + t * k_max_block_columns;
        for (std::size_t j = 0; j < count; ++j) recorded[j] = pending[j];
        subtract_and_dot_columns_avx2(x_re, x_im, count, q_re[t], q_im[t], recorded, q_re[t + 1], q_im[t + 1],
                                      pending, n);
    }
}

// dot_avx2(x_j, x_j) for two columns at once, with its accumulators and order
// of operations for each.
[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline void squared_norms_avx2_pair(
    const double* ar, const double* ai, const double* br, const double* bi, double* norms, std::size_t n) noexcept {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d ar0 = _mm256_loadu_pd(ar + i), ai0 = _mm256_loadu_pd(ai + i);
        const __m256d ar1 = _mm256_loadu_pd(ar + i + 4), ai1 = _mm256_loadu_pd(ai + i + 4);
        const __m256d br0 = _mm256_loadu_pd(br + i), bi0 = _mm256_loadu_pd(bi + i);
        const __m256d br1 = _mm256_loadu_pd(br + i + 4), bi1 = _mm256_loadu_pd(bi + i + 4);
        a0 = _mm256_fmadd_pd(ar0, ar0, a0);
        a1 = _mm256_fmadd_pd(ai0, ai0, a1);
        a2 = _mm256_fmadd_pd(ar1, ar1, a2);
        a3 = _mm256_fmadd_pd(ai1, ai1, a3);
        b0 = _mm256_fmadd_pd(br0, br0, b0);
        b1 = _mm256_fmadd_pd(bi0, bi0, b1);
        b2 = _mm256_fmadd_pd(br1, br1, b2);
        b3 = _mm256_fmadd_pd(bi1, bi1, b3);
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d ar0 = _mm256_loadu_pd(ar + i), ai0 = _mm256_loadu_pd(ai + i);
        const __m256d br0 = _mm256_loadu_pd(br + i), bi0 = _mm256_loadu_pd(bi + i);
        a0 = _mm256_fmadd_pd(ar0, ar0, a0);
        a1 = _mm256_fmadd_pd(ai0, ai0, a1);
        b0 = _mm256_fmadd_pd(br0, br0, b0);
        b1 = _mm256_fmadd_pd(bi0, bi0, b1);
    }
    double sa = sum_lanes_avx2(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)));
    double sb = sum_lanes_avx2(_mm256_add_pd(_mm256_add_pd(b0, b1), _mm256_add_pd(b2, b3)));
    for (; i < n; ++i) {
        sa = std::fma(ai[i], ai[i], std::fma(ar[i], ar[i], sa));
        sb = std::fma(bi[i], bi[i], std::fma(br[i], br[i], sb));
    }
    norms[0] = sa;
    norms[1] = sb;
}

[[gnu::target("avx2,fma")]] void squared_norms_avx2(const double* const* x_re, const double* const* x_im,
                                                   std::size_t count, double* norms, std::size_t n) noexcept {
    std::size_t j = 0;
    for (; j + 2 <= count; j += 2)
        squared_norms_avx2_pair(x_re[j], x_im[j], x_re[j + 1], x_im[j + 1], norms + j, n);
    if (j < count) norms[j] = dot_avx2(x_re[j], x_im[j], x_re[j], x_im[j], n);
}

// ---- AVX-512 (eight lanes) ----

[[gnu::target("avx512f")]] inline double sum_lanes(__m512d v) noexcept {
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

[[gnu::target("avx512f")]] double dot_avx512(const double* a_re, const double* a_im,
                                              const double* b_re, const double* b_im,
                                              std::size_t n) noexcept {
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), s2 = _mm512_setzero_pd(),
            s3 = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm512_fmadd_pd(_mm512_loadu_pd(a_re + i), _mm512_loadu_pd(b_re + i), s0);
        s1 = _mm512_fmadd_pd(_mm512_loadu_pd(a_im + i), _mm512_loadu_pd(b_im + i), s1);
        s2 = _mm512_fmadd_pd(_mm512_loadu_pd(a_re + i + 8), _mm512_loadu_pd(b_re + i + 8), s2);
        s3 = _mm512_fmadd_pd(_mm512_loadu_pd(a_im + i + 8), _mm512_loadu_pd(b_im + i + 8), s3);
    }
    for (; i + 8 <= n; i += 8) {
        s0 = _mm512_fmadd_pd(_mm512_loadu_pd(a_re + i), _mm512_loadu_pd(b_re + i), s0);
        s1 = _mm512_fmadd_pd(_mm512_loadu_pd(a_im + i), _mm512_loadu_pd(b_im + i), s1);
    }
    double sum = sum_lanes(_mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
    for (; i < n; ++i) sum = std::fma(a_im[i], b_im[i], std::fma(a_re[i], b_re[i], sum));
    return sum;
}

// dot_avx512(x_j, x_j) for up to four columns at once, with its accumulators
// and order of operations for each: the columns' chains run side by side
// instead of one after the other.
template <std::size_t C>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline void squared_norms_avx512_body(
    const double* const* x_re, const double* const* x_im, double* norms, std::size_t n) noexcept {
    __m512d s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) s0[j] = s1[j] = s2[j] = s3[j] = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < C; ++j) {
            const __m512d r0 = _mm512_loadu_pd(x_re[j] + i), i0 = _mm512_loadu_pd(x_im[j] + i);
            const __m512d r1 = _mm512_loadu_pd(x_re[j] + i + 8), i1 = _mm512_loadu_pd(x_im[j] + i + 8);
            s0[j] = _mm512_fmadd_pd(r0, r0, s0[j]);
            s1[j] = _mm512_fmadd_pd(i0, i0, s1[j]);
            s2[j] = _mm512_fmadd_pd(r1, r1, s2[j]);
            s3[j] = _mm512_fmadd_pd(i1, i1, s3[j]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        for (std::size_t j = 0; j < C; ++j) {
            const __m512d r0 = _mm512_loadu_pd(x_re[j] + i), i0 = _mm512_loadu_pd(x_im[j] + i);
            s0[j] = _mm512_fmadd_pd(r0, r0, s0[j]);
            s1[j] = _mm512_fmadd_pd(i0, i0, s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sum_lanes(_mm512_add_pd(_mm512_add_pd(s0[j], s1[j]), _mm512_add_pd(s2[j], s3[j])));
        for (std::size_t t = i; t < n; ++t)
            sum = std::fma(x_im[j][t], x_im[j][t], std::fma(x_re[j][t], x_re[j][t], sum));
        norms[j] = sum;
    }
}

[[gnu::target("avx512f")]] void squared_norms_avx512(const double* const* x_re, const double* const* x_im,
                                                     std::size_t count, double* norms, std::size_t n) noexcept {
    switch (count) {
        case 4: squared_norms_avx512_body<4>(x_re, x_im, norms, n); break;
        case 3: squared_norms_avx512_body<3>(x_re, x_im, norms, n); break;
        case 2: squared_norms_avx512_body<2>(x_re, x_im, norms, n); break;
        case 1: squared_norms_avx512_body<1>(x_re, x_im, norms, n); break;
        default: break;
    }
}

[[gnu::target("avx512f")]] double subtract_and_dot_avx512(double* x_re, double* x_im,
                                                           const double* q_re, const double* q_im,
                                                           double coefficient,
                                                           const double* next_re,
                                                           const double* next_im,
                                                           std::size_t n) noexcept {
    const __m512d c = _mm512_set1_pd(coefficient);
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), s2 = _mm512_setzero_pd(),
            s3 = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d xr0 =
            _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_re + i), _mm512_loadu_pd(x_re + i));
        const __m512d xi0 =
            _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_im + i), _mm512_loadu_pd(x_im + i));
        const __m512d xr1 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_re + i + 8), _mm512_loadu_pd(x_re + i + 8));
        const __m512d xi1 = _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_im + i + 8), _mm512_loadu_pd(x_im + i + 8));
        _mm512_storeu_pd(x_re + i, xr0);
        _mm512_storeu_pd(x_im + i, xi0);
        _mm512_storeu_pd(x_re + i + 8, xr1);
        _mm512_storeu_pd(x_im + i + 8, xi1);
        s0 = _mm512_fmadd_pd(xr0, _mm512_loadu_pd(next_re + i), s0);
        s1 = _mm512_fmadd_pd(xi0, _mm512_loadu_pd(next_im + i), s1);
        s2 = _mm512_fmadd_pd(xr1, _mm512_loadu_pd(next_re + i + 8), s2);
        s3 = _mm512_fmadd_pd(xi1, _mm512_loadu_pd(next_im + i + 8), s3);
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d xr =
            _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_re + i), _mm512_loadu_pd(x_re + i));
        const __m512d xi =
            _mm512_fnmadd_pd(c, _mm512_loadu_pd(q_im + i), _mm512_loadu_pd(x_im + i));
        _mm512_storeu_pd(x_re + i, xr);
        _mm512_storeu_pd(x_im + i, xi);
        s0 = _mm512_fmadd_pd(xr, _mm512_loadu_pd(next_re + i), s0);
        s1 = _mm512_fmadd_pd(xi, _mm512_loadu_pd(next_im + i), s1);
    }
    double sum = sum_lanes(_mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
    for (; i < n; ++i) {
        x_re[i] = std::fma(-coefficient, q_re[i], x_re[i]);
        x_im[i] = std::fma(-coefficient, q_im[i], x_im[i]);
        sum = std::fma(x_im[i], next_im[i], std::fma(x_re[i], next_re[i], sum));
    }
    return sum;
}


// Several columns against one source: each column keeps the accumulators and
// the order of operations of dot_avx512 / subtract_and_dot_avx512, while the
// source (and the next source) are loaded once per chunk for all of them.
template <std::size_t C>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline void dot_columns_avx512_body(
    const double* q_re, const double* q_im, double* const* x_re, double* const* x_im, double* dots,
    std::size_t n) noexcept {
    __m512d s0[C], s1[C], s2[C], s3[C];
    for (std::size_t j = 0; j < C; ++j) s0[j] = s1[j] = s2[j] = s3[j] = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d qr0 = _mm512_loadu_pd(q_re + i), qi0 = _mm512_loadu_pd(q_im + i);
        const __m512d qr1 = _mm512_loadu_pd(q_re + i + 8), qi1 = _mm512_loadu_pd(q_im + i + 8);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = _mm512_fmadd_pd(qr0, _mm512_loadu_pd(x_re[j] + i), s0[j]);
            s1[j] = _mm512_fmadd_pd(qi0, _mm512_loadu_pd(x_im[j] + i), s1[j]);
            s2[j] = _mm512_fmadd_pd(qr1, _mm512_loadu_pd(x_re[j] + i + 8), s2[j]);
            s3[j] = _mm512_fmadd_pd(qi1, _mm512_loadu_pd(x_im[j] + i + 8), s3[j]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d qr = _mm512_loadu_pd(q_re + i), qi = _mm512_loadu_pd(q_im + i);
        for (std::size_t j = 0; j < C; ++j) {
            s0[j] = _mm512_fmadd_pd(qr, _mm512_loadu_pd(x_re[j] + i), s0[j]);
            s1[j] = _mm512_fmadd_pd(qi, _mm512_loadu_pd(x_im[j] + i), s1[j]);
        }
    }
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sum_lanes(_mm512_add_pd(_mm512_add_pd(s0[j], s1[j]), _mm512_add_pd(s2[j], s3[j])));
        for (std::size_t t = i; t < n; ++t) sum = std::fma(q_im[t], x_im[j][t], std::fma(q_re[t], x_re[j][t], sum));
        dots[j] = sum;
    }
}

[[gnu::target("avx512f")]] void dot_columns_avx512(const double* q_re, const double* q_im,
                                                   double* const* x_re, double* const* x_im,
                                                   std::size_t count, double* dots,
                                                   std::size_t n) noexcept {
    switch (count) {
        case 4: dot_columns_avx512_body<4>(q_re, q_im, x_re, x_im, dots, n); break;
        case 3: dot_columns_avx512_body<3>(q_re, q_im, x_re, x_im, dots, n); break;
        case 2: dot_columns_avx512_body<2>(q_re, q_im, x_re, x_im, dots, n); break;
        case 1: dots[0] = dot_avx512(q_re, q_im, x_re[0], x_im[0], n); break;
        default: break;
    }
}

// Each column's pointers, coefficient and four accumulators are named
// variables rather than arrays: with arrays the compiler spilled accumulators
// and reloaded pointers inside the loop, which cost a quarter of the time.
#define QUORL_UPDATE_COLUMN(J, OFF, SA, SB)                                             \
    if constexpr (C > J) {                                                              \
        const __m512d a = _mm512_fnmadd_pd(c##J, qr, _mm512_loadu_pd(xr##J + i + OFF)); \
        const __m512d b = _mm512_fnmadd_pd(c##J, qi, _mm512_loadu_pd(xi##J + i + OFF)); \
        _mm512_storeu_pd(xr##J + i + OFF, a);                                           \
        _mm512_storeu_pd(xi##J + i + OFF, b);                                           \
        SA##J = _mm512_fmadd_pd(a, nr, SA##J);                                          \
        SB##J = _mm512_fmadd_pd(b, ni, SB##J);                                          \
    }

template <std::size_t C>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline void subtract_and_dot_columns_avx512_body(
    double* const* x_re, double* const* x_im, const double* q_re, const double* q_im,
    const double* coefficients, const double* next_re, const double* next_im, double* dots,
    std::size_t n) noexcept {
    static_assert(C >= 1 && C <= 4);
    double* const xr0 = x_re[0];
    double* const xi0 = x_im[0];
    double* const xr1 = C > 1 ? x_re[1] : nullptr;
    double* const xi1 = C > 1 ? x_im[1] : nullptr;
    double* const xr2 = C > 2 ? x_re[2] : nullptr;
    double* const xi2 = C > 2 ? x_im[2] : nullptr;
    double* const xr3 = C > 3 ? x_re[3] : nullptr;
    double* const xi3 = C > 3 ? x_im[3] : nullptr;
    const __m512d c0 = _mm512_set1_pd(coefficients[0]);
    const __m512d c1 = _mm512_set1_pd(C > 1 ? coefficients[1] : 0.0);
    const __m512d c2 = _mm512_set1_pd(C > 2 ? coefficients[2] : 0.0);
    const __m512d c3 = _mm512_set1_pd(C > 3 ? coefficients[3] : 0.0);
    const __m512d zero = _mm512_setzero_pd();
    // s: real parts of the first half of each sixteen, t: imaginary parts of
    // the first half, u and v: the same for the second half.
    __m512d s0 = zero, s1 = zero, s2 = zero, s3 = zero, t0 = zero, t1 = zero, t2 = zero, t3 = zero;
    __m512d u0 = zero, u1 = zero, u2 = zero, u3 = zero, v0 = zero, v1 = zero, v2 = zero, v3 = zero;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        {
            const __m512d qr = _mm512_loadu_pd(q_re + i), qi = _mm512_loadu_pd(q_im + i);
            const __m512d nr = _mm512_loadu_pd(next_re + i), ni = _mm512_loadu_pd(next_im + i);
            QUORL_UPDATE_COLUMN(0, 0, s, t)
            QUORL_UPDATE_COLUMN(1, 0, s, t)
            QUORL_UPDATE_COLUMN(2, 0, s, t)
            QUORL_UPDATE_COLUMN(3, 0, s, t)
        }
        {
            const __m512d qr = _mm512_loadu_pd(q_re + i + 8), qi = _mm512_loadu_pd(q_im + i + 8);
            const __m512d nr = _mm512_loadu_pd(next_re + i + 8), ni = _mm512_loadu_pd(next_im + i + 8);
            QUORL_UPDATE_COLUMN(0, 8, u, v)
            QUORL_UPDATE_COLUMN(1, 8, u, v)
            QUORL_UPDATE_COLUMN(2, 8, u, v)
            QUORL_UPDATE_COLUMN(3, 8, u, v)
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m512d qr = _mm512_loadu_pd(q_re + i), qi = _mm512_loadu_pd(q_im + i);
        const __m512d nr = _mm512_loadu_pd(next_re + i), ni = _mm512_loadu_pd(next_im + i);
        QUORL_UPDATE_COLUMN(0, 0, s, t)
        QUORL_UPDATE_COLUMN(1, 0, s, t)
        QUORL_UPDATE_COLUMN(2, 0, s, t)
        QUORL_UPDATE_COLUMN(3, 0, s, t)
    }
    const __m512d sums[4] = {_mm512_add_pd(_mm512_add_pd(s0, t0), _mm512_add_pd(u0, v0)),
                             _mm512_add_pd(_mm512_add_pd(s1, t1), _mm512_add_pd(u1, v1)),
                             _mm512_add_pd(_mm512_add_pd(s2, t2), _mm512_add_pd(u2, v2)),
                             _mm512_add_pd(_mm512_add_pd(s3, t3), _mm512_add_pd(u3, v3))};
    for (std::size_t j = 0; j < C; ++j) {
        double sum = sum_lanes(sums[j]);
        double* const xr = x_re[j];
        double* const xi = x_im[j];
        for (std::size_t t = i; t < n; ++t) {
            xr[t] = std::fma(-coefficients[j], q_re[t], xr[t]);
            xi[t] = std::fma(-coefficients[j], q_im[t], xi[t]);
            sum = std::fma(xi[t], next_im[t], std::fma(xr[t], next_re[t], sum));
        }
        dots[j] = sum;
    }
}
#undef QUORL_UPDATE_COLUMN

[[gnu::target("avx512f")]] void subtract_and_dot_columns_avx512(
    double* const* x_re, double* const* x_im, std::size_t count, const double* q_re,
    const double* q_im, const double* coefficients, const double* next_re, const double* next_im,
    double* dots, std::size_t n) noexcept {
    switch (count) {
        case 4:
            subtract_and_dot_columns_avx512_body<4>(x_re, x_im, q_re, q_im, coefficients, next_re, next_im, dots, n);
            break;
        case 3:
            subtract_and_dot_columns_avx512_body<3>(x_re, x_im, q_re, q_im, coefficients, next_re, next_im, dots, n);
            break;
        case 2:
            subtract_and_dot_columns_avx512_body<2>(x_re, x_im, q_re, q_im, coefficients, next_re, next_im, dots, n);
            break;
        case 1:
            dots[0] = subtract_and_dot_avx512(x_re[0], x_im[0], q_re, q_im, coefficients[0], next_re, next_im, n);
            break;
        default: break;
    }
}

// The whole sweep in one call, from the same column steps as dot_columns and
// subtract_and_dot_columns (so bit for bit what they give), without a call
// and a dispatch per source.
template <std::size_t C>
[[gnu::target("avx512f")]] [[gnu::always_inline]] inline void sweep_columns_avx512_body(
    double* const* x_re, double* const* x_im, const double* const* q_re, const double* const* q_im,
    std::size_t sources, double* coefficients, double* pending, std::size_t n) noexcept {
    dot_columns_avx512_body<C>(q_re[0], q_im[0], x_re, x_im, pending, n);
    for (std::size_t t = 0; t + 1 < sources; ++t) {
        double* recorded = coefficients + t * k_max_block_columns;
        for (std::size_t j = 0; j < C; ++j) recorded[j] = pending[j];
        subtract_and_dot_columns_avx512_body<C>(x_re, x_im, q_re[t], q_im[t], recorded, q_re[t + 1], q_im[t + 1],
                                                pending, n);
    }
}

[[gnu::target("avx512f")]] void sweep_columns_avx512(double* const* x_re, double* const* x_im, std::size_t count,
                                                     const double* const* q_re, const double* const* q_im,
                                                     std::size_t sources, double* coefficients, double* pending,
                                                     std::size_t n) noexcept {
    switch (count) {
        case 4: sweep_columns_avx512_body<4>(x_re, x_im, q_re, q_im, sources, coefficients, pending, n); break;
        case 3: sweep_columns_avx512_body<3>(x_re, x_im, q_re, q_im, sources, coefficients, pending, n); break;
        case 2: sweep_columns_avx512_body<2>(x_re, x_im, q_re, q_im, sources, coefficients, pending, n); break;
        case 1: sweep_columns_avx512_body<1>(x_re, x_im, q_re, q_im, sources, coefficients, pending, n); break;
        default: break;
    }
}

[[gnu::target("avx2,fma")]] void component_columns_avx2(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                              double a, double b, double* ar, double* ai, double* br, double* bi,
                              double* fr, double* fi, double* model_re, double* model_im) noexcept {
    component_columns_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

[[gnu::target("avx2,fma")]] void component_amplitude_columns_avx2(const ColumnTaps& taps, std::size_t first_bin,
                                        std::size_t n, double* ar, double* ai, double* br,
                                        double* bi) noexcept {
    component_amplitude_columns_body(taps, first_bin, n, ar, ai, br, bi);
}

[[gnu::target("avx2,fma")]] void component_frequency_column_avx2(const ColumnTaps& taps, std::size_t first_bin,
                                       std::size_t n, double a, double b, const double* ar,
                                       const double* ai, const double* br, const double* bi,
                                       double* fr, double* fi, double* model_re,
                                       double* model_im) noexcept {
    component_frequency_column_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

[[gnu::target("avx2,fma")]] void component_model_avx2(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                            double a, double b, double* model_re, double* model_im) noexcept {
    component_model_body(taps, first_bin, n, a, b, model_re, model_im);
}

// Division by the norm without the divider: with y = 1/rho correctly rounded
// and q0 = x*y within an ulp of x/rho, the remainder x - q0*rho is exact in a
// fused multiply-add and q0 + remainder*y rounds to exactly x/rho (Markstein's
// correction), provided nothing in it underflows or overflows. So every x
// whose quotient could leave that safe range (zero, tiny, huge, not finite)
// and every rho outside it takes the real division; the rest get the same
// bits at a fraction of the cost.
constexpr double k_quotient_floor = 0x1p-900;
constexpr double k_quotient_ceiling = 0x1p900;

bool reciprocal_division_safe(double rho) noexcept { return rho >= 0x1p-60 && rho <= 0x1p60; }

[[gnu::target("avx2,fma")]] [[gnu::always_inline]] inline __m256d divide_vector_avx2(double* p, __m256d y, __m256d b,
                                                                          __m256d floor, __m256d ceiling,
                                                                          __m256d sign) noexcept {
    const __m256d x = _mm256_loadu_pd(p);
        const __m256d q0 = _mm256_mul_pd(x, y);
        const __m256d r = _mm256_fnmadd_pd(q0, b, x);
        __m256d q = _mm256_fmadd_pd(r, y, q0);
        const __m256d magnitude = _mm256_andnot_pd(sign, x);
        const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(magnitude, floor, _CMP_GE_OQ),
                                               _mm256_cmp_pd(magnitude, ceiling, _CMP_LE_OQ));
        if (_mm256_movemask_pd(in_range) != 0xF) q = _mm256_blendv_pd(_mm256_div_pd(x, b), q, in_range);
        _mm256_storeu_pd(p, q);
        return q;
}

[[gnu::target("avx2,fma")]] double divide_and_dot_avx2(double* x_re, double* x_im, double rho, const double* r_re,
                                  const double* r_im, std::size_t n) noexcept {
    if (!reciprocal_division_safe(rho)) {
        divide_body(x_re, x_im, rho, n);
        return dot_avx2(x_re, x_im, r_re, r_im, n);
    }
    const double reciprocal = 1.0 / rho;
    const __m256d y = _mm256_set1_pd(reciprocal), b = _mm256_set1_pd(rho);
    const __m256d floor = _mm256_set1_pd(k_quotient_floor), ceiling = _mm256_set1_pd(k_quotient_ceiling);
    const __m256d sign = _mm256_set1_pd(-0.0);
    // The division and dot_avx2's accumulation in one pass: the same
    // accumulators, the same order.
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
            s3 = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_pd(divide_vector_avx2(x_re + i, y, b, floor, ceiling, sign), _mm256_loadu_pd(r_re + i), s0);
        s1 = _mm256_fmadd_pd(divide_vector_avx2(x_im + i, y, b, floor, ceiling, sign), _mm256_loadu_pd(r_im + i), s1);
        s2 = _mm256_fmadd_pd(divide_vector_avx2(x_re + i + 4, y, b, floor, ceiling, sign),
                             _mm256_loadu_pd(r_re + i + 4), s2);
        s3 = _mm256_fmadd_pd(divide_vector_avx2(x_im + i + 4, y, b, floor, ceiling, sign),
                             _mm256_loadu_pd(r_im + i + 4), s3);
    }
    for (; i + 4 <= n; i += 4) {
        s0 = _mm256_fmadd_pd(divide_vector_avx2(x_re + i, y, b, floor, ceiling, sign), _mm256_loadu_pd(r_re + i), s0);
        s1 = _mm256_fmadd_pd(divide_vector_avx2(x_im + i, y, b, floor, ceiling, sign), _mm256_loadu_pd(r_im + i), s1);
    }
    double sum = sum_lanes_avx2(_mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    for (; i < n; ++i) {
        x_re[i] = x_re[i] / rho;
        x_im[i] = x_im[i] / rho;
        sum = std::fma(x_im[i], r_im[i], std::fma(x_re[i], r_re[i], sum));
    }
    return sum;
}

[[gnu::target("avx512f")]] void component_columns_avx512(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                              double a, double b, double* ar, double* ai, double* br, double* bi,
                              double* fr, double* fi, double* model_re, double* model_im) noexcept {
    component_columns_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

[[gnu::target("avx512f")]] void component_amplitude_columns_avx512(const ColumnTaps& taps, std::size_t first_bin,
                                        std::size_t n, double* ar, double* ai, double* br,
                                        double* bi) noexcept {
    component_amplitude_columns_body(taps, first_bin, n, ar, ai, br, bi);
}

[[gnu::target("avx512f")]] void component_frequency_column_avx512(const ColumnTaps& taps, std::size_t first_bin,
                                       std::size_t n, double a, double b, const double* ar,
                                       const double* ai, const double* br, const double* bi,
                                       double* fr, double* fi, double* model_re,
                                       double* model_im) noexcept {
    component_frequency_column_body(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

[[gnu::target("avx512f")]] void component_model_avx512(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                            double a, double b, double* model_re, double* model_im) noexcept {
    component_model_body(taps, first_bin, n, a, b, model_re, model_im);
}

[[gnu::target("avx512f")]] [[gnu::always_inline]] inline __m512d divide_vector_avx512(double* p, __m512d y, __m512d b,
                                                                            __m512d floor,
                                                                            __m512d ceiling) noexcept {
    const __m512d x = _mm512_loadu_pd(p);
    const __m512d q0 = _mm512_mul_pd(x, y);
    const __m512d r = _mm512_fnmadd_pd(q0, b, x);
    __m512d q = _mm512_fmadd_pd(r, y, q0);
    const __m512d magnitude = _mm512_abs_pd(x);
    const __mmask8 in_range = _mm512_cmp_pd_mask(magnitude, floor, _CMP_GE_OQ) &
                              _mm512_cmp_pd_mask(magnitude, ceiling, _CMP_LE_OQ);
    if (in_range != 0xFF) q = _mm512_mask_div_pd(q, static_cast<__mmask8>(~in_range), x, b);
    _mm512_storeu_pd(p, q);
    return q;
}

[[gnu::target("avx512f")]] double divide_and_dot_avx512(double* x_re, double* x_im, double rho, const double* r_re,
                                  const double* r_im, std::size_t n) noexcept {
    if (!reciprocal_division_safe(rho)) {
        divide_body(x_re, x_im, rho, n);
        return dot_avx512(x_re, x_im, r_re, r_im, n);
    }
    // The division and dot_avx512's accumulation in one pass: the same
    // accumulators, the same order.
    const double reciprocal = 1.0 / rho;
    const __m512d y = _mm512_set1_pd(reciprocal), b = _mm512_set1_pd(rho);
    const __m512d floor = _mm512_set1_pd(k_quotient_floor), ceiling = _mm512_set1_pd(k_quotient_ceiling);
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd(), s2 = _mm512_setzero_pd(),
            s3 = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm512_fmadd_pd(divide_vector_avx512(x_re + i, y, b, floor, ceiling), _mm512_loadu_pd(r_re + i), s0);
        s1 = _mm512_fmadd_pd(divide_vector_avx512(x_im + i, y, b, floor, ceiling), _mm512_loadu_pd(r_im + i), s1);
        s2 = _mm512_fmadd_pd(divide_vector_avx512(x_re + i + 8, y, b, floor, ceiling), _mm512_loadu_pd(r_re + i + 8),
                             s2);
        s3 = _mm512_fmadd_pd(divide_vector_avx512(x_im + i + 8, y, b, floor, ceiling), _mm512_loadu_pd(r_im + i + 8),
                             s3);
    }
    for (; i + 8 <= n; i += 8) {
        s0 = _mm512_fmadd_pd(divide_vector_avx512(x_re + i, y, b, floor, ceiling), _mm512_loadu_pd(r_re + i), s0);
        s1 = _mm512_fmadd_pd(divide_vector_avx512(x_im + i, y, b, floor, ceiling), _mm512_loadu_pd(r_im + i), s1);
    }
    double sum = sum_lanes(_mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3)));
    for (; i < n; ++i) {
        x_re[i] = x_re[i] / rho;
        x_im[i] = x_im[i] / rho;
        sum = std::fma(x_im[i], r_im[i], std::fma(x_re[i], r_re[i], sum));
    }
    return sum;
}

constexpr FitKernels k_baseline{"sse2", false, dot_sse, subtract_and_dot_sse,
                                divide_and_dot_sse, squared_norms_each<dot_sse>, dot_columns_each<dot_sse>,
                                subtract_and_dot_columns_each<subtract_and_dot_sse>,
                                component_columns_sse,
                                sweep_columns_each<dot_columns_each<dot_sse>,
                                                   subtract_and_dot_columns_each<subtract_and_dot_sse>>,
                                component_amplitude_columns_sse, component_frequency_column_sse,
                                component_model_sse};
constexpr FitKernels k_avx2{"avx2", true, dot_avx2, subtract_and_dot_avx2,
                            divide_and_dot_avx2, squared_norms_avx2, dot_columns_avx2, subtract_and_dot_columns_avx2,
                            component_columns_avx2,
                            sweep_columns_avx2,
                            component_amplitude_columns_avx2, component_frequency_column_avx2,
                            component_model_avx2};
constexpr FitKernels k_avx512{"avx512", true, dot_avx512, subtract_and_dot_avx512,
                              divide_and_dot_avx512, squared_norms_avx512,
                              dot_columns_avx512, subtract_and_dot_columns_avx512,
                              component_columns_avx512, sweep_columns_avx512,
                              component_amplitude_columns_avx512, component_frequency_column_avx512,
                              component_model_avx512};

// Decided once when the library is loaded, so no call on the audio thread
// ever initialises anything.
const platform::KernelChoice<FitKernels> g_choice = platform::choose_kernels(k_baseline, k_avx2, k_avx512);

}  // namespace

std::span<const FitKernels> available_fit_kernels() noexcept { return g_choice.available(); }

const FitKernels& best_fit_kernels() noexcept { return g_choice.best(); }

}  // namespace experimental_live::components
