#pragma once

// The model half spectrum's inner loop, in one baseline version and in
// wider-vector versions chosen at run time by what the processor offers.
// The model is only ever used in single precision, so the loop reads the
// single-precision copy of the tabulated window transform (half the memory
// traffic of the double-precision table) and forms each component's
// contribution in single precision (sixteen bins per AVX-512 vector); only
// the running sum over components is kept in double precision. Every bin is
// computed on its own with the same operations in the same order (unfused
// multiply, then add or subtract), so every version gives the baseline's
// result bit for bit.

#include <cstddef>
#include <span>

namespace experimental_live::components {

struct ModelKernels {
    const char* name;

    // Adds to the model half spectrum the contribution of one component with
    // amplitude a + ib whose negative and positive images have the given taps:
    // for k < n, with U + iWi = sum_j cn[j] T[on[j] + k] and V + iX the same
    // for the positive image (sums taken in tap order 0..3):
    //   model_re[k] += a (U + V) - b (Wi - X);  model_im[k] += b (U - V) + a (Wi + X),
    // where the weights, a and b are rounded to single precision, everything
    // right of += is evaluated in single precision, and the sum in double.
    void (*add_component_model)(double* model_re, double* model_im, const float* table_re,
                                const float* table_im, const std::size_t* negative_offsets,
                                const double* negative_weights, const std::size_t* positive_offsets,
                                const double* positive_weights, double a, double b,
                                std::size_t n) noexcept;
};

// The kernels this processor can run, baseline first.
std::span<const ModelKernels> available_model_kernels() noexcept;

// The widest kernels this processor can run.
const ModelKernels& best_model_kernels() noexcept;

}  // namespace experimental_live::components
