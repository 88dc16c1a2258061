#pragma once

// A built WaveNet: layer arrays (rechannel, layers, head rechannel), an
// optional post-stack head, and the scaled head output. Runs mono audio in
// place in near-equal blocks of at most 256 frames, one sample at a time,
// or as another model's condition (every output channel). All paths share
// the convolution histories, so they may be interleaved on one stream with
// the same bits. Processing, reset and state copies allocate nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nam/tubenet/activation.hpp"
#include "nam/tubenet/aligned_floats.hpp"
#include "nam/tubenet/conv.hpp"
#include "nam/tubenet/layer.hpp"

namespace tubenet {

class LayerArray {
public:
    static LayerArray create(std::size_t input_size, std::size_t channels, std::size_t head_in, std::size_t head_size,
                             std::size_t head_kernel_size, std::span<const float> rechannel_weight,
                             std::vector<Layer> layers, std::span<const float> head_weight,
                             std::optional<std::span<const float>> head_bias);

    // input: input_size x n; condition: Q x n; head_input: head_in x n;
    // head_output: head_size x n; layer_output: channels x n; n <= 256.
    void process_block(const float* input, const float* condition, const float* head_input, float* head_output,
                       float* layer_output, std::size_t n) noexcept;
    void process_sample(const float* input, const float* condition, const float* head_input, float* head_output,
                        float* layer_output) noexcept;
    bool copy_state_from(const LayerArray& other) noexcept;
    void reset() noexcept;

    std::size_t channels() const noexcept { return channels_; }
    std::size_t head_in() const noexcept { return head_in_; }
    std::size_t head_size() const noexcept { return head_size_; }

private:
    LayerArray(Conv1d rechannel, Conv1d head_rechannel)
        : rechannel_(std::move(rechannel)), head_rechannel_(std::move(head_rechannel)) {}
    template <bool Frame>
    void run(const float* input, const float* condition, const float* head_input, float* head_output,
             float* layer_output, std::size_t n) noexcept;
    void run_layers(float*& a, float*& b, const float* condition, float* head, std::size_t n, bool written) noexcept;

    Conv1d rechannel_;
    Conv1d head_rechannel_;
    std::vector<Layer> layers_;
    std::unique_ptr<LayerScratch> layer_scratch_;  // the block buffers every layer shares
    std::size_t channels_ = 0;
    std::size_t head_in_ = 0;
    std::size_t head_size_ = 0;
    AlignedFloats frame_a_, frame_b_, frame_head_;
    AlignedFloats block_a_, block_b_, block_head_;
};

struct PostStackStage {
    Activation activation;
    Conv1d conv;
};

class PostStackHead {
public:
    PostStackHead(std::vector<PostStackStage> stages, std::size_t input_width, std::size_t output_width);

    // Transforms the first input_width x n values of buffer (overwritten);
    // the result (output_width x n) is valid until the next call.
    const float* process_block(float* buffer, std::size_t n) noexcept;
    const float* process_sample(const float* input) noexcept;
    bool copy_state_from(const PostStackHead& other) noexcept;
    void reset() noexcept;

    std::size_t input_width() const noexcept { return input_width_; }
    std::size_t output_width() const noexcept { return output_width_; }

private:
    std::vector<PostStackStage> stages_;
    std::size_t input_width_;
    std::size_t output_width_;
    AlignedFloats first_, second_, frame_;
};

class Model;

class WaveNet {
public:
    // The arrays in order (at least one, each with a layer, widths chained
    // by the builder), an optional post-stack head, the head scale and the
    // receptive field the builder computed. Without a condition model the
    // condition is the mono input.
    WaveNet(std::vector<LayerArray> arrays, std::unique_ptr<PostStackHead> post_stack_head, float head_scale,
            std::size_t receptive_field);
    // With a condition model: its output channels are every array's condition.
    WaveNet(std::vector<LayerArray> arrays, std::unique_ptr<PostStackHead> post_stack_head, float head_scale,
            std::size_t receptive_field, std::unique_ptr<Model> condition);
    ~WaveNet();
    WaveNet(WaveNet&&) noexcept;
    WaveNet& operator=(WaveNet&&) noexcept;

    // Mono samples in place (output channel 0), in near-equal chunks of at most 256.
    void process_buffer(std::span<float> samples) noexcept;
    float process_sample(float x) noexcept;
    // n <= 256 mono frames in; num_output_channels x n values out, channel-major.
    void process_block_multi(const float* source, float* destination, std::size_t n) noexcept;
    std::size_t num_output_channels() const noexcept;
    std::size_t receptive_field() const noexcept { return receptive_field_; }

    // Arrays, post-stack head and frame scratch in that order; true at the
    // first difference (earlier parts keep what was copied).
    bool copy_state_from(const WaveNet& other) noexcept;
    void reset() noexcept;

private:
    // The arrays on the n frames of the input block; returns the scaled (and
    // post-stack) output, num_output_channels x n.
    const float* run_arrays_block(std::size_t n) noexcept;

    std::vector<LayerArray> arrays_;
    std::unique_ptr<PostStackHead> post_stack_head_;
    float head_scale_;
    std::size_t receptive_field_;
    std::unique_ptr<Model> condition_;
    std::size_t condition_channels_ = 1;
    AlignedFloats input_block_, condition_block_;
    AlignedFloats head_block_a_, head_block_b_, layer_block_c_, layer_block_d_;
    AlignedFloats head_frame_a_, head_frame_b_, layer_frame_c_, layer_frame_d_;
    AlignedFloats post_input_block_;
};

}  // namespace tubenet
