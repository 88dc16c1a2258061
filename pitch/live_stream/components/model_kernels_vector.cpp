// The vector versions of the model kernel, written once over the vector
// traits V (platform/simd/) and compiled once per instruction set by
// quorl_simd_sources (see fit_kernels_vector.cpp for the scheme). Each vector
// holds W = V::k_floats consecutive bins and performs for each of them exactly
// the operations of add_bins, in the same order.

#ifndef QUORL_SIMD_NAMESPACE
#error "compiled per instruction set through quorl_simd_sources"
#endif

#include "pitch/live_stream/components/model_kernel_loops.hpp"
#include "pitch/live_stream/components/model_kernels.hpp"

// GCC 12 reports the undefined pass-through operand inside its own AVX-512
// convert and extract intrinsics as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace experimental_live::components::QUORL_SIMD_NAMESPACE {
namespace {

using V = platform::simd::QUORL_SIMD_NAMESPACE::Vector;
using Floats = V::Floats;
constexpr std::size_t W = V::k_floats;
constexpr std::size_t D = V::k_doubles;

#define QUORL_INLINE [[gnu::always_inline]] inline

// W entries of a row from bin t on, forwards or (mirrored) backwards.
template <bool Mirrored>
QUORL_INLINE Floats load_bins(const float* row, std::size_t t) noexcept {
    if constexpr (Mirrored) {
        return V::reversed(V::load(row - static_cast<std::ptrdiff_t>(t) - static_cast<std::ptrdiff_t>(W - 1)));
    } else {
        return V::load(row + t);
    }
}

// image_value for W bins from t on.
template <bool Mirrored>
QUORL_INLINE void image_values(const ImageRows& rows, const Floats* weights, std::size_t t, Floats& re,
                               Floats& im) noexcept {
    Floats sum_re = V::mul(weights[0], load_bins<Mirrored>(rows.re[0], t));
    Floats sum_im = V::mul(weights[0], load_bins<Mirrored>(rows.im[0], t));
    for (std::size_t j = 1; j < 4; ++j) {
        sum_re = V::add(sum_re, V::mul(weights[j], load_bins<Mirrored>(rows.re[j], t)));
        sum_im = V::add(sum_im, V::mul(weights[j], load_bins<Mirrored>(rows.im[j], t)));
    }
    re = sum_re;
    im = Mirrored ? V::negated(sum_im) : sum_im;
}

// model[t .. t + W - 1] += the W floats of `add`, each widened to double.
QUORL_INLINE void accumulate(double* model, std::size_t t, Floats add) noexcept {
    V::store(model + t, V::add(V::load(model + t), V::low(add)));
    V::store(model + t + D, V::add(V::load(model + t + D), V::high(add)));
}

template <bool NegativeMirrored, bool PositiveMirrored>
void add_component_model_body(double* model_re, double* model_im, const ImageRows& negative, const ImageRows& positive,
                              float a, float b, std::size_t n) noexcept {
    Floats negative_weights[4], positive_weights[4];
    for (std::size_t j = 0; j < 4; ++j) {
        negative_weights[j] = V::broadcast(negative.weights[j]);
        positive_weights[j] = V::broadcast(positive.weights[j]);
    }
    const Floats va = V::broadcast(a), vb = V::broadcast(b);
    std::size_t t = 0;
    for (; t + W <= n; t += W) {
        Floats u, wi, v, x;
        image_values<NegativeMirrored>(negative, negative_weights, t, u, wi);
        image_values<PositiveMirrored>(positive, positive_weights, t, v, x);
        const Floats add_re = V::sub(V::mul(va, V::add(u, v)), V::mul(vb, V::sub(wi, x)));
        const Floats add_im = V::add(V::mul(vb, V::sub(u, v)), V::mul(va, V::add(wi, x)));
        accumulate(model_re, t, add_re);
        accumulate(model_im, t, add_im);
    }
    add_bins(negative, positive, a, b, model_re, model_im, t, n);
}

void add_component_model(double* model_re, double* model_im, const ModelImage& negative, const ModelImage& positive,
                         double a, double b, std::size_t n) noexcept {
    const ImageRows negative_rows = rows_of(negative), positive_rows = rows_of(positive);
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    if (negative.mirrored) {
        if (positive.mirrored)
            add_component_model_body<true, true>(model_re, model_im, negative_rows, positive_rows, fa, fb, n);
        else
            add_component_model_body<true, false>(model_re, model_im, negative_rows, positive_rows, fa, fb, n);
    } else {
        if (positive.mirrored)
            add_component_model_body<false, true>(model_re, model_im, negative_rows, positive_rows, fa, fb, n);
        else
            add_component_model_body<false, false>(model_re, model_im, negative_rows, positive_rows, fa, fb, n);
    }
}

}  // namespace

ModelKernels model_kernels() noexcept { return {V::k_name, add_component_model}; }

}  // namespace experimental_live::components::QUORL_SIMD_NAMESPACE

#pragma GCC diagnostic pop
