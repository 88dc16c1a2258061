#pragma once

// Conv1d: the causal, dilated, optionally grouped one-dimensional
// convolution behind every weighted stage of a WaveNet. A streaming object:
// it keeps, per input channel, the H = dilation * (kernel_size - 1) + 1
// frames one output depends on, so a signal may be fed a frame at a time, in
// blocks of up to 256 frames or any mix, with bit-identical results. Each
// channel's frames lie in one linear buffer, oldest first, new frames
// appended; the newest H - 1 move back to the front when the buffer is full,
// so the kernels read every tap's frames as one contiguous run.
//
// Signals are planar and channel-major: n frames of C channels are C * n
// floats, channel c's frames at c * n .. c * n + n - 1. Everything is
// allocated at creation; processing, reset and state copies allocate nothing.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "nam/tubenet/aligned_floats.hpp"
#include "nam/tubenet/conv_shape.hpp"

namespace tubenet {

inline constexpr std::size_t k_max_block = 256;

class Conv1d {
public:
    // Weight of output o, its group's input c and tap k at
    // ((o * in_per_group) + c) * kernel_size + k. The checks are programming
    // errors (the builder validates every file first) and stop the program:
    // "conv groups must be >= 1", "in_ch must be divisible by groups",
    // "out_ch must be divisible by groups", "grouped conv weight count",
    // "conv bias count".
    static Conv1d create_grouped(std::size_t in_ch, std::size_t out_ch, std::size_t kernel_size, std::size_t dilation,
                                 std::size_t groups, std::span<const float> weight,
                                 std::optional<std::span<const float>> bias);
    static Conv1d create(std::size_t in_ch, std::size_t out_ch, std::size_t kernel_size, std::size_t dilation,
                         std::span<const float> weight, std::optional<std::span<const float>> bias);

    // One frame: in_ch values in, out_ch values out.
    void process_sample(const float* input, float* output) noexcept;
    // n <= 256 frames, planar in_ch x n in, out_ch x n out; n = 0 does nothing.
    void process_block(const float* input, float* output, std::size_t n) noexcept;
    // The same with `addend` added to each output as its sum is stored (the
    // bits of adding it in a pass after); its rows may be output itself.
    void process_block(const float* input, float* output, std::size_t n, const ConvAddend& addend) noexcept;
    // The same with the output's rows output_stride floats apart.
    void process_block(const float* input, float* output, std::size_t output_stride, std::size_t n,
                       const ConvAddend& addend) noexcept;
    // A block whose input is written straight into the history (kernel
    // size > 1): input_frames(n) makes room for n frames and returns where
    // they go, channel c's input_stride() * c floats after channel 0's;
    // process_written then runs those n frames, as process_block would have
    // run them. Nothing else may touch this Conv1d in between.
    float* input_frames(std::size_t n) noexcept;
    std::size_t input_stride() const noexcept { return shape_.segment_stride; }
    void process_written(float* output, std::size_t n, const ConvAddend& addend) noexcept;
    std::size_t kernel_size() const noexcept { return shape_.kernel_size; }
    // True (refused, nothing copied) unless in_ch, the ring length and the
    // history sizes agree; then the history and its end are copied.
    bool copy_state_from(const Conv1d& other) noexcept;
    // Zero history, write position H - 1.
    void reset() noexcept;

    std::size_t in_channels() const noexcept { return shape_.in; }
    std::size_t out_channels() const noexcept { return shape_.out; }
    std::size_t ring_length() const noexcept { return shape_.ring_length; }

    // Runs with this version of the kernels (tests and benchmarks; every
    // version gives the same bits). Not on the audio thread.
    void use_kernels(const ConvKernels& kernels) noexcept { kernels_ = &kernels; }

    // dst = src when their lengths agree (false); otherwise nothing (true).
    static bool copy_buffer(std::span<float> dst, std::span<const float> src) noexcept;

private:
    Conv1d() = default;
    void make_room(std::size_t n) noexcept;
    void run_written(float* output, std::size_t output_stride, std::size_t n, const ConvAddend& addend) noexcept;

    ConvShape shape_;
    AlignedFloats weight_;
    AlignedFloats bias_;
    bool has_bias_ = false;
    AlignedFloats history_;  // in channels of segment_stride frames
    std::size_t end_ = 0;    // one past the newest frame
    const ConvKernels* kernels_ = nullptr;
};

// Every version of the kernels this processor runs, baseline first; the
// widest is used. Tests and benchmarks may force one.
std::span<const ConvKernels> available_conv_kernels() noexcept;
const ConvKernels& best_conv_kernels() noexcept;

}  // namespace tubenet
