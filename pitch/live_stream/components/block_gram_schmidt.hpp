#pragma once

// A least-squares solve by QR: the real coefficients x that minimise
// |J x - r| for complex columns J (a column is its real parts and its
// imaginary parts, and inner products run over both) by a QR factorisation
// with modified Gram-Schmidt, then back substitution. The fit solves through
// the normal equations (cholesky_least_squares.hpp), which cost less; this
// solve is the reference the tests hold them to.
//
// Each column j is orthogonalised against the earlier unit columns
// ("sources") in order, x_j -= dot(q_i, x_j) q_i, each update fused with the
// inner product against the next source, with one second pass when the
// first left less than a hundredth of the column's norm. (A column that keeps
// a share s of its norm comes out orthogonal to the sources to about
// machine precision / s, so a hundredth costs at most two decimal digits of
// the sixteen, far below anything the fit resolves; the common lean columns
// of neighbouring components, which keep a third to a half, then need one
// pass instead of two.) The columns are taken
// in blocks small enough to stay in the first-level cache: a block is first
// caught up with every source found before it (each source read once for the
// whole block), then finished column by column, each new source applied at
// once to the rest of the block. Every column sees exactly the sequence of
// updates that column-by-column order gives it, so the result does not depend
// on the blocking.
//
// A column that is dependent (norm below 1e-12, or below 1e-5 of its norm
// after orthogonalisation) refuses the solve unless the caller lets it be
// held: a held column is zeroed and its coefficient is 0.

#include <cstddef>
#include <cstdint>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/window_components.hpp"

namespace experimental_live::components {

class BlockGramSchmidt {
public:
    // Where the solve writes: the triangular factor (column_count squared, row-major),
    // the residual's projections on the unit columns, the solution, and which
    // columns were held (each of `column_count` entries).
    struct Output {
        double* r_matrix;
        double* projection;
        double* solution;
        std::uint8_t* held;
    };

    // Solves for `column_count` (at most k_max_fit_parameters) columns, column j at
    // j * stride of columns_re / columns_im (overwritten by the unit columns),
    // against the residual (stride values each). may_hold(j) says whether
    // column j may be held when dependent. False when a column that may not
    // be held is dependent or the solution is not finite; the outputs are
    // then unspecified.
    bool solve(const FitKernels& kernels, double* columns_re, double* columns_im, std::size_t column_count,
               std::size_t stride, const double* residual_re, const double* residual_im, bool (*may_hold)(std::size_t),
               const Output& out) noexcept;

private:
    // The columns being solved for: column j at j * stride of re and im.
    struct Columns {
        double* re_base;
        double* im_base;
        std::size_t count;
        std::size_t stride;
        double* re(std::size_t j) const noexcept { return re_base + j * stride; }
        double* im(std::size_t j) const noexcept { return im_base + j * stride; }
    };
    // The unit columns found so far ("sources") in the order they were
    // found, and the coefficients a sweep records against each of them.
    struct Sources {
        const double* re[k_max_fit_parameters];
        const double* im[k_max_fit_parameters];
        std::size_t count = 0;
        double sweep_coefficients[k_max_fit_parameters * k_max_block_columns];
    };

    void measure_initial_norms(const FitKernels& kernels, const Columns& columns) noexcept;
    bool hold_dependent_columns(const Columns& columns, bool (*may_hold)(std::size_t), const Output& out) noexcept;
    void catch_up_block(const FitKernels& kernels, const Columns& columns, std::size_t block, std::size_t block_end,
                        Sources& sources, const Output& out) noexcept;
    double orthogonalise_column(const FitKernels& kernels, const Columns& columns, std::size_t j, Sources& sources,
                                const Output& out) noexcept;
    void update_rest_of_block(const FitKernels& kernels, const Columns& columns, std::size_t j, std::size_t block_end,
                              const Sources& sources, const Output& out) noexcept;
    static bool back_substitute(std::size_t columns, const Output& out) noexcept;

    double initial_norm_[k_max_fit_parameters] = {};  // column norms before orthogonalisation
    double pending_[k_max_fit_parameters] = {};       // coefficient against the last source
    std::size_t sources_[k_max_fit_parameters] = {};  // unit columns so far, ascending
};

}  // namespace experimental_live::components
