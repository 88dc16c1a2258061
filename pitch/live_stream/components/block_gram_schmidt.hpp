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
    double initial_norm_[k_max_fit_parameters] = {};  // column norms before orthogonalisation
    double pending_[k_max_fit_parameters] = {};       // coefficient against the last source
    std::size_t sources_[k_max_fit_parameters] = {};  // unit columns so far, ascending
};

}  // namespace experimental_live::components
