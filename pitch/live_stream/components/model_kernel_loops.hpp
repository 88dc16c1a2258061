#pragma once

// The model kernel's per-bin loop in plain C++: the baseline, and every
// vector version's tail, compiled in each including translation unit with its
// flags (model_kernels.cpp, model_kernels_vector.cpp). Everything is in an
// anonymous namespace so that no instance is shared between units compiled
// with different flags.

#include <cstddef>

#include "pitch/live_stream/components/model_kernels.hpp"

namespace experimental_live::components {
namespace {

// An image's rows, weights rounded to single precision, and the direction
// and sign it is read with.
struct ImageRows {
    const float* re[4];
    const float* im[4];
    float weights[4];
    std::ptrdiff_t step;  // +1 forwards, -1 backwards (mirrored)
    float sign;           // -1 for a mirrored image's imaginary part
};

ImageRows rows_of(const ModelImage& image) noexcept {
    ImageRows rows;
    for (std::size_t j = 0; j < 4; ++j) {
        rows.re[j] = image.re[j];
        rows.im[j] = image.im[j];
        rows.weights[j] = static_cast<float>(image.weights[j]);
    }
    rows.step = image.mirrored ? -1 : 1;
    rows.sign = image.mirrored ? -1.0f : 1.0f;
    return rows;
}

// The image's value at bin t: the weighted sums in tap order, the imaginary
// one negated for a mirrored image (negation is exact, so this equals summing
// the conjugated entries).
[[gnu::always_inline]] inline void image_value(const ImageRows& rows, std::size_t t, float& re, float& im) noexcept {
    const std::ptrdiff_t at = rows.step * static_cast<std::ptrdiff_t>(t);
    const float* w = rows.weights;
    re = w[0] * rows.re[0][at] + w[1] * rows.re[1][at] + w[2] * rows.re[2][at] + w[3] * rows.re[3][at];
    const float im_sum = w[0] * rows.im[0][at] + w[1] * rows.im[1][at] + w[2] * rows.im[2][at] + w[3] * rows.im[3][at];
    im = rows.sign < 0.0f ? -im_sum : im_sum;
}

// The update at bins first..n-1, one bin at a time: the baseline, and every
// version's tail. Every vector version performs exactly these operations.
[[gnu::always_inline]] inline void add_bins(const ImageRows& negative, const ImageRows& positive, float a, float b,
                                            double* __restrict model_re, double* __restrict model_im, std::size_t first,
                                            std::size_t n) noexcept {
    for (std::size_t t = first; t < n; ++t) {
        float u, wi, v, x;
        image_value(negative, t, u, wi);
        image_value(positive, t, v, x);
        const float add_re = a * (u + v) - b * (wi - x);
        const float add_im = b * (u - v) + a * (wi + x);
        model_re[t] += static_cast<double>(add_re);
        model_im[t] += static_cast<double>(add_im);
    }
}

}  // namespace
}  // namespace experimental_live::components
