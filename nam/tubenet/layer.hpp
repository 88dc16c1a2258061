#pragma once

// One WaveNet layer: a dilated convolution of the residual stream, a 1x1
// mixin of the condition, gating, a head output added to the array's head
// accumulator and the next residual stream, with up to eight FiLM slots
// modulating the intermediate signals from the condition. Per-frame and
// block processing (n <= 256, planar channel-major) give the same bits.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "nam/tubenet/activation.hpp"
#include "nam/tubenet/aligned_floats.hpp"
#include "nam/tubenet/conv.hpp"
#include "nam/tubenet/wavenet_config.hpp"

namespace tubenet {

struct Gating {
    Activation primary;
    Activation secondary;
    std::size_t channels = 0;  // B
    GatingMode mode = GatingMode::None;

    // z: Z x n (Z = B, or 2B when gated or blended), used as scratch;
    // out: B x n.
    void process_block(float* z, float* out, std::size_t n) const noexcept;
    void process_sample(float* z, float* out) const noexcept { process_block(z, out, 1); }
    // The same, then sum[i] = sum[i] + out[i] for the B x n outputs (a Tanh
    // without a gate does both in one pass).
    void process_block_accumulate(float* z, float* out, float* sum, std::size_t n) const noexcept;
};

// Feature-wise modulation: y = x * scale (+ shift), scale and shift from a
// 1x1 projection of the condition.
class FiLM {
public:
    static FiLM create(std::size_t condition_size, std::size_t width, bool shift, std::size_t groups,
                       std::span<const float> weight, std::optional<std::span<const float>> bias);

    // buffer: width x n, modulated in place; condition: Q x n.
    void process_block_in_place(float* buffer, const float* condition, std::size_t n) noexcept;
    void process_block(const float* input, const float* condition, float* output, std::size_t n) noexcept;
    void process_sample_in_place(float* buffer, const float* condition) noexcept;
    void process_sample(const float* input, const float* condition, float* output) noexcept;

    bool copy_state_from(const FiLM& other) noexcept { return projection_.copy_state_from(other.projection_); }
    void reset() noexcept { projection_.reset(); }
    std::size_t width() const noexcept { return width_; }

private:
    FiLM(Conv1d projection, std::size_t width, bool shift);
    void modulate(const float* input, const float* projected, float* output, std::size_t n) const noexcept;

    Conv1d projection_;
    std::size_t width_;
    bool shift_;
    AlignedFloats frame_scratch_;
    AlignedFloats block_scratch_;
};

inline constexpr std::size_t k_slot_conv_pre = 0;
inline constexpr std::size_t k_slot_conv_post = 1;
inline constexpr std::size_t k_slot_input_mixin_pre = 2;
inline constexpr std::size_t k_slot_input_mixin_post = 3;
inline constexpr std::size_t k_slot_activation_pre = 4;
inline constexpr std::size_t k_slot_activation_post = 5;
inline constexpr std::size_t k_slot_layer1x1_post = 6;
inline constexpr std::size_t k_slot_head1x1_post = 7;

struct LayerDims {
    bool head1x1_active = false;
    std::optional<std::size_t> head1x1_out_channels;  // as configured; absent means C
    std::array<bool, k_film_slots> film_shift{};
    std::size_t channels = 0;        // C
    std::size_t bottleneck = 0;      // B
    std::size_t condition_size = 0;  // Q
    std::size_t kernel_size = 1;
    std::size_t dilation = 1;
    std::size_t groups_input = 1;
    std::size_t groups_input_mixin = 1;
    std::size_t groups_layer1x1 = 1;
    std::size_t groups_head1x1 = 1;
    std::array<std::size_t, k_film_slots> film_groups{1, 1, 1, 1, 1, 1, 1, 1};

    // The head 1x1's output width: its configured out_channels, else C.
    std::size_t head1x1_width() const noexcept { return head1x1_out_channels.value_or(channels); }
};

// A layer's working buffers for `frames` frames: modulated input C, conv Z,
// mixin Z, modulated condition Q, gating output B, head output Hh and
// layer 1x1 output C.
struct LayerScratch {
    AlignedFloats input, conv, mixin, condition, gated, head, layer1x1;

    // Buffers of `frames` times each width, in the order above.
    static LayerScratch sized(const std::array<std::size_t, 7>& widths, std::size_t frames);
};

struct WeightsAndBias {
    std::vector<float> weight;
    std::optional<std::vector<float>> bias;
};

struct LayerWeights {
    WeightsAndBias conv;
    std::vector<float> input_mixin;
    std::optional<WeightsAndBias> layer1x1;
    std::optional<WeightsAndBias> head1x1;
    std::array<std::optional<WeightsAndBias>, k_film_slots> films;
};

class Layer {
public:
    static Layer create(const LayerDims& dims, const Gating& gating, const LayerWeights& weights);

    // input, output: C x n; condition: Q x n; head: Hh x n, added to.
    void process_block(const float* input, const float* condition, float* head, float* output, std::size_t n) noexcept;
    void process_sample(const float* input, const float* condition, float* head, float* output) noexcept;

    // The block path with its input written straight into the dilated
    // convolution's history (a layer whose convolution has a kernel of more
    // than one tap, no FiLM before it and a layer 1x1 whose output is not
    // modulated). input_frames(n) gives where the n input frames go, channel
    // c input_stride() * c floats after channel 0's; process_written then
    // runs them, its output rows output_stride floats apart, with the bits of
    // process_block. Nothing else may touch the layer in between.
    bool takes_written_input() const noexcept { return takes_written_input_; }
    float* input_frames(std::size_t n) noexcept { return conv_.input_frames(n); }
    std::size_t input_stride() const noexcept { return conv_.input_stride(); }
    void process_written(const float* condition, float* head, float* output, std::size_t output_stride,
                         std::size_t n) noexcept;

    // Copies conv, mixin, layer 1x1, head 1x1 and the FiLM projections in
    // that order; true at the first whose presence or shape differs (the
    // earlier ones keep what was copied).
    bool copy_state_from(const Layer& other) noexcept;
    void reset() noexcept;

    std::size_t channels() const noexcept { return channels_; }
    std::size_t head_width() const noexcept { return head_width_; }

    // The widths of the layer's buffers, in LayerScratch's order.
    std::array<std::size_t, 7> scratch_widths() const noexcept;
    // Runs blocks in `shared` (at least scratch_widths() x 256 floats in
    // each buffer, kept alive by the caller) instead of buffers of its own,
    // which it releases: the layers of an array run one after another, so
    // one set serves them all and stays in the nearest cache.
    void share_block_scratch(LayerScratch& shared);

private:
    Layer(Conv1d conv, Conv1d mixin) : conv_(std::move(conv)), input_mixin_(std::move(mixin)) {}

    // Where a step finds its input and puts its output: rows `stride` floats
    // apart; `written` when the input is the convolution's own newest frames.
    struct Rows {
        const float* input;
        std::size_t input_stride;
        bool written;
        float* output;
        std::size_t output_stride;
    };

    bool layer1x1_modulated() const noexcept;

    template <bool Frame>
    void step(const Rows& rows, const float* condition, float* head, std::size_t n) noexcept;

    Conv1d conv_;
    Conv1d input_mixin_;
    std::optional<Conv1d> layer1x1_;
    std::optional<Conv1d> head1x1_;
    std::array<std::optional<FiLM>, k_film_slots> films_;
    Gating gating_;
    AlignedFloats single_condition_mixin_;  // Z weights when Q = 1, else empty
    std::size_t channels_ = 0;
    std::size_t bottleneck_ = 0;
    std::size_t condition_size_ = 0;
    std::size_t z_width_ = 0;
    std::size_t head_width_ = 0;
    bool takes_written_input_ = false;
    LayerScratch frame_;
    // The block buffers: own_block_ until an array shares its set.
    std::unique_ptr<LayerScratch> own_block_;
    LayerScratch* block_ = nullptr;
};

}  // namespace tubenet
