#include "nam/tubenet/conv.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"

namespace tubenet {

namespace conv_baseline {
void block(const ConvShape& s, const float* segments, float* output, std::size_t n, const ConvAddend& addend) noexcept;
void frame(const ConvShape& s, const float* history, std::size_t position, float* output) noexcept;
}  // namespace conv_baseline
namespace conv::avx2 {
ConvKernels conv_kernels() noexcept;
}
namespace conv::avx512 {
ConvKernels conv_kernels() noexcept;
}

namespace {

// Frames per channel of a history buffer: the H - 1 frames of history, then
// room for at least a longest block and for as many frames as the history,
// and one cache line more, so that channels lie a power of two apart only by
// chance and the taps of one frame do not crowd into the same cache sets.
std::size_t history_capacity(std::size_t ring_length) noexcept {
    constexpr std::size_t k_line_floats = 16;
    return ring_length - 1 + std::max(k_max_block, ring_length - 1) + k_line_floats;
}

const platform::KernelChoice<ConvKernels>& kernel_choice() noexcept {
    static const platform::KernelChoice<ConvKernels> choice =
        platform::choose_kernels(ConvKernels{"baseline", conv_baseline::block, conv_baseline::frame},
                                 conv::avx2::conv_kernels, conv::avx512::conv_kernels);
    return choice;
}

// Chosen when the library loads, never on the audio thread.
[[maybe_unused]] const platform::KernelChoice<ConvKernels>& k_loaded = kernel_choice();

}  // namespace

std::span<const ConvKernels> available_conv_kernels() noexcept { return kernel_choice().available(); }

const ConvKernels& best_conv_kernels() noexcept { return kernel_choice().best(); }

Conv1d Conv1d::create_grouped(std::size_t in_ch, std::size_t out_ch, std::size_t kernel_size, std::size_t dilation,
                              std::size_t groups, std::span<const float> weight,
                              std::optional<std::span<const float>> bias) {
    if (groups == 0) platform::fatal("conv groups must be >= 1");
    if (in_ch % groups != 0) platform::fatal("in_ch must be divisible by groups");
    if (out_ch % groups != 0) platform::fatal("out_ch must be divisible by groups");
    if (weight.size() != in_ch * out_ch * kernel_size / groups) platform::fatal("grouped conv weight count");
    if (bias && bias->size() != out_ch) platform::fatal("conv bias count");

    Conv1d conv;
    ConvShape& s = conv.shape_;
    s.in = in_ch;
    s.out = out_ch;
    s.kernel_size = kernel_size;
    s.dilation = dilation;
    s.in_per_group = in_ch / groups;
    s.out_per_group = out_ch / groups;
    s.ring_length = dilation * (kernel_size - 1) + 1;
    s.segment_stride = history_capacity(s.ring_length);

    // The file's [o][c][k] order becomes the kernels' [k][c][o].
    conv.weight_ = AlignedFloats(weight.size());
    for (std::size_t o = 0; o < out_ch; ++o) {
        for (std::size_t c = 0; c < s.in_per_group; ++c) {
            for (std::size_t k = 0; k < kernel_size; ++k) {
                conv.weight_[(k * s.in_per_group + c) * out_ch + o] =
                    weight[(o * s.in_per_group + c) * kernel_size + k];
            }
        }
    }
    if (bias) {
        conv.bias_ = AlignedFloats(out_ch);
        std::copy(bias->begin(), bias->end(), conv.bias_.data());
        conv.has_bias_ = true;
    }
    conv.history_ = AlignedFloats(in_ch * s.segment_stride);
    conv.end_ = s.ring_length - 1;
    s.weight = conv.weight_.data();
    s.bias = conv.has_bias_ ? conv.bias_.data() : nullptr;
    conv.kernels_ = &best_conv_kernels();
    return conv;
}

Conv1d Conv1d::create(std::size_t in_ch, std::size_t out_ch, std::size_t kernel_size, std::size_t dilation,
                      std::span<const float> weight, std::optional<std::span<const float>> bias) {
    return create_grouped(in_ch, out_ch, kernel_size, dilation, 1, weight, bias);
}

void Conv1d::process_sample(const float* input, float* output) noexcept {
    make_room(1);
    float* history = history_.data();
    for (std::size_t c = 0; c < shape_.in; ++c) history[c * shape_.segment_stride + end_] = input[c];
    kernels_->frame(shape_, history, end_, output);
    ++end_;
}

// Moves each channel's H - 1 newest frames to the front when the next n
// frames would not fit behind them. With room for at least as many frames
// again as the history holds, this copies about one frame per frame.
void Conv1d::make_room(std::size_t n) noexcept {
    const std::size_t history = shape_.ring_length - 1;
    if (end_ + n <= shape_.segment_stride) return;
    for (std::size_t c = 0; c < shape_.in; ++c) {
        float* channel = history_.data() + c * shape_.segment_stride;
        std::memmove(channel, channel + end_ - history, history * sizeof(float));
    }
    end_ = history;
}

void Conv1d::process_block(const float* input, float* output, std::size_t n) noexcept {
    process_block(input, output, n, ConvAddend{});
}

void Conv1d::process_block(const float* input, float* output, std::size_t n, const ConvAddend& addend) noexcept {
    process_block(input, output, n, n, addend);
}

void Conv1d::process_block(const float* input, float* output, std::size_t output_stride, std::size_t n,
                           const ConvAddend& addend) noexcept {
    if (n == 0) return;
    if (n > k_max_block) platform::fatal("conv block longer than 256 frames");
    if (shape_.kernel_size == 1) {
        // No history: the kernels read the planar input itself, each channel
        // n floats after the previous (the same sums in the same order).
        ConvShape direct = shape_;
        direct.segment_stride = n;
        direct.output_stride = output_stride;
        kernels_->block(direct, input, output, n, addend);
        return;
    }
    float* to = input_frames(n);
    // A plain loop: an inlined memcpy of a few hundred bytes becomes a slow
    // string instruction here.
    const std::size_t stride = shape_.segment_stride;
    for (std::size_t c = 0; c < shape_.in; ++c) {
        const float* from = input + c * n;
        for (std::size_t i = 0; i < n; ++i) to[c * stride + i] = from[i];
    }
    run_written(output, output_stride, n, addend);
}

float* Conv1d::input_frames(std::size_t n) noexcept {
    if (n > k_max_block) platform::fatal("conv block longer than 256 frames");
    make_room(n);
    return history_.data() + end_;
}

void Conv1d::process_written(float* output, std::size_t n, const ConvAddend& addend) noexcept {
    if (n == 0) return;
    run_written(output, n, n, addend);
}

void Conv1d::run_written(float* output, std::size_t output_stride, std::size_t n, const ConvAddend& addend) noexcept {
    // The kernels see each channel from its oldest needed frame on.
    const float* oldest = history_.data() + (end_ - (shape_.ring_length - 1));
    if (output_stride == n) {
        kernels_->block(shape_, oldest, output, n, addend);
    } else {
        ConvShape strided = shape_;
        strided.output_stride = output_stride;
        kernels_->block(strided, oldest, output, n, addend);
    }
    end_ += n;
}

bool Conv1d::copy_state_from(const Conv1d& other) noexcept {
    if (shape_.in != other.shape_.in || shape_.ring_length != other.shape_.ring_length ||
        history_.size() != other.history_.size()) {
        return true;
    }
    if (copy_buffer(history_.span(), other.history_.span())) return true;
    end_ = other.end_;
    return false;
}

void Conv1d::reset() noexcept {
    history_.zero();
    end_ = shape_.ring_length - 1;
}

bool Conv1d::copy_buffer(std::span<float> dst, std::span<const float> src) noexcept {
    if (dst.size() != src.size()) return true;
    if (!src.empty()) std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    return false;
}

}  // namespace tubenet
