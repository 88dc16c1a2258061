#pragma once

// The inner loops of the window component model, in one baseline version and
// in wider-vector versions chosen at run time by what the processor offers.
// Every version computes element-wise results bit for bit like the baseline
// (unfused multiply, then add or subtract); only the summation order of the
// inner products differs, which the model allows.

#include <cstddef>
#include <cstdint>
#include <span>

namespace experimental_live::components {

// The tables and taps a component's columns are read from.
struct ColumnTaps {
    const double* table_re;
    const double* table_im;
    std::size_t negative_offsets[4];
    double negative_values[4];
    double negative_slopes[4];
    std::size_t positive_offsets[4];
    double positive_values[4];
    double positive_slopes[4];
};

// Columns one call of the multi-column kernels updates together.
inline constexpr std::size_t k_max_block_columns = 4;

// Where a column may be non-zero: its elements first .. end - 1, first a
// multiple of k_band_alignment and end one or the column's length (every
// version's lanes repeat within that alignment, so a sum taken over a band
// puts each element in the lane a sum over the whole column puts it in).
inline constexpr std::size_t k_band_alignment = 8;
struct ColumnBand {
    std::size_t first, end;
};

struct FitKernels {
    const char* name;

    // Whether the Gram-Schmidt updates below round once (x - c*q as one fused
    // multiply-add, the versions for processors that have one) or twice
    // (product rounded, then subtracted: the baseline).
    bool fused_updates;

    // Sum over i < n of a_re[i] b_re[i] + a_im[i] b_im[i], in any order.
    double (*dot)(const double* a_re, const double* a_im, const double* b_re, const double* b_im,
                  std::size_t n) noexcept;

    // One Gram-Schmidt update of the column x against the unit column q:
    // x[i] -= coefficient * q[i] for i < n (rounded as fused_updates says),
    // then returns dot(next, x) of the updated x. `next` may be x itself.
    double (*subtract_and_dot)(double* x_re, double* x_im, const double* q_re, const double* q_im, double coefficient,
                               const double* next_re, const double* next_im, std::size_t n) noexcept;

    // Divides the column x by rho element by element (i < n), each quotient
    // correctly rounded as x[i] / rho gives it, then returns dot(x, r) of the
    // divided column.
    double (*divide_and_dot)(double* x_re, double* x_im, double rho, const double* r_re, const double* r_im,
                             std::size_t n) noexcept;

    // The same as dot(x_j, x_j) for each of `count` (at most
    // k_max_block_columns) columns x_j, bit for bit, written to norms[j]: the
    // squared norms of several columns in one pass.
    void (*squared_norms)(const double* const* x_re, const double* const* x_im, std::size_t count, double* norms,
                          std::size_t n) noexcept;

    // The same as dot(q, x_j) for each of `count` (at most k_max_block_columns)
    // columns x_j, bit for bit, written to dots[j]; q is read once for all.
    void (*dot_columns)(const double* q_re, const double* q_im, double* const* x_re, double* const* x_im,
                        std::size_t count, double* dots, std::size_t n) noexcept;

    // The same as subtract_and_dot(x_j, q, coefficients[j], next) for each of
    // `count` (at most k_max_block_columns) columns x_j, bit for bit, with the
    // results written to dots[j]; q and next are read once for all columns.
    // `next` must not be one of the columns; `dots` may be `coefficients`.
    void (*subtract_and_dot_columns)(double* const* x_re, double* const* x_im, std::size_t count, const double* q_re,
                                     const double* q_im, const double* coefficients, const double* next_re,
                                     const double* next_im, double* dots, std::size_t n) noexcept;

    // The fit's columns of one component over a run of consecutive bins
    // first_bin .. first_bin + n - 1 (written to t = 0..n-1 of each column),
    // and its contribution to the model at those bins. With G-, G-' the
    // negative image's value and slope and G+, G+' the positive image's
    // (four taps each, in tap order) and A = a + ib:
    //   amplitude_re = G- + G+;  amplitude_im = i (G- - G+);
    //   frequency = -A G-' + conj(A) G+';
    //   model += a amplitude_re + b amplitude_im.
    void (*component_columns)(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
                              double* re_column_re, double* re_column_im, double* im_column_re, double* im_column_im,
                              double* frequency_column_re, double* frequency_column_im, double* model_re,
                              double* model_im) noexcept;

    // A modified Gram-Schmidt sweep of `count` (at most k_max_block_columns)
    // columns x_j through the unit columns q_0 .. q_{sources-1} (sources >= 1):
    // starting from c_j = dot(q_0, x_j), for each t < sources - 1 it records
    // coefficients[t * k_max_block_columns + j] = c_j, then x_j -= c_j q_t and
    // c_j = dot(q_{t+1}, x_j). On return pending[j] = c_j, the coefficient of
    // the last source, whose update is left to the caller. Bit for bit what
    // dot_columns followed by subtract_and_dot_columns of the same version
    // give; the sources are read once for all columns.
    void (*sweep_columns)(double* const* x_re, double* const* x_im, std::size_t count, const double* const* q_re,
                          const double* const* q_im, std::size_t sources, double* coefficients, double* pending,
                          std::size_t n) noexcept;

    // The inner products of `count` columns with each other, in the upper
    // triangle of out from column `first` on: out[i * out_stride + j] =
    // dot(x_i, x_j) for i <= j, first <= j < count, summed in any order but
    // the same for every entry whichever of its columns is x_i and wherever
    // the columns stand in the list. The other entries are left alone.
    // With `bands` (count entries; nullptr: whole columns), column j is zero
    // outside bands[j]: each entry is then summed over a range of elements
    // that holds every one where both of its columns may be non-zero, which
    // gives it the bits of the sum over all n elements (+0 where the bands do
    // not meet, mostly without any work).
    void (*gram_upper)(const double* const* x_re, const double* const* x_im, const ColumnBand* bands, std::size_t count,
                       std::size_t first, double* out, std::size_t out_stride, std::size_t n) noexcept;

    // The updates a Cholesky factorisation in place (columns by columns,
    // row-major, upper triangle) makes to row k from the finished rows above
    // it: for each s < k in order, unless held[s] is not 0, row k from k on
    // -= factor[s][k] times row s from k on (rounded as fused_updates says).
    // Each entry receives exactly the operations, in the same order, that
    // the rows' elimination steps one after the other would give it; only
    // the entry stays in a register between them.
    void (*update_row)(double* factor, std::size_t columns, std::size_t k, const std::uint8_t* held) noexcept;

    // out = r - sum over j < count of coefficients[j] x_j, for i < n.
    void (*subtract_columns)(const double* r_re, const double* r_im, const double* const* x_re,
                             const double* const* x_im, const double* coefficients, std::size_t count, double* out_re,
                             double* out_im, std::size_t n) noexcept;

    // Parts of component_columns, each bit for bit what it computes:
    // the amplitude columns alone (all a component with A = 0 needs: its
    // frequency column is then zero and its model share nothing);
    void (*component_amplitude_columns)(const ColumnTaps& taps, std::size_t first_bin, std::size_t n,
                                        double* re_column_re, double* re_column_im, double* im_column_re,
                                        double* im_column_im) noexcept;
    // the frequency column and the model share, from the amplitude columns
    // that component_columns (or the kernel above) gave for the same taps;
    void (*component_frequency_column)(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
                                       const double* re_column_re, const double* re_column_im,
                                       const double* im_column_re, const double* im_column_im,
                                       double* frequency_column_re, double* frequency_column_im, double* model_re,
                                       double* model_im) noexcept;
    // the model share alone.
    void (*component_model)(const ColumnTaps& taps, std::size_t first_bin, std::size_t n, double a, double b,
                            double* model_re, double* model_im) noexcept;
};

// The kernels this processor can run, baseline first.
std::span<const FitKernels> available_fit_kernels() noexcept;

// The widest kernels this processor can run.
const FitKernels& best_fit_kernels() noexcept;

}  // namespace experimental_live::components
