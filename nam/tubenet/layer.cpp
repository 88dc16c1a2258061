/*
 * Runs one layer of the network over a block or a single frame: a dilated convolution plus a
 * projection of the condition, gating, a contribution to the head accumulator, and a residual
 * output. Layer::create fixes which optional parts exist and sizes the scratch, and both paths
 * then go through the step template. FiLM scales, and optionally shifts, intermediate rows by
 * values projected from the condition. Data is channel-major, one row of n frames per channel,
 * except that written input and its output may have wider strides. Blocks must not exceed
 * k_max_block frames, the size of the block scratch.
 */
#include "nam/tubenet/layer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/batch_math_f32.hpp"
#include "platform/fatal.hpp"

namespace tubenet {

namespace {

// The span views the bias stored in w, so w must outlive the result. No bias gives nullopt, not an
// empty span.
std::optional<std::span<const float>> bias_of(const WeightsAndBias& w) {
    if (!w.bias) return std::nullopt;
    return std::span<const float>(*w.bias);
}

}  // namespace

// In the two gated modes z holds 2 * channels rows: the signal, then the gate. With 2 channels and
// 4 frames, count is 8 and the gate starts at z + 8. The gate half is activated in place, so z is
// not preserved.
void Gating::process_block(float* z, float* out, std::size_t n) const noexcept {
    const std::size_t count = channels * n;
    switch (mode) {
        case GatingMode::None: primary.apply(z, out, count); return;
        case GatingMode::Gated: {
            primary.apply(z, out, count);
            float* gate = z + count;
            secondary.apply(gate, count);
            for (std::size_t i = 0; i < count; ++i) out[i] = out[i] * gate[i];
            return;
        }
        // Mixes the signal before and after its activation, so out must not overlap z: the first
        // half of z has to survive the primary activation. With z = 2, an activated value of 1 and
        // g = 0.25, the result is 2 * 0.75 + 0.25 * 1 = 1.75.
        case GatingMode::Blended: {
            primary.apply(z, out, count);
            float* gate = z + count;
            secondary.apply(gate, count);
            for (std::size_t i = 0; i < count; ++i) {
                const float g = gate[i];
                const float keep = z[i] * (1.0f - g);
                const float blend = g * out[i];
                out[i] = keep + blend;
            }
            return;
        }
    }
}

// Fills out and also adds it into sum, so sum must hold valid values beforehand. Ungated tanh does
// both in one batch call; other cases gate first and add in a second loop.
void Gating::process_block_accumulate(float* z, float* out, float* sum, std::size_t n) const noexcept {
    const std::size_t count = channels * n;
    if (mode == GatingMode::None && primary.kind == Activation::Kind::Tanh) {
        platform::batch_math::tanh_accumulate_f32(z, out, sum, count);
        return;
    }
    process_block(z, out, n);
    for (std::size_t i = 0; i < count; ++i) sum[i] = sum[i] + out[i];
}

// With a shift the projection yields two values per channel, so both scratch buffers double. The
// block buffer holds k_max_block frames, which bounds the n of process_block.
FiLM::FiLM(Conv1d projection, std::size_t width, bool shift)
    : projection_(std::move(projection)),
      width_(width),
      shift_(shift),
      frame_scratch_(shift ? 2 * width : width),
      block_scratch_((shift ? 2 * width : width) * k_max_block) {}

FiLM FiLM::create(std::size_t condition_size, std::size_t width, bool shift, std::size_t groups,
                  std::span<const float> weight, std::optional<std::span<const float>> bias) {
    return FiLM(Conv1d::create_grouped(condition_size, shift ? 2 * width : width, 1, 1, groups, weight, bias), width,
                shift);
}

// The projected rows are all the scales, then all the shifts: for width 4 and 64 frames the shifts
// start at float 256. Input 2 with scale 0.5 and shift 1 gives 2. Each output element depends only
// on the input element at the same index, so output may be the input buffer itself.
void FiLM::modulate(const float* input, const float* projected, float* output, std::size_t n) const noexcept {
    const std::size_t count = width_ * n;
    if (shift_) {
        const float* shifts = projected + count;
        for (std::size_t i = 0; i < count; ++i) {
            const float scaled = input[i] * projected[i];
            output[i] = scaled + shifts[i];
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) output[i] = input[i] * projected[i];
    }
}

void FiLM::process_block(const float* input, const float* condition, float* output, std::size_t n) noexcept {
    // The projection is finished in scratch before any output is written, which is what lets the
    // in-place form pass one buffer as both input and output.
    projection_.process_block(condition, block_scratch_.data(), n);
    modulate(input, block_scratch_.data(), output, n);
}

void FiLM::process_block_in_place(float* buffer, const float* condition, std::size_t n) noexcept {
    process_block(buffer, condition, buffer, n);
}

void FiLM::process_sample(const float* input, const float* condition, float* output) noexcept {
    projection_.process_sample(condition, frame_scratch_.data());
    modulate(input, frame_scratch_.data(), output, 1);
}

void FiLM::process_sample_in_place(float* buffer, const float* condition) noexcept {
    process_sample(buffer, condition, buffer);
}

// The widths come in the order scratch_widths returns them; share_block_scratch lists its buffers
// in that order too, so the three must change together.
LayerScratch LayerScratch::sized(const std::array<std::size_t, 7>& widths, std::size_t frames) {
    return {AlignedFloats(widths[0] * frames), AlignedFloats(widths[1] * frames), AlignedFloats(widths[2] * frames),
            AlignedFloats(widths[3] * frames), AlignedFloats(widths[4] * frames), AlignedFloats(widths[5] * frames),
            AlignedFloats(widths[6] * frames)};
}

std::array<std::size_t, 7> Layer::scratch_widths() const noexcept {
    return {channels_, z_width_, z_width_, condition_size_, bottleneck_, head_width_, channels_};
}

// Replaces the layer's own block scratch with a caller's, which must outlive its use here. Layers
// run one after another can share a set, because step writes each buffer before reading it and
// carries nothing over in them; concurrent layers cannot.
void Layer::share_block_scratch(LayerScratch& shared) {
    const auto widths = scratch_widths();
    const AlignedFloats* buffers[] = {&shared.input, &shared.conv, &shared.mixin,   &shared.condition,
                                      &shared.gated, &shared.head, &shared.layer1x1};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (buffers[i]->size() < widths[i] * k_max_block) platform::fatal("shared layer scratch too small");
    }
    block_ = &shared;
    own_block_.reset();
}

Layer Layer::create(const LayerDims& dims, const Gating& gating, const LayerWeights& weights) {
    const std::size_t c = dims.channels, b = dims.bottleneck, q = dims.condition_size;
    // The gated modes need a second set of rows for the gate: 8 gating channels make z 16 rows
    // wide. The gating's channels must fit the bottleneck, which sizes the buffer it writes to.
    const std::size_t z = gating.mode == GatingMode::None ? gating.channels : 2 * gating.channels;
    Layer layer(Conv1d::create_grouped(c, z, dims.kernel_size, dims.dilation, dims.groups_input, weights.conv.weight,
                                       bias_of(weights.conv)),
                Conv1d::create_grouped(q, z, 1, 1, dims.groups_input_mixin, weights.input_mixin, std::nullopt));
    if (weights.layer1x1) {
        layer.layer1x1_.emplace(Conv1d::create_grouped(b, c, 1, 1, dims.groups_layer1x1, weights.layer1x1->weight,
                                                       bias_of(*weights.layer1x1)));
    }
    // A head 1x1 weight given for an inactive head 1x1 is discarded.
    if (dims.head1x1_active && weights.head1x1) {
        layer.head1x1_.emplace(Conv1d::create_grouped(b, dims.head1x1_width(), 1, 1, dims.groups_head1x1,
                                                      weights.head1x1->weight, bias_of(*weights.head1x1)));
    }
    // Without a head 1x1 the gated rows themselves go to the head, so its width is the bottleneck.
    layer.head_width_ = layer.head1x1_ ? dims.head1x1_width() : b;
    // Slot 7 takes the head 1x1's configured width (C when none is named)
    // whether or not the head 1x1 is active: the builder counts its weights
    // with that width, and a narrower C here would stop the program on the
    // weight-count check for a file whose head 1x1 is off but names another
    // width. Without a head 1x1 the slot is built and never applied: there
    // is no head 1x1 output to modulate.
    const std::array<std::size_t, k_film_slots> widths = {c, z, q, z, z, b, c, dims.head1x1_width()};
    for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
        if (!weights.films[slot]) continue;
        layer.films_[slot].emplace(FiLM::create(q, widths[slot], dims.film_shift[slot], dims.film_groups[slot],
                                                weights.films[slot]->weight, bias_of(*weights.films[slot])));
    }
    // A one-channel condition's mixin (no bias, kernel 1): its weights per
    // output, in the file's order.
    if (q == 1 && weights.input_mixin.size() == z) {
        // A non-zero size also serves as the flag by which step forms the mixin as a weighted
        // addend instead of running input_mixin_.
        layer.single_condition_mixin_ = AlignedFloats(z);
        std::copy(weights.input_mixin.begin(), weights.input_mixin.end(), layer.single_condition_mixin_.data());
    }
    layer.gating_ = gating;
    layer.channels_ = c;
    layer.bottleneck_ = b;
    layer.condition_size_ = q;
    layer.z_width_ = z;
    // Input already written into the convolution's history has rows a stride apart. A FiLM before
    // the convolution, the plain residual copy and the modulated residual loop all expect rows n
    // apart, so each rules it out. This must follow the setting of the FiLMs, layer 1x1 and
    // gating, which it reads.
    layer.takes_written_input_ =
        dims.kernel_size > 1 && !layer.films_[k_slot_conv_pre] && layer.layer1x1_ && !layer.layer1x1_modulated();
    // Reads the widths stored just above, so it has to come after them.
    const auto scratch = layer.scratch_widths();
    layer.frame_ = LayerScratch::sized(scratch, 1);
    layer.own_block_ = std::make_unique<LayerScratch>(LayerScratch::sized(scratch, k_max_block));
    // The scratch lives on the heap, so this pointer stays valid when the layer is moved.
    layer.block_ = layer.own_block_.get();
    return layer;
}

// The steps shared by both paths; Frame picks the single-frame operations of
// the convolutions (which read their rings directly). Element-wise steps are
// the same loops over channel-major rows.
template <bool Frame>
void Layer::step(const Rows& rows, const float* condition, float* head, std::size_t n) noexcept {
    // Single frames use the layer's own one-frame set, never the block set that may be shared.
    LayerScratch& s = Frame ? frame_ : *block_;
    const float* input = rows.input;
    float* output = rows.output;
    const auto conv_run = [&](Conv1d& conv, const float* in, float* out) {
        // The written frames are already in the history of conv_, so no input pointer is passed.
        // Only conv_ takes them, hence the address test; this case arises when a FiLM after the
        // convolution or mixin keeps the two sums apart.
        if (!Frame && rows.written && &conv == &conv_) {
            conv.process_written(out, n, ConvAddend{});
        } else if constexpr (Frame) {
            conv.process_sample(in, out);
        } else {
            conv.process_block(in, out, n);
        }
    };
    const auto film_in_place = [&](std::size_t slot, float* buffer) {
        // An empty slot does nothing, so callers need no test. film_into has no such check, and
        // its callers test the slot first.
        if (!films_[slot]) return;
        if constexpr (Frame) {
            films_[slot]->process_sample_in_place(buffer, condition);
        } else {
            films_[slot]->process_block_in_place(buffer, condition, n);
        }
    };
    const auto film_into = [&](std::size_t slot, const float* in, float* out) {
        if constexpr (Frame) {
            films_[slot]->process_sample(in, condition, out);
        } else {
            films_[slot]->process_block(in, condition, out, n);
        }
    };

    // 1. The (modulated) inputs of the dilated convolution and the mixin.
    const float* conv_input = input;
    // Modulated into scratch, not in place, because the residual at the end needs the original
    // input.
    if (films_[k_slot_conv_pre]) {
        film_into(k_slot_conv_pre, input, s.input.data());
        conv_input = s.input.data();
    }
    const float* mixin_input = condition;
    // The condition is left untouched as well: every later FiLM projects from the unmodulated one.
    if (films_[k_slot_input_mixin_pre]) {
        film_into(k_slot_input_mixin_pre, condition, s.condition.data());
        mixin_input = s.condition.data();
    }
    // 2-4. The dilated convolution c, the mixin m and z = c + m, kept in the
    // conv scratch. In blocks without a FiLM between them, the convolution
    // adds the mixin as it stores its sums: a one-channel condition's mixin
    // as a product it forms there, a wider one from the mixin's own output.
    float* z = s.conv.data();
    const bool mixin_in_conv = !Frame && !films_[k_slot_conv_post] && !films_[k_slot_input_mixin_post];
    if (mixin_in_conv) {
        ConvAddend addend;
        if (single_condition_mixin_.size() != 0) {
            addend.weight = single_condition_mixin_.data();
            addend.signal = mixin_input;
        } else {
            conv_run(input_mixin_, mixin_input, s.mixin.data());
            addend.rows = s.mixin.data();
        }
        if (rows.written) {
            conv_.process_written(z, n, addend);
        } else {
            conv_.process_block(conv_input, z, n, addend);
        }
    } else {
        conv_run(conv_, conv_input, z);
        film_in_place(k_slot_conv_post, z);
        conv_run(input_mixin_, mixin_input, s.mixin.data());
        film_in_place(k_slot_input_mixin_post, s.mixin.data());
        const std::size_t z_count = z_width_ * n;
        const float* m = s.mixin.data();
        for (std::size_t i = 0; i < z_count; ++i) z[i] = z[i] + m[i];
    }
    // z still has its gate rows here, so in the gated modes this FiLM modulates the gate's input
    // too.
    film_in_place(k_slot_activation_pre, z);
    float* a = s.gated.data();
    if (!Frame && !films_[k_slot_activation_post] && !head1x1_) {
        // 5-6. Gating, its output added into the head accumulator in the
        // same pass.
        gating_.process_block_accumulate(z, a, head, n);
    } else {
        // 5. Gating.
        gating_.process_block(z, a, n);
        film_in_place(k_slot_activation_post, a);
        // 6. Head output into the accumulator.
        const float* h = a;
        std::size_t h_count = bottleneck_ * n;
        if (head1x1_) {
            conv_run(*head1x1_, a, s.head.data());
            film_in_place(k_slot_head1x1_post, s.head.data());
            h = s.head.data();
            h_count = head_width_ * n;
        }
        const std::size_t head_count = std::min(h_count, head_width_ * n);
        // The head is added to and never cleared here, so the caller must initialise it before the
        // first layer that adds to it.
        for (std::size_t i = 0; i < head_count; ++i) head[i] = head[i] + h[i];
    }
    // 7. Residual: the unmodulated input plus the layer 1x1 output.
    const std::size_t c_count = channels_ * n;
    if (!layer1x1_) {
        // Rows are contiguous here, since a layer without a 1x1 never takes written input. The
        // test also avoids a memcpy onto itself.
        if (output != input) std::memcpy(output, input, c_count * sizeof(float));
        return;
    }
    // The one residual path that honours the row strides, and so the one that written input ends
    // in.
    if (!Frame && !layer1x1_modulated()) {
        // The layer 1x1 adds the input as it stores its sums.
        layer1x1_->process_block(a, output, rows.output_stride, n,
                                 ConvAddend{.rows = input, .rows_stride = rows.input_stride});
        return;
    }
    float* l = s.layer1x1.data();
    conv_run(*layer1x1_, a, l);
    // The slot takes effect only in Blended mode; in other modes a FiLM given for it is not
    // applied, in agreement with layer1x1_modulated.
    if (gating_.mode == GatingMode::Blended) film_in_place(k_slot_layer1x1_post, l);
    for (std::size_t i = 0; i < c_count; ++i) output[i] = l[i] + input[i];
}

// When the layer takes written input, the rows are first copied into the convolution's own frames
// and the work goes on in process_written. With n = 3 and a stride of 100, channel 1 moves from
// input[3..5] to frames[100..102].
void Layer::process_block(const float* input, const float* condition, float* head, float* output,
                          std::size_t n) noexcept {
    if (n == 0) return;
    if (!takes_written_input_) {
        step<false>(Rows{input, n, false, output, n}, condition, head, n);
        return;
    }
    float* frames = input_frames(n);
    const std::size_t stride = input_stride();
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t i = 0; i < n; ++i) frames[c * stride + i] = input[c * n + i];
    }
    process_written(condition, head, output, n, n);
}

// The caller must have filled the n input frames first, with channel c starting at c *
// input_stride(). Output rows are stored output_stride floats apart.
void Layer::process_written(const float* condition, float* head, float* output, std::size_t output_stride,
                            std::size_t n) noexcept {
    if (n == 0) return;
    if (!takes_written_input_) platform::fatal("layer takes no written input");
    const Rows rows{conv_.input_frames(n), input_stride(), true, output, output_stride};
    step<false>(rows, condition, head, n);
}

void Layer::process_sample(const float* input, const float* condition, float* head, float* output) noexcept {
    step<true>(Rows{input, 1, false, output, 1}, condition, head, 1);
}

bool Layer::layer1x1_modulated() const noexcept {
    return gating_.mode == GatingMode::Blended && films_[k_slot_layer1x1_post];
}

// Returns true on a mismatch and false on success. It stops at the first mismatch, by which time
// the parts before it have been through their own copy, so after true this layer's state may be a
// mixture.
bool Layer::copy_state_from(const Layer& other) noexcept {
    if (conv_.copy_state_from(other.conv_)) return true;
    if (input_mixin_.copy_state_from(other.input_mixin_)) return true;
    const auto copy_optional = [](std::optional<Conv1d>& mine, const std::optional<Conv1d>& theirs) {
        // An optional part must be present in both layers or in neither; absent in both counts as
        // a match.
        if (mine.has_value() != theirs.has_value()) return true;
        return mine ? mine->copy_state_from(*theirs) : false;
    };
    if (copy_optional(layer1x1_, other.layer1x1_)) return true;
    if (copy_optional(head1x1_, other.head1x1_)) return true;
    for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
        if (films_[slot].has_value() != other.films_[slot].has_value()) return true;
        if (films_[slot] && films_[slot]->copy_state_from(*other.films_[slot])) return true;
    }
    return false;
}

// Resets the convolutions and FiLMs only. The scratch needs no clearing, as each run writes it
// before reading it.
void Layer::reset() noexcept {
    conv_.reset();
    input_mixin_.reset();
    if (layer1x1_) layer1x1_->reset();
    if (head1x1_) head1x1_->reset();
    for (auto& film : films_) {
        if (film) film->reset();
    }
}

}  // namespace tubenet
