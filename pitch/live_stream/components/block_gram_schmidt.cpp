/*
 * Solves a complex-column least-squares problem with real coefficients by blocked modified
 * Gram-Schmidt, then back substitution. Norms are measured first, since both dependence tests
 * compare against them. Within a block the update against the newest source always lags one step:
 * its coefficient waits in pending_ until the subtraction can share a pass with the next inner
 * product. Whoever subtracts a pending coefficient also adds it to r_matrix, so the factor and the
 * columns stay in step. The member arrays are scratch, rewritten by each solve.
 */
#include "pitch/live_stream/components/block_gram_schmidt.hpp"

#include <algorithm>
#include <cmath>

namespace experimental_live::components {

namespace {

// Also the row width of sweep_coefficients, which the header sizes with k_max_block_columns; a
// larger value here would index past that table.
constexpr std::size_t k_block_columns = k_max_block_columns;

// Column j, of `columns`, zeroed and held: its coefficient is 0.
void hold_column(double* re, double* im, std::size_t stride, std::size_t j, std::size_t columns,
                 const BlockGramSchmidt::Output& out) noexcept {
    std::fill_n(re, stride, 0.0);
    std::fill_n(im, stride, 0.0);
    out.held[j] = 1;
    // The unit diagonal keeps back substitution from dividing by zero: with projection 0 and a row
    // of zeros to its right, the coefficient comes out as 0 / 1 = 0.
    out.r_matrix[j * columns + j] = 1.0;
    out.projection[j] = 0.0;
}

}  // namespace

bool BlockGramSchmidt::solve(const FitKernels& kernels, double* columns_re, double* columns_im,
                             std::size_t column_count, std::size_t stride, const double* residual_re,
                             const double* residual_im, bool (*may_hold)(std::size_t), const Output& out) noexcept {
    const Columns columns{columns_re, columns_im, column_count, stride};
    // Coefficients are accumulated with +=, and a held column's row is never written off the
    // diagonal, so both rely on this clearing.
    std::fill_n(out.r_matrix, column_count * column_count, 0.0);
    measure_initial_norms(kernels, columns);
    if (!hold_dependent_columns(columns, may_hold, out)) return false;
    Sources sources;
    for (std::size_t block = 0; block < column_count; block += k_block_columns) {
        const std::size_t block_end = std::min(column_count, block + k_block_columns);
        if (sources.count > 0) catch_up_block(kernels, columns, block, block_end, sources, out);
        for (std::size_t j = block; j < block_end; ++j) {
            // Held columns never become sources, so the pending coefficients of later columns
            // still refer to the last live one.
            if (out.held[j] != 0) continue;
            double* xr = columns.re(j);
            double* xi = columns.im(j);
            const double rho = orthogonalise_column(kernels, columns, j, sources, out);
            // The test is relative: a column of initial norm 2 is dependent once less than 2e-5 is
            // left. A NaN rho compares false, goes on to the diagonal and is refused by the finite
            // check in back substitution.
            if (rho < 1e-5 * initial_norm_[j]) {
                if (!may_hold(j)) return false;
                hold_column(xr, xi, stride, j, column_count, out);
                continue;
            }
            out.r_matrix[j * column_count + j] = rho;
            // Scales the column to unit length, so it must precede the update of the rest, which
            // takes inner products against it.
            out.projection[j] = kernels.divide_and_dot(xr, xi, rho, residual_re, residual_im, stride);
            update_rest_of_block(kernels, columns, j, block_end, sources, out);
            // Appended after the rest of the block is updated, because that step still needs the
            // previous source as the last entry.
            sources.re[sources.count] = xr;
            sources.im[sources.count] = xi;
            sources_[sources.count++] = j;
        }
    }
    return back_substitute(column_count, out);
}

// Each column's norm before any work, a block of columns per kernel call.
void BlockGramSchmidt::measure_initial_norms(const FitKernels& kernels, const Columns& columns) noexcept {
    for (std::size_t j = 0; j < columns.count; j += k_max_block_columns) {
        const std::size_t count = std::min(k_max_block_columns, columns.count - j);
        const double* norm_re[k_max_block_columns];
        const double* norm_im[k_max_block_columns];
        for (std::size_t l = 0; l < count; ++l) {
            norm_re[l] = columns.re(j + l);
            norm_im[l] = columns.im(j + l);
        }
        kernels.squared_norms(norm_re, norm_im, count, initial_norm_ + j, columns.stride);
        // The kernel delivers squares; the roots replace them in place.
        for (std::size_t l = 0; l < count; ++l) initial_norm_[j + l] = std::sqrt(initial_norm_[j + l]);
    }
}

// Columns dependent before any work: held where they may be, else false.
bool BlockGramSchmidt::hold_dependent_columns(const Columns& columns, bool (*may_hold)(std::size_t),
                                              const Output& out) noexcept {
    for (std::size_t j = 0; j < columns.count; ++j) {
        // Flags are set as the loop advances, so an early refusal leaves the later ones untouched.
        out.held[j] = 0;
        if (initial_norm_[j] < 1e-12) {
            if (!may_hold(j)) return false;
            hold_column(columns.re(j), columns.im(j), columns.stride, j, columns.count, out);
        }
    }
    return true;
}

// The block's live columns catch up with all sources but the last, whose
// update stays pending.
void BlockGramSchmidt::catch_up_block(const FitKernels& kernels, const Columns& columns, std::size_t block,
                                      std::size_t block_end, Sources& sources, const Output& out) noexcept {
    std::size_t live[k_block_columns];
    double* live_re[k_block_columns] = {};
    double* live_im[k_block_columns] = {};
    double coefficients[k_block_columns];
    std::size_t live_count = 0;
    for (std::size_t k = block; k < block_end; ++k) {
        if (out.held[k] != 0) continue;
        live[live_count] = k;
        live_re[live_count] = columns.re(k);
        live_im[live_count] = columns.im(k);
        ++live_count;
    }
    // Rows of sweep_coefficients follow the sources and entries within a row follow the packed
    // live columns, not the column numbers.
    kernels.sweep_columns(live_re, live_im, live_count, sources.re, sources.im, sources.count,
                          sources.sweep_coefficients, coefficients, columns.stride);
    // The last source is left out because its coefficient is recorded when it is subtracted. With
    // sources 0, 2 and 3, rows 0 and 2 are filled here and row 3 waits in pending_.
    for (std::size_t t = 0; t + 1 < sources.count; ++t) {
        const std::size_t i = sources_[t];
        const double* recorded = sources.sweep_coefficients + t * k_block_columns;
        for (std::size_t l = 0; l < live_count; ++l) out.r_matrix[i * columns.count + live[l]] += recorded[l];
    }
    for (std::size_t l = 0; l < live_count; ++l) pending_[live[l]] = coefficients[l];
}

// Column j against the sources: the last source's pending update, then a
// second pass, source by source, when the first left less than a hundredth
// of the column. Returns the norm left.
double BlockGramSchmidt::orthogonalise_column(const FitKernels& kernels, const Columns& columns, std::size_t j,
                                              Sources& sources, const Output& out) noexcept {
    double* xr = columns.re(j);
    double* xi = columns.im(j);
    const std::size_t stride = columns.stride;
    double* const r_matrix = out.r_matrix;
    // First pass: only the last source's update is still outstanding.
    double remaining_sq;
    if (sources.count == 0) {
        remaining_sq = kernels.dot(xr, xi, xr, xi, stride);
    } else {
        const std::size_t last = sources_[sources.count - 1];
        r_matrix[last * columns.count + j] += pending_[j];
        remaining_sq =
            kernels.subtract_and_dot(xr, xi, columns.re(last), columns.im(last), pending_[j], xr, xi, stride);
    }
    const double remaining = std::sqrt(remaining_sq);
    // With an initial norm of 2, the second pass runs when less than 0.02 is left. Without any
    // source there is nothing to repeat.
    if (sources.count > 0 && (std::isnan(remaining) || remaining < 0.01 * initial_norm_[j])) {
        double* const column_re_j[1] = {xr};
        double* const column_im_j[1] = {xi};
        double last_coefficient = 0.0;
        // A sweep of one column, so its coefficient against source t is the first entry of row t.
        kernels.sweep_columns(column_re_j, column_im_j, 1, sources.re, sources.im, sources.count,
                              sources.sweep_coefficients, &last_coefficient, stride);
        for (std::size_t t = 0; t + 1 < sources.count; ++t)
            r_matrix[sources_[t] * columns.count + j] += sources.sweep_coefficients[t * k_block_columns];
        const std::size_t last = sources_[sources.count - 1];
        // Both passes add up in the factor: 3.0 from the first and 0.001 from the second record
        // 3.001.
        r_matrix[last * columns.count + j] += last_coefficient;
        remaining_sq =
            kernels.subtract_and_dot(xr, xi, columns.re(last), columns.im(last), last_coefficient, xr, xi, stride);
    }
    // After a second pass this is the newly measured norm, which the caller tests for dependence.
    return std::sqrt(remaining_sq);
}

// q_j is final: the previous source is applied to the rest of the block and
// the coefficients against q_j taken, pending until the rest's turn.
void BlockGramSchmidt::update_rest_of_block(const FitKernels& kernels, const Columns& columns, std::size_t j,
                                            std::size_t block_end, const Sources& sources, const Output& out) noexcept {
    double* xr = columns.re(j);
    double* xi = columns.im(j);
    std::size_t rest[k_block_columns];
    double* rest_re[k_block_columns];
    double* rest_im[k_block_columns];
    double coefficients[k_block_columns];
    std::size_t rest_count = 0;
    for (std::size_t k = j + 1; k < block_end; ++k) {
        if (out.held[k] != 0) continue;
        rest[rest_count] = k;
        rest_re[rest_count] = columns.re(k);
        rest_im[rest_count] = columns.im(k);
        // Packed by position in the rest, so held columns leave no gaps in the kernel's arrays.
        coefficients[rest_count] = pending_[k];
        ++rest_count;
    }
    if (sources.count == 0) {
        kernels.dot_columns(xr, xi, rest_re, rest_im, rest_count, coefficients, columns.stride);
    } else {
        const std::size_t last = sources_[sources.count - 1];
        // Recorded before the kernel call, which overwrites the same array with the coefficients
        // against column j.
        for (std::size_t l = 0; l < rest_count; ++l) out.r_matrix[last * columns.count + rest[l]] += coefficients[l];
        kernels.subtract_and_dot_columns(rest_re, rest_im, rest_count, columns.re(last), columns.im(last), coefficients,
                                         xr, xi, coefficients, columns.stride);
    }
    for (std::size_t l = 0; l < rest_count; ++l) pending_[rest[l]] = coefficients[l];
}

// The solution of the triangular system; false where it is not finite.
bool BlockGramSchmidt::back_substitute(std::size_t columns, const Output& out) noexcept {
    const double* const r_matrix = out.r_matrix;
    // Runs from the last row up, as each row needs the solutions after it. For rows (2, 1) and (0,
    // 4) with projections 5 and 8, the last is 8 / 4 = 2 and the first (5 - 1 * 2) / 2 = 1.5.
    for (std::size_t jj = columns; jj-- > 0;) {
        double sum = out.projection[jj];
        for (std::size_t k = jj + 1; k < columns; ++k) sum -= r_matrix[jj * columns + k] * out.solution[k];
        const double delta = sum / r_matrix[jj * columns + jj];
        if (!std::isfinite(delta)) return false;
        out.solution[jj] = delta;
    }
    return true;
}

}  // namespace experimental_live::components
