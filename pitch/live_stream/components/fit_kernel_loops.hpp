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

// Every part is computed by the same expressions in every pass, so the parts
// of several passes are bit for bit those of one ColumnParts::All pass.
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
    const double nc0 = taps.negative_values[0], nc1 = taps.negative_values[1], nc2 = taps.negative_values[2],
                 nc3 = taps.negative_values[3];
    const double ns0 = taps.negative_slopes[0], ns1 = taps.negative_slopes[1], ns2 = taps.negative_slopes[2],
                 ns3 = taps.negative_slopes[3];
    const double pc0 = taps.positive_values[0], pc1 = taps.positive_values[1], pc2 = taps.positive_values[2],
                 pc3 = taps.positive_values[3];
    const double ps0 = taps.positive_slopes[0], ps1 = taps.positive_slopes[1], ps2 = taps.positive_slopes[2],
                 ps3 = taps.positive_slopes[3];
    for (std::size_t t = 0; t < n; ++t) {
        double c0r, c0i, c1r, c1i;
        if constexpr (values) {
            const double gvr = nc0 * nr0[t] + nc1 * nr1[t] + nc2 * nr2[t] + nc3 * nr3[t];
            const double gvi = nc0 * ni0[t] + nc1 * ni1[t] + nc2 * ni2[t] + nc3 * ni3[t];
            const double hvr = pc0 * pr0[t] + pc1 * pr1[t] + pc2 * pr2[t] + pc3 * pr3[t];
            const double hvi = pc0 * pi0[t] + pc1 * pi1[t] + pc2 * pi2[t] + pc3 * pi3[t];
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
            const double gsr = ns0 * nr0[t] + ns1 * nr1[t] + ns2 * nr2[t] + ns3 * nr3[t];
            const double gsi = ns0 * ni0[t] + ns1 * ni1[t] + ns2 * ni2[t] + ns3 * ni3[t];
            const double hsr = ps0 * pr0[t] + ps1 * pr1[t] + ps2 * pr2[t] + ps3 * pr3[t];
            const double hsi = ps0 * pi0[t] + ps1 * pi1[t] + ps2 * pi2[t] + ps3 * pi3[t];
            fr[t] = (a * hsr + b * hsi) - (a * gsr - b * gsi);
            fi[t] = (a * hsi - b * hsr) - (a * gsi + b * gsr);
        }
        if constexpr (model) {
            model_re[t] += a * c0r + b * c1r;
            model_im[t] += a * c0i + b * c1i;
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
