#include "pitch/live_stream/components/cholesky_least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace experimental_live::components {
namespace {

// dot(q, column_j) for the columns from `first` to `last` - 1, written to
// out[(j - first) * out_stride].
void dots_with(const FitKernels& kernels, const double* q_re, const double* q_im, const double* columns_re,
               const double* columns_im, std::size_t stride, std::size_t first, std::size_t last, double* out,
               std::size_t out_stride) noexcept {
    for (std::size_t j = first; j < last; j += k_max_block_columns) {
        const std::size_t count = std::min(k_max_block_columns, last - j);
        double* x_re[k_max_block_columns];
        double* x_im[k_max_block_columns];
        for (std::size_t l = 0; l < count; ++l) {
            // The kernels take writable column pointers; dot_columns only reads them.
            x_re[l] = const_cast<double*>(columns_re + (j + l) * stride);
            x_im[l] = const_cast<double*>(columns_im + (j + l) * stride);
        }
        double dots[k_max_block_columns];
        kernels.dot_columns(q_re, q_im, x_re, x_im, count, dots, stride);
        for (std::size_t l = 0; l < count; ++l) out[(j - first + l) * out_stride] = dots[l];
    }
}

// Four partial sums side by side, so the additions do not wait on each other.
double row_dot(const double* a, const double* b, std::size_t n) noexcept {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Whether every element of a column (n values of each part) is zero: whole
// blocks are compared at once, the first non-zero block ends the search.
bool is_zero(const double* re, const double* im, std::size_t n) noexcept {
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        unsigned nonzero = 0;
        for (std::size_t t = i; t < i + block; ++t) nonzero |= static_cast<unsigned>(re[t] != 0.0 || im[t] != 0.0);
        if (nonzero != 0) return false;
    }
    for (; i < n; ++i)
        if (re[i] != 0.0 || im[i] != 0.0) return false;
    return true;
}

}  // namespace

bool CholeskyLeastSquares::solve(const FitKernels& kernels, const double* columns_re, const double* columns_im,
                                 std::size_t column_count, std::size_t stride, const double* residual_re,
                                 const double* residual_im, bool (*may_hold)(std::size_t), const Output& out,
                                 const GramReuse& reuse, const ColumnBand* bands) noexcept {
    const std::size_t columns = column_count;
    double* const factor = out.factor;
    refinements_ = 0;
    auto column_re = [columns_re, stride](std::size_t j) noexcept { return columns_re + j * stride; };
    auto column_im = [columns_im, stride](std::size_t j) noexcept { return columns_im + j * stride; };

    if (!gram_table(kernels, columns_re, columns_im, columns, stride, out, reuse, bands)) return false;
    if (reuse.keep != nullptr) {
        for (std::size_t i = 0; i < columns; ++i)
            std::copy(factor + i * columns + i, factor + (i + 1) * columns, reuse.keep + i * columns + i);
    }

    // The factor in place, one row at a time: the shares of the finished
    // rows are taken out of row t, so the diagonal entry it reaches is its
    // column's squared norm left after the earlier columns; then row t is
    // finished.
    for (std::size_t t = 0; t < columns; ++t) {
        kernels.update_row(factor, columns, t, out.held);
        double* const row = factor + t * columns;
        const double rho0 = column_norm_[t];
        const double remaining_sq = row[t];
        if (!std::isfinite(remaining_sq)) return false;
        const double limit = 1e-5 * rho0;
        out.held[t] = 0;
        if (rho0 < 1e-12 || remaining_sq < limit * limit) {
            if (!may_hold(t)) return false;
            row[t] = 1.0;
            std::fill(row + t + 1, row + columns, 0.0);
            out.held[t] = 1;
            continue;
        }
        const double rho = std::sqrt(remaining_sq);
        row[t] = rho;
        reciprocal_[t] = 1.0 / rho;
        for (std::size_t k = t + 1; k < columns; ++k) row[k] /= rho;
    }

    double* const x = out.solution;
    dots_with(kernels, residual_re, residual_im, columns_re, columns_im, stride, 0, columns, out.projection, 1);
    if (!substitute(columns, out, out.projection, x)) return false;

    // Corrections against the residual the columns leave, unless the
    // factor shows the first solution already within the limit that ends
    // them.
    double largest = 0.0;
    for (std::size_t j = 0; j < columns; ++j) largest = std::max(largest, std::fabs(x[j]));
    const double growth = inverse_growth(columns, out);
    const bool well_conditioned =
        std::numeric_limits<double>::epsilon() * static_cast<double>(columns) * growth * growth <= k_refinement_limit;
    for (int round = 0; round < k_max_refinements && largest > 0.0 && !well_conditioned; ++round) {
        const double* used_re[k_max_fit_parameters] = {};
        const double* used_im[k_max_fit_parameters] = {};
        double used_x[k_max_fit_parameters];
        std::size_t used = 0;
        for (std::size_t j = 0; j < columns; ++j) {
            if (out.held[j] != 0 || x[j] == 0.0) continue;
            used_re[used] = column_re(j);
            used_im[used] = column_im(j);
            used_x[used++] = x[j];
        }
        kernels.subtract_columns(residual_re, residual_im, used_re, used_im, used_x, used, out.scratch_re,
                                 out.scratch_im, stride);
        dots_with(kernels, out.scratch_re, out.scratch_im, columns_re, columns_im, stride, 0, columns, out.projection,
                  1);
        if (!substitute(columns, out, out.projection, correction_)) return false;
        double change = 0.0;
        largest = 0.0;
        for (std::size_t j = 0; j < columns; ++j) {
            x[j] += correction_[j];
            change = std::max(change, std::fabs(correction_[j]));
            largest = std::max(largest, std::fabs(x[j]));
        }
        refinements_ = round + 1;
        if (!std::isfinite(largest)) return false;
        if (change <= k_refinement_limit * largest) break;
    }
    return true;
}

// The Gram matrix's upper triangle, row i holding the inner products of
// column i with columns i .. K - 1. Columns that are exactly zero (the
// frequency columns of components without amplitude) are left out of the
// table's work: their rows and columns are zero. The columns given by the
// reuse come first in the packed list, so the packed table's entries from
// the first other column on are all it computes; each entry is the same dot
// product whichever column is its row. With bands, a column is zero outside
// its band, so only the band is searched for a non-zero element.
bool CholeskyLeastSquares::gram_table(const FitKernels& kernels, const double* columns_re, const double* columns_im,
                                      std::size_t columns, std::size_t stride, const Output& out,
                                      const GramReuse& reuse, const ColumnBand* bands) noexcept {
    double* const factor = out.factor;
    const bool reusing = reuse.known != nullptr && reuse.given != nullptr;
    auto given = [&](std::size_t j) noexcept { return reusing && reuse.given[j] != 0; };
    const double* packed_re[k_max_fit_parameters] = {};
    const double* packed_im[k_max_fit_parameters] = {};
    std::size_t packed_index[k_max_fit_parameters] = {};
    ColumnBand packed_bands[k_max_fit_parameters] = {};
    std::size_t packed = 0, first_computed = 0;
    for (std::size_t j = 0; j < columns; ++j) {
        // for now: which columns are zero
        const ColumnBand band = bands == nullptr ? ColumnBand{0, stride} : bands[j];
        const std::size_t first = std::min(band.first, stride), end = std::min(band.end, stride);
        const bool empty = end <= first;
        out.held[j] = empty || is_zero(columns_re + j * stride + first, columns_im + j * stride + first, end - first);
    }
    for (const bool given_pass : {true, false}) {
        for (std::size_t j = 0; j < columns; ++j) {
            if (out.held[j] != 0 || given(j) != given_pass) continue;
            packed_re[packed] = columns_re + j * stride;
            packed_im[packed] = columns_im + j * stride;
            if (bands != nullptr) packed_bands[packed] = bands[j];
            packed_index[packed++] = j;
        }
        if (given_pass) first_computed = packed;
    }
    double* const table = reusing ? reuse.scratch : factor;
    kernels.gram_upper(packed_re, packed_im, bands == nullptr ? nullptr : packed_bands, packed, first_computed, table,
                       columns, stride);
    if (!reusing) {
        // In place: spread the packed table out to the columns' places, from
        // the last entry back (no entry moves to an earlier place); with no
        // column left out every entry is in its place already.
        for (std::size_t a = packed == columns ? 0 : packed; a-- > 0;) {
            for (std::size_t b = packed; b-- > a;)
                factor[packed_index[a] * columns + packed_index[b]] = factor[a * columns + b];
        }
    } else {
        for (std::size_t a = 0; a < packed; ++a) {
            for (std::size_t b = std::max(a, first_computed); b < packed; ++b) {
                const std::size_t i = std::min(packed_index[a], packed_index[b]);
                const std::size_t j = std::max(packed_index[a], packed_index[b]);
                factor[i * columns + j] = table[a * columns + b];
            }
        }
        for (std::size_t a = 0; a < first_computed; ++a) {
            for (std::size_t b = a; b < first_computed; ++b) {
                const std::size_t i = packed_index[a], j = packed_index[b];
                factor[i * columns + j] = reuse.known[i * columns + j];
            }
        }
    }
    for (std::size_t j = 0; j < columns; ++j) {
        if (out.held[j] == 0) continue;
        for (std::size_t i = 0; i <= j; ++i) factor[i * columns + j] = 0.0;
        std::fill(factor + j * columns + j, factor + (j + 1) * columns, 0.0);
    }
    for (std::size_t j = 0; j < columns; ++j) {
        const double squared_norm = factor[j * columns + j];
        if (!std::isfinite(squared_norm)) return false;
        column_norm_[j] = std::sqrt(squared_norm);
    }
    return true;
}

// A lower bound of the largest row sum of |T^-T|, T the factor with each
// column scaled by its column's norm (unit diagonal where the columns are
// orthogonal): T^T y = e solved with each e_j = +1 or -1, whichever makes
// |y_j| larger, and the largest |y_j| taken. Usually within a small factor of
// the true norm.
double CholeskyLeastSquares::inverse_growth(std::size_t columns, const Output& out) noexcept {
    const double* const factor = out.factor;
    double* const partial = correction_;  // sum over t < j of T_tj y_t
    double* const inverse_norm = column_norm_;
    std::fill_n(partial, columns, 0.0);
    for (std::size_t k = 0; k < columns; ++k) inverse_norm[k] = out.held[k] != 0 ? 0.0 : 1.0 / column_norm_[k];
    double growth = 0.0;
    for (std::size_t t = 0; t < columns; ++t) {
        if (out.held[t] != 0) continue;
        const double* const row = factor + t * columns;
        const double sign = partial[t] <= 0.0 ? 1.0 : -1.0;
        const double y = (sign - partial[t]) / inverse_norm[t] * reciprocal_[t];
        growth = std::max(growth, std::fabs(y));
        for (std::size_t k = t + 1; k < columns; ++k) partial[k] += row[k] * inverse_norm[k] * y;
    }
    return growth;
}

bool CholeskyLeastSquares::substitute(std::size_t columns, const Output& out, double* y, double* x) const noexcept {
    const double* const factor = out.factor;
    // R^T y = b in place, each finished entry taken out of the later ones
    // at once.
    for (std::size_t t = 0; t < columns; ++t) {
        if (out.held[t] != 0) {
            y[t] = 0.0;
            continue;
        }
        const double* const row = factor + t * columns;
        const double value = y[t] * reciprocal_[t];
        y[t] = value;
        for (std::size_t k = t + 1; k < columns; ++k) y[k] -= row[k] * value;
    }
    // R x = y.
    for (std::size_t j = columns; j-- > 0;) {
        if (out.held[j] != 0) {
            x[j] = 0.0;
            continue;
        }
        const double* const row = factor + j * columns;
        const double value = (y[j] - row_dot(row + j + 1, x + j + 1, columns - j - 1)) * reciprocal_[j];
        if (!std::isfinite(value)) return false;
        x[j] = value;
    }
    return true;
}

}  // namespace experimental_live::components
