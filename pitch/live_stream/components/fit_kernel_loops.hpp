#pragma once

// The fit kernels' element-wise loops, written in plain C++ and compiled in
// every translation unit that includes this file with that unit's flags: the
// baseline (fit_kernels.cpp) and each instruction set's version
// (fit_kernels_vector.cpp), where the compiler vectorises them for that set.
// Each lane computes the same operations in the same order everywhere
// (-ffp-contract=off), so every version gives the same bits.
//
// Everything here is in an anonymous namespace so that no instance is shared
// between units compiled with different flags.

#include <cstddef>

#include "pitch/live_stream/components/fit_kernels.hpp"

namespace experimental_live::components {
namespace {

// What one pass of component_body computes. With G-, G-' the negative
// image's value and slope and G+, G+' the positive image's (four taps each,
// summed in tap order):
enum class ColumnParts {
    All,        // amplitude columns G- + G+, i (G- - G+); frequency column; model share
    Amplitude,  // the amplitude columns alone
    Frequency,  // the frequency column and the model share, amplitude columns read back
    Model,      // the model share alone
};

// An image's value and slope sums (four taps each, in tap order) over a
// chunk of bins, kept apart from the columns they make: with both images'
// sixteen table streams, their weights and the eight outputs in one loop,
// the loop kept too many pointers and weights for the registers.
inline constexpr std::size_t k_column_chunk = 32;
struct alignas(64) ImageSums {
    double value_re[k_column_chunk], value_im[k_column_chunk];
    double slope_re[k_column_chunk], slope_im[k_column_chunk];
};

template <bool Values, bool Slopes>
[[gnu::always_inline]] inline void image_sums(const double* table_re, const double* table_im,
                                              const std::size_t* offsets, const double* value_weights,
                                              const double* slope_weights, std::size_t first_bin, std::size_t n,
                                              ImageSums& out) noexcept {
    const double* __restrict r0 = table_re + offsets[0] + first_bin;
    const double* __restrict r1 = table_re + offsets[1] + first_bin;
    const double* __restrict r2 = table_re + offsets[2] + first_bin;
    const double* __restrict r3 = table_re + offsets[3] + first_bin;
    const double* __restrict i0 = table_im + offsets[0] + first_bin;
    const double* __restrict i1 = table_im + offsets[1] + first_bin;
    const double* __restrict i2 = table_im + offsets[2] + first_bin;
    const double* __restrict i3 = table_im + offsets[3] + first_bin;
    const double c0 = value_weights[0], c1 = value_weights[1], c2 = value_weights[2], c3 = value_weights[3];
    const double s0 = slope_weights[0], s1 = slope_weights[1], s2 = slope_weights[2], s3 = slope_weights[3];
    for (std::size_t t = 0; t < n; ++t) {
        if constexpr (Values) {
            out.value_re[t] = c0 * r0[t] + c1 * r1[t] + c2 * r2[t] + c3 * r3[t];
            out.value_im[t] = c0 * i0[t] + c1 * i1[t] + c2 * i2[t] + c3 * i3[t];
        }
        if constexpr (Slopes) {
            out.slope_re[t] = s0 * r0[t] + s1 * r1[t] + s2 * r2[t] + s3 * r3[t];
            out.slope_im[t] = s0 * i0[t] + s1 * i1[t] + s2 * i2[t] + s3 * i3[t];
        }
    }
}

// Every part is computed by the same expressions in every pass, so the parts
// of several passes are bit for bit those of one ColumnParts::All pass. The
// bins go in chunks: both images' sums first, then the columns and the
// model share from them.
template <ColumnParts Parts, typename AmplitudeColumn>
[[gnu::always_inline]] inline void component_body(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                                                  double a, double b, AmplitudeColumn* __restrict ar,
                                                  AmplitudeColumn* __restrict ai, AmplitudeColumn* __restrict br,
                                                  AmplitudeColumn* __restrict bi, double* __restrict fr,
                                                  double* __restrict fi, double* __restrict model_re,
                                                  double* __restrict model_im) noexcept {
    constexpr bool values = Parts != ColumnParts::Frequency;
    constexpr bool slopes = Parts == ColumnParts::All || Parts == ColumnParts::Frequency;
    constexpr bool model = Parts != ColumnParts::Amplitude;
    ImageSums negative, positive;
    for (std::size_t first = 0; first < n; first += k_column_chunk) {
        const std::size_t count = n - first < k_column_chunk ? n - first : k_column_chunk;
        image_sums<values, slopes>(taps.table_re, taps.table_im, taps.negative_offsets, taps.negative_values,
                                   taps.negative_slopes, first_bin + first, count, negative);
        image_sums<values, slopes>(taps.table_re, taps.table_im, taps.positive_offsets, taps.positive_values,
                                   taps.positive_slopes, first_bin + first, count, positive);
        for (std::size_t u = 0; u < count; ++u) {
            const std::size_t t = first + u;
            double c0r, c0i, c1r, c1i;
            if constexpr (values) {
                const double gvr = negative.value_re[u], gvi = negative.value_im[u];
                const double hvr = positive.value_re[u], hvi = positive.value_im[u];
                c0r = gvr + hvr;
                c0i = gvi + hvi;
                c1r = -(gvi - hvi);
                c1i = gvr - hvr;
            } else {
                c0r = ar[t];
                c0i = ai[t];
                c1r = br[t];
                c1i = bi[t];
            }
            if constexpr (Parts == ColumnParts::All || Parts == ColumnParts::Amplitude) {
                ar[t] = c0r;
                ai[t] = c0i;
                br[t] = c1r;
                bi[t] = c1i;
            }
            if constexpr (slopes) {
                const double gsr = negative.slope_re[u], gsi = negative.slope_im[u];
                const double hsr = positive.slope_re[u], hsi = positive.slope_im[u];
                fr[t] = (a * hsr + b * hsi) - (a * gsr - b * gsi);
                fi[t] = (a * hsi - b * hsr) - (a * gsi + b * gsr);
            }
            if constexpr (model) {
                model_re[t] += a * c0r + b * c1r;
                model_im[t] += a * c0i + b * c1i;
            }
        }
    }
}

[[gnu::always_inline]] inline void divide_body(double* __restrict x_re, double* __restrict x_im, double rho,
                                               std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        x_re[i] = x_re[i] / rho;
        x_im[i] = x_im[i] / rho;
    }
}

// The column builders as kernels of the including unit's instruction set.
void component_columns(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b, double* ar,
                       double* ai, double* br, double* bi, double* fr, double* fi, double* model_re,
                       double* model_im) noexcept {
    component_body<ColumnParts::All>(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

void component_amplitude_columns(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double* ar, double* ai,
                                 double* br, double* bi) noexcept {
    component_body<ColumnParts::Amplitude>(taps, first_bin, n, 0.0, 0.0, ar, ai, br, bi, nullptr, nullptr, nullptr,
                                           nullptr);
}

void component_frequency_column(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
                                const double* ar, const double* ai, const double* br, const double* bi, double* fr,
                                double* fi, double* model_re, double* model_im) noexcept {
    component_body<ColumnParts::Frequency>(taps, first_bin, n, a, b, ar, ai, br, bi, fr, fi, model_re, model_im);
}

void component_model(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b, double* model_re,
                     double* model_im) noexcept {
    component_body<ColumnParts::Model, double>(taps, first_bin, n, a, b, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, model_re, model_im);
}

}  // namespace
}  // namespace experimental_live::components
