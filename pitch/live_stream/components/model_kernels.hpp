#pragma once

// The model half spectrum's inner loop, in one baseline version and in
// wider-vector versions chosen at run time by what the processor offers.
// The model is only ever used in single precision, so the loop reads a
// single-precision copy of the tabulated window transform and forms each
// component's contribution in single precision (sixteen bins per AVX-512
// vector); only the running sum over components is kept in double precision.
// Every bin is computed on its own with the same operations in the same order
// (unfused multiply, then add or subtract), so every version gives the
// baseline's result bit for bit.
//
// The copy holds only the transform at offsets 0 .. N/2 (and a small margin
// either side): the transform of a real window is conjugate symmetric,
// W(-f) = conj W(f), and periodic in N, so every offset the model needs is
// either in the copy or the conjugate of an entry there, read backwards as the
// bin rises. At a third of the full table's size the copy stays in the
// second-level cache between frames.

#include <cstddef>
#include <span>

namespace experimental_live::components {

// One image of a component over a piece of consecutive bins t = 0 .. n-1: tap
// j's entry at bin t is re[j][t] + i im[j][t], or, when `mirrored`, the
// conjugate of re[j][-t] + i im[j][-t] (the rows read backwards).
struct ModelImage {
    const float* re[4];
    const float* im[4];
    double weights[4];
    bool mirrored;
};

struct ModelKernels {
    const char* name;

    // Adds to the model over a piece of n bins the contribution of one
    // component with amplitude a + ib whose negative and positive images have
    // the given taps: with U + iWi = sum_j w[j] entry_j(t) of the negative image
    // and V + iX the same for the positive one (sums taken in tap order 0..3,
    // a mirrored image's imaginary sum negated afterwards):
    //   model_re[t] += a (U + V) - b (Wi - X);  model_im[t] += b (U - V) + a (Wi + X),
    // where the weights, a and b are rounded to single precision, everything
    // right of += is evaluated in single precision, and the sum in double.
    void (*add_component_model)(double* model_re, double* model_im, const ModelImage& negative,
                                const ModelImage& positive, double a, double b, std::size_t n) noexcept;
};

// The kernels this processor can run, baseline first.
std::span<const ModelKernels> available_model_kernels() noexcept;

// The widest kernels this processor can run.
const ModelKernels& best_model_kernels() noexcept;

}  // namespace experimental_live::components
