#pragma once

// The least-squares step of the spectral fit: the real coefficients x that
// minimise |J x - r| for complex columns J (a column is its real parts and
// its imaginary parts, and inner products run over both), through the normal
// equations J^T J x = J^T r.
//
// The Gram matrix J^T J is a table of independent inner products, each read
// straight from the columns, so it costs about half the arithmetic of a
// Gram-Schmidt factorisation and writes nothing back to the columns. Its
// Cholesky factor R (J^T J = R^T R) is the R a QR factorisation of J gives,
// found column by column in the same order, so a
// column's remaining norm is judged the same way: a column that is dependent
// (norm below 1e-12, or below 1e-5 of its norm once its share in the earlier
// columns is taken out) refuses the solve unless the caller lets it be held;
// a held column takes no part and its coefficient is 0.
//
// Forming J^T J squares the condition number: a column keeping a share s of
// its norm costs about twice the decimal digits it costs a QR solve. So
// unless an estimate of the condition number from the factor shows the first
// solution within k_refinement_limit already (most of the fit's steps), it is
// corrected against the true residual r - J x, computed from the columns
// themselves, and solved again through the same factor (corrected
// semi-normal equations), until the correction falls below that limit (at
// most k_max_refinements times). With the dependence limit above
// (s >= 1e-5) that gives the accuracy of a QR solve.

#include <cstddef>
#include <cstdint>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/window_components.hpp"

namespace experimental_live::components {

class CholeskyLeastSquares {
public:
    static constexpr int k_max_refinements = 3;
    // Relative change of the solution below which no further correction is
    // sought.
    static constexpr double k_refinement_limit = 1e-12;

    // Where the solve writes: the factor R (column_count squared, row-major,
    // upper triangular: column j holds column j's share in the earlier
    // columns' orthonormal directions, then its remaining norm), R^-T J^T r
    // for the last residual solved for (the corrected one when corrections
    // ran), the solution, and which columns were held (each of
    // `column_count` entries). `scratch_re` / `scratch_im` (stride values
    // each) take the corrected residual.
    struct Output {
        double* factor;
        double* projection;
        double* solution;
        std::uint8_t* held;
        double* scratch_re;
        double* scratch_im;
    };

    // The Gram table shared between solves of overlapping columns. `scratch`
    // (column_count squared) takes the packed inner products of a solve that
    // reuses entries (the others build the table in place). When `keep` is
    // set, the table's upper triangle (column_count squared, row-major) is
    // written there before it is factorised. When `known` and `given` are
    // set, the entry of columns i <= j that are both given (given[i] and
    // given[j] not 0) is read from known[i * column_count + j] instead of
    // computed: the table a solve kept for the same columns, so the solve
    // gives the same bits as without it.
    struct GramReuse {
        double* scratch;
        double* keep;
        const double* known;
        const std::uint8_t* given;
    };

    // Solves for `column_count` (at most k_max_fit_parameters) columns,
    // column j at j * stride of columns_re / columns_im (left unchanged),
    // against the residual (stride values each). may_hold(j) says whether
    // column j may be held when dependent. False when a column that may not
    // be held is dependent or the solution is not finite; the outputs are
    // then unspecified. With `bands` (column_count entries), column j is zero
    // outside bands[j] (FitKernels::gram_upper): the Gram table forms each
    // inner product only where both columns may be non-zero, with the bits
    // of the whole columns' products.
    bool solve(const FitKernels& kernels, const double* columns_re, const double* columns_im, std::size_t column_count,
               std::size_t stride, const double* residual_re, const double* residual_im, bool (*may_hold)(std::size_t),
               const Output& out, const GramReuse& reuse, const ColumnBand* bands = nullptr) noexcept;
    // The same with every inner product computed, in place in the factor.
    bool solve(const FitKernels& kernels, const double* columns_re, const double* columns_im, std::size_t column_count,
               std::size_t stride, const double* residual_re, const double* residual_im, bool (*may_hold)(std::size_t),
               const Output& out) noexcept {
        return solve(kernels, columns_re, columns_im, column_count, stride, residual_re, residual_im, may_hold, out,
                     {out.factor, nullptr, nullptr, nullptr});
    }

    // Refinement rounds the last solve took (0 .. k_max_refinements).
    int refinements() const noexcept { return refinements_; }

private:
    // The Gram table's upper triangle in the factor's places; false when a
    // squared norm is not finite.
    bool gram_table(const FitKernels& kernels, const double* columns_re, const double* columns_im, std::size_t columns,
                    std::size_t stride, const Output& out, const GramReuse& reuse, const ColumnBand* bands) noexcept;
    double inverse_growth(std::size_t columns, const Output& out) noexcept;

    // y = R^-T y in place, then x = R^-1 y, skipping held columns; false
    // when x is not finite.
    bool substitute(std::size_t columns, const Output& out, double* y, double* x) const noexcept;

    // Work space, kept to three columns' worth since every fit instance
    // holds a solver:
    double column_norm_[k_max_fit_parameters] = {};  // each column's norm; for the estimate, its inverse
    double reciprocal_[k_max_fit_parameters] = {};   // 1 / the factor's diagonal
    double correction_[k_max_fit_parameters] = {};   // the estimate's sums, then each correction
    int refinements_ = 0;
};

}  // namespace experimental_live::components
