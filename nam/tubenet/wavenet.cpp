/*
 * Runs audio through a chain of layer arrays, each of which takes a signal, a condition and a head
 * input and yields a new signal and a head output for the next array. WaveNet owns the buffers
 * between arrays and swaps them in pairs, scales the last head output and may pass it through
 * PostStackHead. LayerArray does the same with its layers, writing straight into a layer's
 * convolution history where that layer allows it. Blocks are channel-major with the frame count as
 * stride. Work buffers are sized for k_max_block frames at construction, so callers must split
 * longer input before it gets here.
 */
#include "nam/tubenet/wavenet.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nam/tubenet/model_runtime.hpp"
#include "platform/fatal.hpp"

namespace tubenet {

LayerArray LayerArray::create(std::size_t input_size, std::size_t channels, std::size_t head_in, std::size_t head_size,
                              std::size_t head_kernel_size, std::span<const float> rechannel_weight,
                              std::vector<Layer> layers, std::span<const float> head_weight,
                              std::optional<std::span<const float>> head_bias) {
    // The rechannel convolution has kernel size 1 and no bias, while the head rechannel takes its
    // kernel size and optional bias from the caller.
    LayerArray array(Conv1d::create_grouped(input_size, channels, 1, 1, 1, rechannel_weight, std::nullopt),
                     Conv1d::create_grouped(head_in, head_size, head_kernel_size, 1, 1, head_weight, head_bias));
    array.layers_ = std::move(layers);
    // One set of layer buffers for the whole array, as wide as its widest layer.
    std::array<std::size_t, 7> widest{};
    // Each of the seven widths is maximised on its own, so the result may match no single layer:
    // widths 8 and 4 in one layer and 2 and 16 in another give 8 and 16.
    for (const Layer& layer : array.layers_) {
        const auto widths = layer.scratch_widths();
        for (std::size_t i = 0; i < widest.size(); ++i) widest[i] = std::max(widest[i], widths[i]);
    }
    // The scratch sits on the heap so that its address stays the same when the array is moved, for
    // instance into WaveNet's vector. Sharing works because layers run strictly one after another.
    array.layer_scratch_ = std::make_unique<LayerScratch>(LayerScratch::sized(widest, k_max_block));
    for (Layer& layer : array.layers_) layer.share_block_scratch(*array.layer_scratch_);
    array.channels_ = channels;
    array.head_in_ = head_in;
    array.head_size_ = head_size;
    array.frame_a_ = AlignedFloats(channels);
    array.frame_b_ = AlignedFloats(channels);
    array.frame_head_ = AlignedFloats(head_in);
    array.block_a_ = AlignedFloats(channels * k_max_block);
    array.block_b_ = AlignedFloats(channels * k_max_block);
    array.block_head_ = AlignedFloats(head_in * k_max_block);
    return array;
}

// Both modes follow the same steps but use their own buffers, one frame wide or k_max_block wide.
// `a` is the current signal and `b` the next layer's target; the swap after a layer makes its
// output the new `a`. With no layers, `a` is still the rechannelled input, and that becomes the
// layer output.
template <bool Frame>
void LayerArray::run(const float* input, const float* condition, const float* head_input, float* head_output,
                     float* layer_output, std::size_t n) noexcept {
    float* a = Frame ? frame_a_.data() : block_a_.data();
    float* b = Frame ? frame_b_.data() : block_b_.data();
    float* head = Frame ? frame_head_.data() : block_head_.data();
    // Copied because the layers get this buffer as writable and the caller's head input is const.
    // The one buffer goes through all layers before the head rechannel reads it.
    std::memcpy(head, head_input, head_in_ * n * sizeof(float));
    if constexpr (Frame) {
        rechannel_.process_sample(input, a);
        for (Layer& layer : layers_) {
            layer.process_sample(a, condition, head, b);
            std::swap(a, b);
        }
    } else if (!layers_.empty() && layers_.front().takes_written_input()) {
        // The rechannelled input goes straight into the first layer's history.
        Layer& first = layers_.front();
        rechannel_.process_block(input, first.input_frames(n), first.input_stride(), n, ConvAddend{});
        run_layers(a, b, condition, head, n, true);
    } else {
        rechannel_.process_block(input, a, n);
        run_layers(a, b, condition, head, n, false);
    }
    if constexpr (Frame) {
        head_rechannel_.process_sample(head, head_output);
    } else {
        head_rechannel_.process_block(head, head_output, n);
    }
    // run_layers takes `a` and `b` by reference, so after its swaps `a` here points at the last
    // layer's output.
    std::memcpy(layer_output, a, channels_ * n * sizeof(float));
}

// A layer whose next one takes written input stores its output straight
// into that layer's convolution history; the block buffers carry the signal
// only into and out of the other layers. `a` holds the array's input unless
// `written` (the first layer's history holds it) and ends with its output.
void LayerArray::run_layers(float*& a, float*& b, const float* condition, float* head, std::size_t n,
                            bool written) noexcept {
    // At the top of each pass the signal is in exactly one place: this layer's history if
    // `written`, else `a`. Take two layers that accept written input, then one that does not. The
    // first writes into the second's history, the second has no such successor and writes to `b`,
    // which becomes `a`, and the third reads `a`.
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        Layer& layer = layers_[i];
        if (!layer.takes_written_input()) {
            layer.process_block(a, condition, head, b, n);
            std::swap(a, b);
            written = false;
            continue;
        }
        // Reached when the previous layer, or the rechannel step, left its output in `a`.
        if (!written) {
            float* frames = layer.input_frames(n);
            const std::size_t stride = layer.input_stride();
            for (std::size_t c = 0; c < channels_; ++c) {
                // The two sides differ in stride. With n = 4 and a history stride of 512, channel
                // 2 at frame 1 moves from index 9 to index 1025.
                for (std::size_t t = 0; t < n; ++t) frames[c * stride + t] = a[c * n + t];
            }
        }
        Layer* next = i + 1 < layers_.size() ? &layers_[i + 1] : nullptr;
        if (next != nullptr && next->takes_written_input()) {
            layer.process_written(condition, head, next->input_frames(n), next->input_stride(), n);
            written = true;
        } else {
            // The target is a plain block buffer, so its stride is n. The last layer always ends
            // here or in the process_block branch, which is what leaves the final output in `a`.
            layer.process_written(condition, head, b, n, n);
            std::swap(a, b);
            written = false;
        }
    }
}

// An upper limit on n is not checked here, so the caller must keep it within k_max_block. Zero
// frames return before any convolution is touched.
void LayerArray::process_block(const float* input, const float* condition, const float* head_input, float* head_output,
                               float* layer_output, std::size_t n) noexcept {
    if (n == 0) return;
    run<false>(input, condition, head_input, head_output, layer_output, n);
}

void LayerArray::process_sample(const float* input, const float* condition, const float* head_input, float* head_output,
                                float* layer_output) noexcept {
    run<true>(input, condition, head_input, head_output, layer_output, 1);
}

// True means a mismatch, and the copy stops there with the earlier convolutions and layers already
// changed. The array's own work buffers are left out because each run fills them before reading
// them.
bool LayerArray::copy_state_from(const LayerArray& other) noexcept {
    if (layers_.size() != other.layers_.size()) return true;
    if (rechannel_.copy_state_from(other.rechannel_)) return true;
    if (head_rechannel_.copy_state_from(other.head_rechannel_)) return true;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (layers_[i].copy_state_from(other.layers_[i])) return true;
    }
    return false;
}

void LayerArray::reset() noexcept {
    rechannel_.reset();
    head_rechannel_.reset();
    for (Layer& layer : layers_) layer.reset();
}

// Stage outputs alternate between two buffers, so both must fit the widest stage. The minimum of 1
// keeps the buffers non-empty when the input width is 0.
PostStackHead::PostStackHead(std::vector<PostStackStage> stages, std::size_t input_width, std::size_t output_width)
    : stages_(std::move(stages)), input_width_(input_width), output_width_(output_width) {
    std::size_t widest = std::max<std::size_t>(1, input_width);
    for (const auto& stage : stages_) widest = std::max(widest, stage.conv.out_channels());
    first_ = AlignedFloats(widest * k_max_block);
    second_ = AlignedFloats(widest * k_max_block);
    frame_ = AlignedFloats(std::max<std::size_t>(1, input_width));
}

// Stages alternate targets so that a convolution never reads and writes the same buffer: with
// three stages the signal goes buffer, first_, second_, first_. Without stages the caller's own
// buffer is returned.
const float* PostStackHead::process_block(float* buffer, std::size_t n) noexcept {
    float* signal = buffer;
    std::size_t width = input_width_;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        PostStackStage& stage = stages_[i];
        // Works in place, over the width of the previous stage's output, which is why `width` is
        // updated at the end of each pass.
        stage.activation.apply(signal, width * n);
        float* out = i % 2 == 0 ? first_.data() : second_.data();
        stage.conv.process_block(signal, out, n);
        signal = out;
        width = stage.conv.out_channels();
    }
    return signal;
}

// The input is const but the first activation overwrites its signal, so a copy is processed as a
// one-frame block. This uses the same convolution histories as longer blocks.
const float* PostStackHead::process_sample(const float* input) noexcept {
    std::memcpy(frame_.data(), input, input_width_ * sizeof(float));
    return process_block(frame_.data(), 1);
}

bool PostStackHead::copy_state_from(const PostStackHead& other) noexcept {
    if (stages_.size() != other.stages_.size()) return true;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        if (stages_[i].conv.copy_state_from(other.stages_[i].conv)) return true;
    }
    return false;
}

void PostStackHead::reset() noexcept {
    for (auto& stage : stages_) stage.conv.reset();
}

WaveNet::WaveNet(std::vector<LayerArray> arrays, std::unique_ptr<PostStackHead> post_stack_head, float head_scale,
                 std::size_t receptive_field)
    : WaveNet(std::move(arrays), std::move(post_stack_head), head_scale, receptive_field, nullptr) {}

// The destructor and moves are defaulted here because the header only forward-declares Model, and
// destroying a unique_ptr to it needs the full type.
WaveNet::~WaveNet() = default;
WaveNet::WaveNet(WaveNet&&) noexcept = default;
WaveNet& WaveNet::operator=(WaveNet&&) noexcept = default;

// The channel count is read from the member condition_, since the parameter has been moved from by
// then. This relies on condition_ being declared before condition_channels_.
WaveNet::WaveNet(std::vector<LayerArray> arrays, std::unique_ptr<PostStackHead> post_stack_head, float head_scale,
                 std::size_t receptive_field, std::unique_ptr<Model> condition)
    : arrays_(std::move(arrays)),
      post_stack_head_(std::move(post_stack_head)),
      head_scale_(head_scale),
      receptive_field_(receptive_field),
      condition_(std::move(condition)),
      condition_channels_(condition_ ? condition_->num_output_channels() : 1) {
    // Later code calls front() and back() on the arrays without checking, so an empty list is
    // stopped here.
    if (arrays_.empty()) platform::fatal("wavenet needs at least one layer array");
    // One buffer pair serves all arrays, so it takes the largest width found in the chain. Arrays
    // with 16 and 8 channels and head widths of at most 8 give hw = 16 and cw = 16.
    std::size_t hw = 1, cw = 1;
    for (const auto& array : arrays_) {
        hw = std::max({hw, array.channels(), array.head_in(), array.head_size()});
        cw = std::max(cw, array.channels());
    }
    input_block_ = AlignedFloats(k_max_block);
    condition_block_ = AlignedFloats(condition_channels_ * k_max_block);
    head_block_a_ = AlignedFloats(hw * k_max_block);
    head_block_b_ = AlignedFloats(hw * k_max_block);
    layer_block_c_ = AlignedFloats(cw * k_max_block);
    layer_block_d_ = AlignedFloats(cw * k_max_block);
    head_frame_a_ = AlignedFloats(hw);
    head_frame_b_ = AlignedFloats(hw);
    layer_frame_c_ = AlignedFloats(cw);
    layer_frame_d_ = AlignedFloats(cw);
    const std::size_t post_input = post_stack_head_ ? std::max<std::size_t>(1, post_stack_head_->input_width()) : 1;
    post_input_block_ = AlignedFloats(post_input * k_max_block);
}

std::size_t WaveNet::num_output_channels() const noexcept {
    return post_stack_head_ ? post_stack_head_->output_width() : arrays_.back().head_size();
}

// The returned pointer refers to an internal buffer that the next run overwrites, so callers copy
// the result out at once.
const float* WaveNet::run_arrays_block(std::size_t n) noexcept {
    // The condition: the condition model's outputs, or the mono input.
    if (condition_) {
        condition_->process_block_multi(input_block_.data(), condition_block_.data(), n);
    } else {
        std::memcpy(condition_block_.data(), input_block_.data(), n * sizeof(float));
    }
    float* head_a = head_block_a_.data();
    float* head_b = head_block_b_.data();
    float* layer_c = layer_block_c_.data();
    float* layer_d = layer_block_d_.data();
    // Just the first array needs a zeroed head input; later ones receive the previous array's head
    // output.
    std::memset(head_a, 0, arrays_.front().head_in() * n * sizeof(float));
    const float* input = input_block_.data();
    for (LayerArray& array : arrays_) {
        array.process_block(input, condition_block_.data(), head_a, head_b, layer_d, n);
        // After the swaps, head_a and layer_c hold what this array produced, and head_b and
        // layer_d are free for the next one. An array thus never writes over its own input. This
        // needs each array's head_in and input size to match what the one before it delivers.
        std::swap(head_a, head_b);
        std::swap(layer_c, layer_d);
        input = layer_c;
    }
    // The head scale comes before the post-stack head, never after it.
    if (post_stack_head_) {
        float* post = post_input_block_.data();
        const std::size_t count = post_stack_head_->input_width() * n;
        for (std::size_t i = 0; i < count; ++i) post[i] = head_scale_ * head_a[i];
        return post_stack_head_->process_block(post, n);
    }
    const std::size_t count = arrays_.back().head_size() * n;
    for (std::size_t i = 0; i < count; ++i) head_a[i] = head_scale_ * head_a[i];
    return head_a;
}

// Splits the samples into the fewest blocks that fit, with lengths differing by at most one. For
// 600 samples this gives 3 blocks of 200, rather than 256, 256 and 88; for 257 it gives 129 and
// 128.
void WaveNet::process_buffer(std::span<float> samples) noexcept {
    const std::size_t count = samples.size();
    if (count == 0) return;
    const std::size_t chunks = (count + k_max_block - 1) / k_max_block;
    const std::size_t base = count / chunks;
    const std::size_t longer = count % chunks;
    float* at = samples.data();
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const std::size_t m = base + (chunk < longer ? 1 : 0);
        std::memcpy(input_block_.data(), at, m * sizeof(float));
        const float* out = run_arrays_block(m);
        // The output is channel-major, so its first m values are exactly channel 0.
        std::memcpy(at, out, m * sizeof(float));
        at += m;
    }
}

void WaveNet::process_block_multi(const float* source, float* destination, std::size_t n) noexcept {
    if (n == 0) return;
    // Must come before the copy, as input_block_ has room for k_max_block frames.
    if (n > k_max_block) platform::fatal("wavenet block longer than 256 frames");
    std::memcpy(input_block_.data(), source, n * sizeof(float));
    const float* out = run_arrays_block(n);
    std::memcpy(destination, out, num_output_channels() * n * sizeof(float));
}

// Mirrors run_arrays_block for one frame, using the frame buffers for signal and head. The
// condition and post-stack input reuse the start of the block buffers, which is fine because both
// are refilled on each call.
float WaveNet::process_sample(float x) noexcept {
    float* condition = condition_block_.data();
    if (condition_) {
        // The condition model advances by a one-frame block, keeping it in step with the arrays.
        condition_->process_block_multi(&x, condition, 1);
    } else {
        condition[0] = x;
    }
    float* head_a = head_frame_a_.data();
    float* head_b = head_frame_b_.data();
    float* layer_c = layer_frame_c_.data();
    float* layer_d = layer_frame_d_.data();
    std::memset(head_a, 0, arrays_.front().head_in() * sizeof(float));
    const float* input = &x;
    for (LayerArray& array : arrays_) {
        array.process_sample(input, condition, head_a, head_b, layer_d);
        std::swap(head_a, head_b);
        std::swap(layer_c, layer_d);
        input = layer_c;
    }
    if (post_stack_head_) {
        float* post = post_input_block_.data();
        const std::size_t count = post_stack_head_->input_width();
        for (std::size_t i = 0; i < count; ++i) post[i] = head_scale_ * head_a[i];
        // Returns channel 0, matching what process_buffer writes back.
        return post_stack_head_->process_sample(post)[0];
    }
    return head_scale_ * head_a[0];
}

bool WaveNet::copy_state_from(const WaveNet& other) noexcept {
    if (arrays_.size() != other.arrays_.size()) return true;
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
        if (arrays_[i].copy_state_from(other.arrays_[i])) return true;
    }
    // Both sides must agree on having a post-stack head before either pointer is followed; the
    // same test guards the condition model.
    if (static_cast<bool>(post_stack_head_) != static_cast<bool>(other.post_stack_head_)) return true;
    if (post_stack_head_ && post_stack_head_->copy_state_from(*other.post_stack_head_)) return true;
    if (static_cast<bool>(condition_) != static_cast<bool>(other.condition_)) return true;
    if (condition_ && !condition_->copy_state_from(*other.condition_)) return true;
    if (Conv1d::copy_buffer(head_frame_a_.span(), other.head_frame_a_.span())) return true;
    if (Conv1d::copy_buffer(head_frame_b_.span(), other.head_frame_b_.span())) return true;
    if (Conv1d::copy_buffer(layer_frame_c_.span(), other.layer_frame_c_.span())) return true;
    if (Conv1d::copy_buffer(layer_frame_d_.span(), other.layer_frame_d_.span())) return true;
    return false;
}

// Clears the histories of all parts, including the condition model, so that no earlier audio
// reaches the next output. Block buffers are left alone because a run writes them before reading
// them.
void WaveNet::reset() noexcept {
    for (LayerArray& array : arrays_) array.reset();
    if (post_stack_head_) post_stack_head_->reset();
    if (condition_) condition_->reset();
    head_frame_a_.zero();
    head_frame_b_.zero();
    layer_frame_c_.zero();
    layer_frame_d_.zero();
}

}  // namespace tubenet
