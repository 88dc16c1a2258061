#include "pitch/live_stream/components/block_gram_schmidt.hpp"

#include <algorithm>
#include <cmath>

namespace experimental_live::components {

bool BlockGramSchmidt::solve(const FitKernels& kernels, double* columns_re, double* columns_im,
                             std::size_t column_count, std::size_t stride, const double* residual_re,
                             const double* residual_im, bool (*may_hold)(std::size_t), const Output& out) noexcept {
    const std::size_t columns = column_count;
    double* const r_matrix = out.r_matrix;
    constexpr std::size_t k_block_columns = k_max_block_columns;
    std::fill_n(r_matrix, columns * columns, 0.0);
    double* const xr_base = columns_re;
    double* const xi_base = columns_im;
    auto column_re = [xr_base, stride](std::size_t j) noexcept { return xr_base + j * stride; };
    auto column_im = [xi_base, stride](std::size_t j) noexcept { return xi_base + j * stride; };
    for (std::size_t j = 0; j < columns; j += k_max_block_columns) {
        const std::size_t count = std::min(k_max_block_columns, columns - j);
        const double* norm_re[k_max_block_columns];
        const double* norm_im[k_max_block_columns];
        for (std::size_t l = 0; l < count; ++l) {
            norm_re[l] = column_re(j + l);
            norm_im[l] = column_im(j + l);
        }
        kernels.squared_norms(norm_re, norm_im, count, initial_norm_ + j, stride);
        for (std::size_t l = 0; l < count; ++l) initial_norm_[j + l] = std::sqrt(initial_norm_[j + l]);
    }
    for (std::size_t j = 0; j < columns; ++j) {
        const double rho0 = initial_norm_[j];
        out.held[j] = 0;
        if (rho0 < 1e-12) {
            // Dependent before any work: refused, or held.
            if (!may_hold(j)) return false;
            std::fill_n(column_re(j), stride, 0.0);
            std::fill_n(column_im(j), stride, 0.0);
            out.held[j] = 1;
            r_matrix[j * columns + j] = 1.0;
            out.projection[j] = 0.0;
        }
    }
    std::size_t source_count = 0;
    // The sources' columns in the order they were found, and the
    // coefficients a sweep records for each of them.
    const double* source_re[k_max_fit_parameters];
    const double* source_im[k_max_fit_parameters];
    double sweep_coefficients[k_max_fit_parameters * k_block_columns];
    for (std::size_t block = 0; block < columns; block += k_block_columns) {
        const std::size_t block_end = std::min(columns, block + k_block_columns);
        if (source_count > 0) {
            // Catch up with all sources but the last, whose update stays pending.
            std::size_t live[k_block_columns];
            double* live_re[k_block_columns];
            double* live_im[k_block_columns];
            double coefficients[k_block_columns];
            std::size_t live_count = 0;
            for (std::size_t k = block; k < block_end; ++k) {
                if (out.held[k] != 0) continue;
                live[live_count] = k;
                live_re[live_count] = column_re(k);
                live_im[live_count] = column_im(k);
                ++live_count;
            }
            kernels.sweep_columns(live_re, live_im, live_count, source_re, source_im, source_count, sweep_coefficients,
                                  coefficients, stride);
            for (std::size_t t = 0; t + 1 < source_count; ++t) {
                const std::size_t i = sources_[t];
                const double* recorded = sweep_coefficients + t * k_block_columns;
                for (std::size_t l = 0; l < live_count; ++l) r_matrix[i * columns + live[l]] += recorded[l];
            }
            for (std::size_t l = 0; l < live_count; ++l) pending_[live[l]] = coefficients[l];
        }
        for (std::size_t j = block; j < block_end; ++j) {
            if (out.held[j] != 0) continue;
            double* xr = column_re(j);
            double* xi = column_im(j);
            const double rho0 = initial_norm_[j];
            // First pass: only the last source's update is still outstanding.
            double remaining_sq;
            if (source_count == 0) {
                remaining_sq = kernels.dot(xr, xi, xr, xi, stride);
            } else {
                const std::size_t last = sources_[source_count - 1];
                r_matrix[last * columns + j] += pending_[j];
                remaining_sq =
                    kernels.subtract_and_dot(xr, xi, column_re(last), column_im(last), pending_[j], xr, xi, stride);
            }
            // Second pass, column by column, when the first left less than a
            // hundredth of the column.
            const double remaining = std::sqrt(remaining_sq);
            if (source_count > 0 && (std::isnan(remaining) || remaining < 0.01 * rho0)) {
                double* const column_re_j[1] = {xr};
                double* const column_im_j[1] = {xi};
                double last_coefficient = 0.0;
                kernels.sweep_columns(column_re_j, column_im_j, 1, source_re, source_im, source_count,
                                      sweep_coefficients, &last_coefficient, stride);
                for (std::size_t t = 0; t + 1 < source_count; ++t)
                    r_matrix[sources_[t] * columns + j] += sweep_coefficients[t * k_block_columns];
                const std::size_t last = sources_[source_count - 1];
                r_matrix[last * columns + j] += last_coefficient;
                remaining_sq = kernels.subtract_and_dot(xr, xi, column_re(last), column_im(last), last_coefficient, xr,
                                                        xi, stride);
            }
            const double rho = std::sqrt(remaining_sq);
            if (rho < 1e-5 * rho0) {
                if (!may_hold(j)) return false;
                std::fill_n(xr, stride, 0.0);
                std::fill_n(xi, stride, 0.0);
                out.held[j] = 1;
                r_matrix[j * columns + j] = 1.0;
                out.projection[j] = 0.0;
                continue;
            }
            r_matrix[j * columns + j] = rho;
            out.projection[j] = kernels.divide_and_dot(xr, xi, rho, residual_re, residual_im, stride);
            // q_j is final: apply the previous source to the rest of the
            // block and take the coefficients against q_j.
            {
                std::size_t rest[k_block_columns];
                double* rest_re[k_block_columns];
                double* rest_im[k_block_columns];
                double coefficients[k_block_columns];
                std::size_t rest_count = 0;
                for (std::size_t k = j + 1; k < block_end; ++k) {
                    if (out.held[k] != 0) continue;
                    rest[rest_count] = k;
                    rest_re[rest_count] = column_re(k);
                    rest_im[rest_count] = column_im(k);
                    coefficients[rest_count] = pending_[k];
                    ++rest_count;
                }
                if (source_count == 0) {
                    kernels.dot_columns(xr, xi, rest_re, rest_im, rest_count, coefficients, stride);
                } else {
                    const std::size_t last = sources_[source_count - 1];
                    for (std::size_t l = 0; l < rest_count; ++l) r_matrix[last * columns + rest[l]] += coefficients[l];
                    kernels.subtract_and_dot_columns(rest_re, rest_im, rest_count, column_re(last), column_im(last),
                                                     coefficients, xr, xi, coefficients, stride);
                }
                for (std::size_t l = 0; l < rest_count; ++l) pending_[rest[l]] = coefficients[l];
            }
            source_re[source_count] = xr;
            source_im[source_count] = xi;
            sources_[source_count++] = j;
        }
    }
    // Back substitution.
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
