#pragma once

#include <cstddef>

namespace tubenet {

// What the convolution kernels need to know of a Conv1d.
struct ConvShape {
    std::size_t in = 0;
    std::size_t out = 0;
    std::size_t kernel_size = 1;
    std::size_t dilation = 1;
    std::size_t in_per_group = 0;
    std::size_t out_per_group = 0;
    std::size_t ring_length = 1;     // H
    std::size_t segment_stride = 0;  // frames per channel of the history buffer
    const float* weight = nullptr;   // [k][c][o]
    const float* bias = nullptr;     // out values, or nullptr
    // Floats between rows of a block's output; 0 for n.
    std::size_t output_stride = 0;
};

// A term added to every output of a block after its sum is complete, in
// the one pass that stores it: nothing, a row-major O x n signal whose rows
// lie rows_stride floats apart, 0 for n (out = sum + rows[o * stride + t]),
// or the product of a per-output weight and a one-channel signal
// (out = sum + (+0.0 + weight[o] * signal[t]), the bits of a separate
// bias-free 1x1 convolution of that signal added after).
struct ConvAddend {
    const float* rows = nullptr;
    std::size_t rows_stride = 0;
    const float* weight = nullptr;
    const float* signal = nullptr;
};

// One instruction-set version of the kernels.
struct ConvKernels {
    const char* name;
    void (*block)(const ConvShape& s, const float* segments, float* output, std::size_t n,
                  const ConvAddend& addend) noexcept;
    // The frame at `position` of each channel's history, from the H - 1
    // before it.
    void (*frame)(const ConvShape& s, const float* history, std::size_t position, float* output) noexcept;
};

}  // namespace tubenet
