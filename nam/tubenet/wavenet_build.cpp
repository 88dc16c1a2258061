/*
 * Turns a checked model description into a WaveNet, refusing bad structure with an Error before
 * any weight is read. build_wavenet builds the nested condition model first if there is one, then
 * compares the weight count implied by the configuration with the list's length, and then charges
 * histories and scratch to the shared budget. One Reader then walks the flat list through the
 * arrays, the post-stack head and the final scale, so the order of the takes is the file format.
 * The counting functions, the charging functions and the builders each walk the same structure
 * separately, and a change to one must be made in the others. The final exhausted() test catches a
 * count and a build that disagree.
 */
#include "nam/tubenet/wavenet_build.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "nam/tubenet/model_runtime.hpp"
#include "nam/tubenet/weight_reader.hpp"
#include "platform/text_form.hpp"

namespace tubenet {

namespace {

using platform::to_text;

std::unexpected<Error> too_large() { return std::unexpected(Error::dimensions_too_large()); }

// Both gating modes need twice the bottleneck, so a bottleneck of 8 gives 16 when gated or blended
// and 8 otherwise. The first mode speaks for the whole array, which holds because build_wavenet
// refuses mixed modes. The list must not be empty, and the doubling wraps from 2^63 up, which
// array_weight_count rules out before it calls this.
std::uint64_t z_width(const LayerArrayConfig& a) {
    return a.gating_modes.front() == GatingMode::None ? a.bottleneck : 2 * a.bottleneck;
}

Error grouped_text(std::uint64_t out, std::uint64_t in, std::uint64_t groups) {
    return Error::unsupported_feature("grouped conv: out (" + to_text(out) + ") and in (" + to_text(in) +
                                      ") must both be divisible by groups (" + to_text(groups) + ")");
}

// A sum of products in overflow-checked words.
class Count {
public:
    bool add_product(std::initializer_list<std::uint64_t> factors) {
        std::uint64_t p = 1;
        for (const auto f : factors) {
            const auto next = checked_mul(p, f);
            // Overflow is sticky: once ok_ is false nothing sets it back, and later additions
            // still run. Callers can therefore ignore each returned bool and test ok() once before
            // they use total().
            if (!next) return ok_ = false;
            p = *next;
        }
        return add(p);
    }
    bool add(std::uint64_t v) {
        const auto next = checked_add(total_, v);
        if (!next) return ok_ = false;
        total_ = *next;
        return true;
    }
    bool ok() const { return ok_; }
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t total_ = 0;
    bool ok_ = true;
};

// Q x (out) / groups + out for a grouped 1x1 block with bias; out x in / g otherwise.
std::expected<std::uint64_t, Error> grouped_block(std::uint64_t out, std::uint64_t in, std::uint64_t kernel,
                                                  std::uint64_t groups, bool bias) {
    // Needs groups >= 1, which normalize() ensures. Since groups divides both widths, the division
    // below is exact: out 16, in 8, kernel 3 and 2 groups give 384 / 2 = 192 weights, plus 16 for
    // the bias, 208 in all. A full product that overflows is refused even if the quotient would
    // fit.
    if (out % groups != 0 || in % groups != 0) return std::unexpected(grouped_text(out, in, groups));
    const auto a = checked_mul(out, in);
    if (!a) return too_large();
    const auto b = checked_mul(*a, kernel);
    if (!b) return too_large();
    std::uint64_t count = *b / groups;
    if (bias) {
        const auto c = checked_add(count, out);
        if (!c) return too_large();
        count = *c;
    }
    return count;
}

std::uint64_t head1x1_width(const LayerArrayConfig& a) { return a.head1x1.out_channels.value_or(a.channels); }
// Width the array's head convolution reads from the layers. build_array asks the last built layer
// for head_width() instead, and the two must agree or the weights taken would not match the count.
std::uint64_t head_in_width(const LayerArrayConfig& a) { return a.head1x1.active ? head1x1_width(a) : a.bottleneck; }

// The eight FiLM widths, slot order. Slot 7 takes the head 1x1's configured
// width whether or not the head 1x1 is active (counted, taken and built
// alike; the layer never applies it without a head 1x1).
std::array<std::uint64_t, k_film_slots> film_widths(const LayerArrayConfig& a) {
    // Slot order is that of the FiLM keys in the layer record, from conv_pre_film (c) and
    // conv_post_film (z) to layer1x1_post_film (c) and head1x1_post_film. Reordering one list
    // without the other would give a FiLM the wrong width.
    const std::uint64_t c = a.channels, z = z_width(a), q = a.condition_size, b = a.bottleneck;
    return {c, z, q, z, z, b, c, head1x1_width(a)};
}

// Buffer sizes no weight bounds, charged before anything is allocated.
constexpr std::uint64_t k_object_bytes = 256;
constexpr std::uint64_t k_block_frames = k_max_block + 1;  // block scratch plus the frame scratch

// Charges the history of one convolution, sized by its input width; output widths are charged as
// scratch by the callers. With kernel 3 and dilation 4 the reach is 8, the ring 9 and the segment
// 8 + 256 = 264, so 16 input channels cost 16 x 273 = 4368 floats plus the fixed object bytes. The
// kernel must be at least 1, or kernel - 1 wraps.
bool charge_conv(BufferBudget& budget, std::uint64_t in, std::uint64_t kernel, std::uint64_t dilation) {
    const auto reach = checked_mul(dilation, kernel - 1);
    if (!reach) return false;
    const auto ring = checked_add(*reach, 1);  // H
    if (!ring) return false;
    const auto segment = checked_add(*reach, k_max_block);  // H - 1 + 256
    if (!segment) return false;
    const auto per_channel = checked_add(*ring, *segment);
    if (!per_channel) return false;
    const auto floats = checked_mul(in, *per_channel);
    // Nothing charged earlier is given back when a later charge fails. That is enough here,
    // because build_wavenet gives up the whole build on false.
    return floats && budget.charge_floats(*floats) && budget.charge_bytes(k_object_bytes);
}

bool charge_scratch(BufferBudget& budget, std::initializer_list<std::uint64_t> widths, std::uint64_t frames) {
    for (const auto w : widths) {
        const auto floats = checked_mul(w, frames);
        if (!floats || !budget.charge_floats(*floats)) return false;
    }
    return true;
}

}  // namespace

// Run after expected_weight_count has passed: that call has refused doubled widths that overflow
// and post-stack kernels of 0, which the plain arithmetic here does not test again. It mirrors the
// shape of build_array, so a new convolution or buffer there needs its charge here.
bool charge_wavenet_buffers(const WaveNetConfig& config, std::uint64_t condition_width, BufferBudget& budget) {
    std::uint64_t hw = 1, cw = 1;
    for (const auto& a : config.layers) {
        const std::uint64_t c = a.channels, b = a.bottleneck, q = a.condition_size, z = z_width(a);
        const std::uint64_t hh = head_in_width(a);
        // The input rechannel has kernel 1, so its reach is 0 and it costs 1 + 256 floats per
        // input channel.
        if (!charge_conv(budget, a.input_size, 1, 1)) return false;
        const auto widths = film_widths(a);
        for (std::size_t i = 0; i < a.dilations.size(); ++i) {
            // The one charge that depends on dilation. A huge dilation leaves the weight count
            // unchanged, so without this line a tiny weight list could ask for an enormous ring.
            if (!charge_conv(budget, c, a.kernel_sizes[i], a.dilations[i])) return false;
            if (!charge_conv(budget, q, 1, 1)) return false;
            if (a.layer1x1.active && !charge_conv(budget, b, 1, 1)) return false;
            if (a.head1x1.active && !charge_conv(budget, b, 1, 1)) return false;
            for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
                if (!a.films[slot].active) continue;
                // A FiLM with shift gives two values per channel, a scale and a shift, so a slot
                // of width 16 needs 32 outputs. The convolution that makes them reads the
                // condition, hence q as its input width.
                const auto out = checked_mul(widths[slot], a.films[slot].shift ? 2 : 1);
                if (!out || !charge_conv(budget, q, 1, 1) || !charge_scratch(budget, {*out}, k_block_frames))
                    return false;
            }
            if (!charge_scratch(budget, {c, z, z, q, b, hh, c}, k_block_frames)) return false;
        }
        if (!charge_conv(budget, hh, a.head_kernel_size, 1)) return false;
        if (!charge_scratch(budget, {c, c, hh}, k_block_frames)) return false;
        // hw and cw keep the largest widths met over the arrays, because the charge at the end of
        // the function is made once for the model and not once per array. Both start at 1, so that
        // charge is never for zero width.
        hw = std::max({hw, c, hh, a.head_size});
        cw = std::max(cw, c);
    }
    std::uint64_t post_input = 1;
    if (config.head) {
        std::uint64_t in = config.layers.back().head_size, widest = std::max<std::uint64_t>(1, in);
        // Read before the loop raises widest, so post_input stays at the width entering the
        // post-stack, at least 1.
        post_input = widest;
        for (std::size_t j = 0; j < config.head->kernel_sizes.size(); ++j) {
            if (!charge_conv(budget, in, config.head->kernel_sizes[j], 1)) return false;
            in = j + 1 == config.head->kernel_sizes.size() ? 1 : config.head->channels;
            // Keeps the widest point between stages: head_size 8, 16 channels and three kernels
            // run 8, 16, 16, 1, so widest ends at 16. The last stage is taken as one channel wide,
            // which build_post_stack_head enforces later.
            widest = std::max(widest, in);
        }
        if (!charge_scratch(budget, {widest, widest}, k_max_block)) return false;
    }
    return charge_scratch(budget, {hw, hw, cw, cw, condition_width, 1, post_input}, k_block_frames);
}

namespace {

// The span points into the caller's vector and is valid only while that vector lives, so pass it
// on in a call made while the vector is still in scope.
std::optional<std::span<const float>> span_of(const std::optional<std::vector<float>>& v) {
    if (!v) return std::nullopt;
    return std::span<const float>(*v);
}

// Weights come before their bias in the flat list. A bias count of 0 takes nothing and leaves
// w.bias unset.
WeightsAndBias take_block(Reader& reader, std::uint64_t count, std::uint64_t bias) {
    WeightsAndBias w;
    w.weight = reader.take(count);
    if (bias != 0) w.bias = reader.take(bias);
    return w;
}

// Takes one array's weights in file order: rechannel, then for each layer the dilated conv, input
// mixin, layer 1x1, head 1x1 and active FiLMs by slot, and last the head weights and head bias.
// The plain products and divisions rely on array_weight_count having already refused overflow and
// widths that groups do not divide. There must be at least one dilation, since layers.back() is
// read after the loop, and the per-layer lists must be as long as dilations.
std::expected<LayerArray, Error> build_array(const LayerArrayConfig& a, Reader& reader) {
    const std::size_t c = a.channels, b = a.bottleneck, q = a.condition_size, z = z_width(a);
    const std::size_t h1 = head1x1_width(a);
    const auto rechannel = reader.take(c * a.input_size);
    std::vector<Layer> layers;
    layers.reserve(a.dilations.size());
    const auto widths = film_widths(a);
    for (std::size_t i = 0; i < a.dilations.size(); ++i) {
        // An activation is resolved here, not while the configuration is read, so an activation
        // that cannot be built surfaces as an Error at this point, before this layer's weights are
        // taken.
        const auto primary = Activation::from_spec(a.activations[i]);
        if (!primary) return std::unexpected(primary.error());
        const auto secondary = Activation::from_spec(a.secondary_activations[i]);
        if (!secondary) return std::unexpected(secondary.error());
        LayerWeights w;
        // Same amount as grouped_block counts, with the division done first: z 16, c 8, 2 groups
        // and kernel 3 take 16 x 4 x 3 = 192 weights, then 16 bias values.
        w.conv = take_block(reader, z * (c / a.groups_input) * a.kernel_sizes[i], z);
        // The mixin has no bias, which is why the count passes false for it.
        w.input_mixin = reader.take(z * (q / a.groups_input_mixin));
        if (a.layer1x1.active) w.layer1x1 = take_block(reader, c * (b / a.layer1x1.groups), c);
        if (a.head1x1.active) w.head1x1 = take_block(reader, h1 * (b / a.head1x1.groups), h1);
        LayerDims dims;
        for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
            const FilmConfig& film = a.films[slot];
            // Shift and groups are recorded for inactive slots too; the continue below skips just
            // the weights, which an inactive FiLM does not have in the file.
            dims.film_shift[slot] = film.shift;
            dims.film_groups[slot] = film.groups;
            if (!film.active) continue;
            const std::size_t out = widths[slot] * (film.shift ? 2 : 1);
            w.films[slot] = take_block(reader, out * (q / film.groups), out);
        }
        dims.head1x1_active = a.head1x1.active;
        dims.head1x1_out_channels = a.head1x1.out_channels;
        dims.channels = c;
        dims.bottleneck = b;
        dims.condition_size = q;
        dims.kernel_size = a.kernel_sizes[i];
        dims.dilation = a.dilations[i];
        dims.groups_input = a.groups_input;
        dims.groups_input_mixin = a.groups_input_mixin;
        dims.groups_layer1x1 = a.layer1x1.groups;
        dims.groups_head1x1 = a.head1x1.groups;
        const Gating gating{*primary, *secondary, b, a.gating_modes.front()};
        layers.push_back(Layer::create(dims, gating, w));
    }
    const std::size_t hh = layers.back().head_width();
    const auto head_weight = reader.take(a.head_size * hh * a.head_kernel_size);
    std::optional<std::vector<float>> head_bias;
    // Stays empty when the array has no head bias, which span_of passes on as no bias rather than
    // as a bias of zero length.
    if (a.head_bias) head_bias = reader.take(a.head_size);
    return LayerArray::create(a.input_size, c, hh, a.head_size, a.head_kernel_size, rechannel, std::move(layers),
                              head_weight, span_of(head_bias));
}

std::expected<std::unique_ptr<PostStackHead>, Error> build_post_stack_head(Reader& reader,
                                                                           const PostStackHeadConfig& head,
                                                                           std::size_t input_width) {
    // expected_weight_count counts the last stage with out_channels, while the loop below and the
    // buffer charge use a width of 1. This refusal is what makes them agree.
    if (head.out_channels != 1) return std::unexpected(Error::unsupported_feature("post-stack head out_channels != 1"));
    const auto activation = Activation::from_spec(head.activation);
    if (!activation) return std::unexpected(activation.error());
    std::vector<PostStackStage> stages;
    std::size_t in = input_width;
    for (std::size_t j = 0; j < head.kernel_sizes.size(); ++j) {
        // Stages chain, each reading what the one before produced. Input width 8, 16 channels and
        // kernels {3, 3} take 8 x 16 x 3 = 384 weights and 16 biases, then 16 x 1 x 3 = 48 weights
        // and 1 bias.
        const std::size_t out = j + 1 == head.kernel_sizes.size() ? 1 : head.channels;
        const std::size_t k = head.kernel_sizes[j];
        const auto weight = reader.take(in * out * k);
        const auto bias = reader.take(out);
        stages.push_back({*activation, Conv1d::create(in, out, k, 1, weight, std::span<const float>(bias))});
        in = out;
    }
    return std::make_unique<PostStackHead>(std::move(stages), input_width, 1);
}

}  // namespace

// Adds up what build_array will take, term by term, without touching a weight. One layer with 2
// channels, bottleneck 2, no gating, kernel 3, an ungrouped layer 1x1 and input, condition and
// head sizes of 1 with head kernel 1 and no head bias gives 2 + 14 + 2 + 6 + 2 = 26. Groups must
// already be nonzero, as they are used as divisors.
std::expected<std::uint64_t, Error> array_weight_count(const LayerArrayConfig& a) {
    Count count;
    const std::uint64_t c = a.channels, b = a.bottleneck, q = a.condition_size;
    // Must come before z_width and film_widths, which double the bottleneck unchecked.
    if (a.gating_modes.front() != GatingMode::None && b >= (std::uint64_t{1} << 63)) return too_large();
    const std::uint64_t z = z_width(a);
    count.add_product({c, a.input_size});
    if (!a.dilations.empty() && (z % a.groups_input != 0 || c % a.groups_input != 0)) {
        return std::unexpected(grouped_text(z, c, a.groups_input));
    }
    const auto widths = film_widths(a);
    for (std::size_t i = 0; i < a.dilations.size(); ++i) {
        const auto conv = grouped_block(z, c, a.kernel_sizes[i], a.groups_input, true);
        if (!conv) return std::unexpected(conv.error());
        count.add(*conv);
        const auto mixin = grouped_block(z, q, 1, a.groups_input_mixin, false);
        if (!mixin) return std::unexpected(mixin.error());
        count.add(*mixin);
        if (a.layer1x1.active) {
            const auto l = grouped_block(c, b, 1, a.layer1x1.groups, true);
            if (!l) return std::unexpected(l.error());
            count.add(*l);
        }
        if (a.head1x1.active) {
            const auto h = grouped_block(head1x1_width(a), b, 1, a.head1x1.groups, true);
            if (!h) return std::unexpected(h.error());
            count.add(*h);
        }
        for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
            const FilmConfig& film = a.films[slot];
            if (!film.active) continue;
            const auto out = checked_mul(widths[slot], film.shift ? 2 : 1);
            if (!out) return too_large();
            const auto f = grouped_block(*out, q, 1, film.groups, true);
            if (!f) return std::unexpected(f.error());
            count.add(*f);
        }
    }
    count.add_product({a.head_size, head_in_width(a), a.head_kernel_size});
    if (a.head_bias) count.add(a.head_size);
    // Overflow in any of the additions above is caught here at once.
    if (!count.ok()) return too_large();
    return count.total();
}

std::expected<std::uint64_t, Error> expected_weight_count(const WaveNetConfig& config) {
    Count count;
    for (const auto& a : config.layers) {
        const auto n = array_weight_count(a);
        if (!n) return std::unexpected(n.error());
        count.add(*n);
    }
    if (config.head) {
        const auto& head = *config.head;
        // An empty list would leave the head without a stage, so it is refused before the loop,
        // which singles out the last entry for its output width.
        if (head.kernel_sizes.empty())
            return std::unexpected(Error::unsupported_feature("post-stack head with no convs"));
        // A kernel size of 0 would wrap the ring length: refused here.
        for (const auto k : head.kernel_sizes) {
            if (k == 0)
                return std::unexpected(Error::unsupported_feature("post-stack head kernel_sizes entries must be >= 1"));
        }
        std::uint64_t in = config.layers.empty() ? 0 : config.layers.back().head_size;
        for (std::size_t j = 0; j < head.kernel_sizes.size(); ++j) {
            const std::uint64_t out = j + 1 == head.kernel_sizes.size() ? head.out_channels : head.channels;
            count.add_product({in, out, head.kernel_sizes[j]});
            // Each post-stack convolution has one bias value per output channel.
            count.add(out);
            in = out;
        }
    }
    // The output scale, stored as the last entry of the weight list.
    count.add(1);
    if (!count.ok()) return too_large();
    return count.total();
}

// Each convolution widens the view by (kernel - 1) x dilation samples: from start 1, kernel 3 with
// dilations 1, 2 and 4 gives 1 + 2 + 4 + 8 = 15. Kernels must be at least 1, since k - 1 would
// wrap on 0. With a condition model, start is that model's own field, because its output feeds
// this network.
std::optional<std::uint64_t> receptive_field(const WaveNetConfig& config, std::uint64_t start) {
    Count count;
    count.add(start);
    for (const auto& a : config.layers) {
        for (std::size_t i = 0; i < a.dilations.size(); ++i) count.add_product({a.kernel_sizes[i] - 1, a.dilations[i]});
        count.add(a.head_kernel_size - 1);
    }
    if (config.head) {
        for (const auto k : config.head->kernel_sizes) count.add(k - 1);
    }
    if (!count.ok()) return std::nullopt;
    return count.total();
}

std::expected<std::unique_ptr<WaveNet>, Error> build_wavenet(const NamModel& model, bool conditioning,
                                                             BufferBudget& budget) {
    const auto* config = std::get_if<WaveNetConfig>(&model.config);
    if (config == nullptr) return std::unexpected(Error::unsupported_architecture(model.architecture));
    if (config->in_channels != 1) return std::unexpected(Error::unsupported_feature("in_channels != 1"));
    if (config->layers.empty()) return std::unexpected(Error::unsupported_feature("WaveNet with no layer-arrays"));
    for (const auto& a : config->layers) {
        // z_width and the Gating passed to each layer read the first mode alone, so an array that
        // mixed modes would be sized and built wrongly if it got past this point.
        if (std::any_of(a.gating_modes.begin(), a.gating_modes.end(),
                        [&](GatingMode m) { return m != a.gating_modes.front(); })) {
            return std::unexpected(Error::unsupported_feature("mixed gating modes"));
        }
    }
    const std::uint64_t last_head = config->layers.back().head_size;
    // With a post-stack head the last array may be wider than one channel, because the head brings
    // it down to one.
    if (!conditioning && !config->head && last_head != 1) {
        return std::unexpected(
            Error::unsupported_feature("top-level WaveNet must be mono-output, but produces " + to_text(last_head) +
                                       " channels (a multi-channel WaveNet is only valid as a nested condition_dsp)"));
    }
    // The condition model, or the mono input. Without a condition model the
    // input mixin reads Q channels of a one-channel condition: any Q other
    // than 1 would read past it on the audio thread, so it is refused.
    std::unique_ptr<Model> condition;
    std::uint64_t condition_width = 1;
    std::uint64_t field_start = 1;
    if (config->condition_dsp) {
        // The nested model draws on the same budget object, so one limit covers the whole chain of
        // condition models.
        auto built = Model::build(*config->condition_dsp, true, budget);
        if (!built) return std::unexpected(std::move(built.error()));
        condition = std::make_unique<Model>(std::move(*built));
        condition_width = condition->num_output_channels();
        field_start = condition->receptive_field();
        for (std::size_t i = 0; i < config->layers.size(); ++i) {
            const std::uint64_t q = config->layers[i].condition_size;
            if (q != condition_width) {
                return std::unexpected(Error::unsupported_feature("condition_size of layer-array " + to_text(i) + " (" +
                                                                  to_text(q) + ") != condition_dsp output channels (" +
                                                                  to_text(condition_width) + ")"));
            }
        }
    } else {
        for (std::size_t i = 0; i < config->layers.size(); ++i) {
            const std::uint64_t q = config->layers[i].condition_size;
            if (q != 1) {
                return std::unexpected(Error::unsupported_feature("condition_size of layer-array " + to_text(i) + " (" +
                                                                  to_text(q) + ") != 1 without condition_dsp"));
            }
        }
    }
    const auto expected = expected_weight_count(*config);
    if (!expected) return std::unexpected(expected.error());
    // Compared before the Reader exists, so the takes below cannot run past the end of the list as
    // long as the builders take what was counted.
    if (*expected != model.weights.size()) {
        return std::unexpected(Error::weight_count_mismatch(*expected, model.weights.size()));
    }
    // Histories and scratch that no weight bounds (a dilation sizes a ring
    // without entering the count), and the receptive field, before anything
    // is allocated.
    const auto field = receptive_field(*config, field_start);
    if (!field || !charge_wavenet_buffers(*config, condition_width, budget)) return too_large();

    // One Reader serves the arrays, the post-stack head and the scale. It keeps its place between
    // calls, so these steps cannot be reordered.
    Reader reader(model.weights);
    std::vector<LayerArray> arrays;
    arrays.reserve(config->layers.size());
    for (const auto& a : config->layers) {
        auto array = build_array(a, reader);
        if (!array) return std::unexpected(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    // The head output of one array is carried into the next, so the widths must meet.
    for (std::size_t i = 0; i + 1 < arrays.size(); ++i) {
        if (arrays[i].head_size() != arrays[i + 1].head_in()) {
            return std::unexpected(
                Error::unsupported_feature("layer-array head-carry width mismatch: array " + to_text(i) +
                                           " head_size " + to_text(arrays[i].head_size()) + " != array " +
                                           to_text(i + 1) + " head_in " + to_text(arrays[i + 1].head_in())));
        }
    }
    std::unique_ptr<PostStackHead> post;
    if (config->head) {
        auto built = build_post_stack_head(reader, *config->head, arrays.back().head_size());
        if (!built) return std::unexpected(std::move(built.error()));
        post = std::move(*built);
    }
    // The scale applied comes from the end of the weight list, not from the configuration's
    // head_scale.
    const float scale = reader.take_one();
    // The list's length already matched the count, so leftovers mean that the counting and
    // building code disagree. That is a programming error rather than a bad file, hence the abort
    // instead of an Error.
    if (!reader.exhausted()) platform::fatal("build_array consumed fewer weights than expected_weight_count claimed");
    return std::make_unique<WaveNet>(std::move(arrays), std::move(post), scale, *field, std::move(condition));
}

}  // namespace tubenet
