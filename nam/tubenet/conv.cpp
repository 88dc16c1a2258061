#include "nam/tubenet/conv.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"

namespace tubenet {

namespace conv_baseline {
void block(const ConvShape& s, const float* segments, float* output, std::size_t n) noexcept;
void frame(const ConvShape& s, const float* ring, std::size_t position, float* output) noexcept;
}  // namespace conv_baseline
namespace conv::avx2 {
ConvKernels conv_kernels() noexcept;
}
namespace conv::avx512 {
ConvKernels conv_kernels() noexcept;
}

namespace {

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
    s.segment_stride = s.ring_length - 1 + k_max_block;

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
    conv.ring_ = AlignedFloats(in_ch * s.ring_length);
    conv.segments_ = AlignedFloats(in_ch * s.segment_stride);
    conv.position_ = s.ring_length - 1;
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
    const std::size_t h = shape_.ring_length;
    position_ = position_ + 1 == h ? 0 : position_ + 1;
    float* ring = ring_.data();
    for (std::size_t c = 0; c < shape_.in; ++c) ring[c * h + position_] = input[c];
    kernels_->frame(shape_, ring, position_, output);
}

// Each channel's segment: its H - 1 newest ring frames, oldest first (two
// copies around the ring's end), then the block's frames.
void Conv1d::assemble_segments(const float* input, std::size_t n) noexcept {
    const std::size_t h = shape_.ring_length;
    const std::size_t history = h - 1;
    const std::size_t oldest = (position_ + 2) % h;
    const std::size_t first_run = std::min(history, h - oldest);
    for (std::size_t c = 0; c < shape_.in; ++c) {
        float* segment = segments_.data() + c * shape_.segment_stride;
        const float* ring = ring_.data() + c * h;
        if (history != 0) {
            std::memcpy(segment, ring + oldest, first_run * sizeof(float));
            std::memcpy(segment + first_run, ring, (history - first_run) * sizeof(float));
        }
        std::memcpy(segment + history, input + c * n, n * sizeof(float));
    }
}

// The block's last min(H, n) frames go to the slots after the write
// position (wrapping); the newest ends at the new write position.
void Conv1d::refresh_ring(const float* input, std::size_t n) noexcept {
    const std::size_t h = shape_.ring_length;
    const std::size_t m = std::min(h, n);
    const std::size_t start = (position_ + 1 + n - m) % h;
    const std::size_t first_run = std::min(m, h - start);
    for (std::size_t c = 0; c < shape_.in; ++c) {
        float* ring = ring_.data() + c * h;
        const float* last = input + c * n + (n - m);
        std::memcpy(ring + start, last, first_run * sizeof(float));
        std::memcpy(ring, last + first_run, (m - first_run) * sizeof(float));
    }
    position_ = (position_ + n) % h;
}

void Conv1d::process_block(const float* input, float* output, std::size_t n) noexcept {
    if (n == 0) return;
    if (n > k_max_block) platform::fatal("conv block longer than 256 frames");
    assemble_segments(input, n);
    kernels_->block(shape_, segments_.data(), output, n);
    refresh_ring(input, n);
}

bool Conv1d::copy_state_from(const Conv1d& other) noexcept {
    if (shape_.in != other.shape_.in || shape_.ring_length != other.shape_.ring_length ||
        ring_.size() != other.ring_.size()) {
        return true;
    }
    if (copy_buffer(ring_.span(), other.ring_.span())) return true;
    position_ = other.position_;
    return false;
}

void Conv1d::reset() noexcept {
    ring_.zero();
    position_ = shape_.ring_length - 1;
}

bool Conv1d::copy_buffer(std::span<float> dst, std::span<const float> src) noexcept {
    if (dst.size() != src.size()) return true;
    if (!src.empty()) std::memcpy(dst.data(), src.data(), src.size() * sizeof(float));
    return false;
}

}  // namespace tubenet
