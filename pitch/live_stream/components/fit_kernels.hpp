#pragma once

// The inner loops of the window component model, in one baseline version and
// in wider-vector versions chosen at run time by what the processor offers.
// Every version computes element-wise results bit for bit like the baseline
// (unfused multiply, then add or subtract); only the summation order of the
// inner products differs, which the model allows.

#include <cstddef>
#include <span>

namespace experimental_live::components {

struct FitKernels {
    const char* name;

    // Sum over i < n of a_re[i] b_re[i] + a_im[i] b_im[i], in any order.
    double (*dot)(const double* a_re, const double* a_im, const double* b_re, const double* b_im,
                  std::size_t n) noexcept;

    // One Gram-Schmidt update of the column x against the unit column q:
    // x[i] -= coefficient * q[i] for i < n (product rounded, then subtracted),
    // then returns dot(next, x) of the updated x. `next` may be x itself.
    double (*subtract_and_dot)(double* x_re, double* x_im, const double* q_re, const double* q_im,
                               double coefficient, const double* next_re, const double* next_im,
                               std::size_t n) noexcept;

    // Adds to the model half spectrum the contribution of one component with
    // amplitude a + ib whose negative and positive images have the given taps:
    // for k < n, with U + iWi = sum_j cn[j] T[on[j] + k] and V + iX the same
    // for the positive image (sums taken in tap order 0..3):
    //   model_re[k] += a (U + V) - b (Wi - X);  model_im[k] += b (U - V) + a (Wi + X).
    void (*add_component_model)(double* model_re, double* model_im, const double* table_re,
                                const double* table_im, const std::size_t* negative_offsets,
                                const double* negative_weights, const std::size_t* positive_offsets,
                                const double* positive_weights, double a, double b,
                                std::size_t n) noexcept;
};

// The kernels this processor can run, baseline first.
std::span<const FitKernels> available_fit_kernels() noexcept;

// The widest kernels this processor can run.
const FitKernels& best_fit_kernels() noexcept;

}  // namespace experimental_live::components
