/*
 * Turns the JSON configuration of a WaveNet into a checked WaveNetConfig in two passes. The read()
 * functions check the shape of each record and keep absent values as empty optionals, with some
 * members held as raw JSON. The normalize() functions then consume that raw form, spread single
 * values over the layers, fill defaults and refuse zero sizes and groups. Errors are plain
 * strings, and the first one met ends the reading. Some things pass through to be judged when the
 * model is built, such as activations that were not recognized and in_channels other than 1.
 */
#include "nam/tubenet/wavenet_config.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "nam/tubenet/model.hpp"
#include "nam/tubenet/record.hpp"
#include "platform/json/json_number.hpp"
#include "platform/text_form.hpp"

namespace tubenet {

using platform::JsonKind;
using platform::JsonValue;

namespace {

// RawWaveNetConfig::read fetches these by position, 0 to 4, so the order here is fixed by the
// numbers there.
constexpr std::array<std::string_view, 5> k_wavenet_keys = {"layers", "head", "head_scale", "in_channels",
                                                            "condition_dsp"};
// Positions of layers and head_scale in the key list above.
constexpr std::array<std::size_t, 2> k_wavenet_required = {0, 2};
constexpr RecordSpec k_wavenet{"RawWaveNetConfig", k_wavenet_keys, k_wavenet_required};

// Each value is the position of its key in k_layer_keys, so an entry added here must be added at
// the same place there. FiLM slot i sits at FirstFilm + i, which puts the eight of them at 18 to
// 25 and LayerKeyCount at 26.
enum LayerKey : std::size_t {
    InputSize,
    ConditionSize,
    Channels,
    Bottleneck,
    Dilations,
    KernelSize,
    KernelSizes,
    ActivationKey,
    GatingModeKey,
    Gated,
    SecondaryActivation,
    GroupsInput,
    GroupsInputMixin,
    Head,
    HeadSize,
    HeadBias,
    Layer1x1,
    Head1x1,
    FirstFilm,
    LayerKeyCount = FirstFilm + k_film_slots,
};

// The last eight follow the slot order that film_widths in wavenet_build.cpp uses for its widths.
// A list that is too short would still compile and leave empty names at the end.
constexpr std::array<std::string_view, LayerKeyCount> k_layer_keys = {"input_size",
                                                                      "condition_size",
                                                                      "channels",
                                                                      "bottleneck",
                                                                      "dilations",
                                                                      "kernel_size",
                                                                      "kernel_sizes",
                                                                      "activation",
                                                                      "gating_mode",
                                                                      "gated",
                                                                      "secondary_activation",
                                                                      "groups_input",
                                                                      "groups_input_mixin",
                                                                      "head",
                                                                      "head_size",
                                                                      "head_bias",
                                                                      "layer1x1",
                                                                      "head1x1",
                                                                      "conv_pre_film",
                                                                      "conv_post_film",
                                                                      "input_mixin_pre_film",
                                                                      "input_mixin_post_film",
                                                                      "activation_pre_film",
                                                                      "activation_post_film",
                                                                      "layer1x1_post_film",
                                                                      "head1x1_post_film"};
// Neither kernel_size nor kernel_sizes can be listed, since a layer array gives one or the other;
// normalize() checks that pair.
constexpr std::array<std::size_t, 5> k_layer_required = {InputSize, ConditionSize, Channels, Dilations, ActivationKey};
constexpr RecordSpec k_layer{"RawLayerArrayConfig", k_layer_keys, k_layer_required};

// A member of an object, by lookup; nullptr when absent or not an object.
const JsonValue* member(const JsonValue& value, std::string_view key) { return value.find(key); }

// A member that is a non-negative JSON integer; anything else counts as missing.
std::optional<std::uint64_t> member_u64(const JsonValue& value, std::string_view key) {
    // The lenient lookup used inside nested objects. A value of the wrong type is not an error in
    // itself: a caller with a default falls back to it, so groups given as the string "2" becomes
    // 1, while a caller that needs the value reports it as missing.
    const JsonValue* m = member(value, key);
    if (m == nullptr || m->kind != JsonKind::Number) return std::nullopt;
    const auto number = platform::json_to_u64(m->text);
    if (!number) return std::nullopt;
    return *number;
}

// Accepts JSON true and false alone. A number or a string gives nothing, and the caller's default
// applies.
std::optional<bool> member_bool(const JsonValue& value, std::string_view key) {
    const JsonValue* m = member(value, key);
    if (m == nullptr || m->kind != JsonKind::Bool) return std::nullopt;
    return m->boolean;
}

// Readers of optional keys: null is absent.
template <typename T, typename Read>
std::optional<std::string> read_optional(const JsonValue* value, std::optional<T>& out, Read read) {
    // The return value is the error, so an empty optional means success. When the value is absent
    // or null, out is left untouched and the default is chosen later in normalize().
    if (value == nullptr || value->is_null()) return std::nullopt;
    auto converted = read(*value);
    if (!converted) return std::move(converted.error());
    out = std::move(*converted);
    return std::nullopt;
}

void keep_optional(const JsonValue* value, std::optional<JsonValue>& out) {
    // Copies the JSON without looking at its type, for members whose meaning depends on the layer
    // count or on a nested record. Those are checked in normalize().
    if (value != nullptr && !value->is_null()) out = *value;
}

std::string length_mismatch(std::string_view key, std::size_t length, std::size_t n) {
    return std::string(key) + " list length " + platform::to_text(length) + " != number of layers " +
           platform::to_text(n);
}

// A value given once or as a list of n, converted per element.
template <typename T, typename Convert>
std::expected<std::vector<T>, std::string> per_layer(const JsonValue& value, std::string_view key, std::size_t n,
                                                     Convert convert) {
    // With n = 3, a single "Tanh" becomes three copies, and a list must hold exactly three
    // entries. A list of one is not spread unless n is 1. An object counts as a single value, so
    // an activation given as an object is also repeated.
    std::vector<T> out;
    out.reserve(n);
    if (value.kind == JsonKind::Array) {
        if (value.items.size() != n) return std::unexpected(length_mismatch(key, value.items.size(), n));
        for (const auto& item : value.items) {
            auto converted = convert(item);
            if (!converted) return std::unexpected(std::move(converted.error()));
            out.push_back(std::move(*converted));
        }
        return out;
    }
    auto converted = convert(value);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // Converted once and then copied, so a bad single value is reported once and not per layer.
    out.assign(n, *converted);
    return out;
}

std::string at_least_one(std::string_view name) { return "layer-array " + std::string(name) + " must be >= 1"; }

// Values are taken as given, zero included. Kernel sizes of 0 and an empty list are refused later
// by expected_weight_count, and out_channels other than 1 by build_post_stack_head. A value that
// is not an object has no members, so it fails on the missing channels.
std::expected<PostStackHeadConfig, std::string> read_post_stack_head(const JsonValue& value) {
    PostStackHeadConfig head;
    const auto channels = member_u64(value, "channels");
    if (!channels) return std::unexpected("post-stack head missing channels");
    const auto out_channels = member_u64(value, "out_channels");
    if (!out_channels) return std::unexpected("post-stack head missing out_channels");
    const JsonValue* kernel_sizes = member(value, "kernel_sizes");
    if (kernel_sizes == nullptr || kernel_sizes->kind != JsonKind::Array) {
        return std::unexpected("post-stack head missing kernel_sizes");
    }
    for (const auto& item : kernel_sizes->items) {
        // The kind is tested before the text is parsed, because a JSON string holding digits also
        // carries text and must not pass as a number.
        const auto k = item.kind == JsonKind::Number ? platform::json_to_u64(item.text)
                                                     : std::expected<std::uint64_t, platform::JsonNumberError>(
                                                           std::unexpected(platform::JsonNumberError::Type));
        if (!k) return std::unexpected("kernel_sizes entry not an int");
        head.kernel_sizes.push_back(*k);
    }
    const JsonValue* activation = member(value, "activation");
    // A missing activation is treated as null, which parse_activation keeps as unrecognized. It is
    // therefore not refused here but left for the build.
    auto spec = parse_activation(activation != nullptr ? *activation : JsonValue::null());
    if (!spec) return std::unexpected(std::move(spec.error()));
    head.channels = *channels;
    head.out_channels = *out_channels;
    head.activation = std::move(*spec);
    return head;
}

}  // namespace

// The name is stored without being compared with a list of known ones. An empty slope means that
// the file gave none, which stays distinct from a slope of 0.
ActivationSpec ActivationSpec::named(std::string name, std::optional<float> slope) {
    ActivationSpec spec;
    spec.form = Form::Named;
    spec.name = std::move(name);
    spec.negative_slope = slope;
    return spec;
}

// Keeps the whole JSON value so that the later stage that resolves the activation can still see
// what the file held.
ActivationSpec ActivationSpec::unrecognized(JsonValue value) {
    ActivationSpec spec;
    spec.form = Form::Unrecognized;
    spec.value = std::move(value);
    return spec;
}

// Each path returns a spec and none returns an error; the expected type lets it serve as a
// converter for per_layer. Two forms become named: a plain string, and an object whose type is a
// string, with negative_slope absent, null or a number. Other keys of the object are not looked at
// here.
std::expected<ActivationSpec, std::string> parse_activation(const JsonValue& value) {
    if (value.kind == JsonKind::String) return ActivationSpec::named(value.text);
    if (value.kind == JsonKind::Object) {
        const JsonValue* type = value.find("type");
        if (type != nullptr && type->kind == JsonKind::String) {
            const JsonValue* slope = value.find("negative_slope");
            if (slope == nullptr || slope->is_null()) return ActivationSpec::named(type->text);
            // A slope of another kind falls through to the end, so the entire object becomes
            // unrecognized rather than losing its slope silently.
            if (slope->kind == JsonKind::Number)
                return ActivationSpec::named(type->text, platform::json_to_f32(slope->text));
        }
    }
    return ActivationSpec::unrecognized(value);
}

// Names are matched exactly, so "Gated" with a capital is refused. Unlike an unknown activation,
// an unknown mode fails at once, because the mode decides layer widths and so the weight count.
std::expected<GatingMode, std::string> broadcast_gating(const JsonValue& value) {
    if (value.kind != JsonKind::String) return std::unexpected("gating_mode entry is not a string");
    if (value.text == "none") return GatingMode::None;
    if (value.text == "gated") return GatingMode::Gated;
    if (value.text == "blended") return GatingMode::Blended;
    // Quotes the name for the message, putting a backslash before quotes and backslashes alone:
    // a"b is shown as "a\"b".
    std::string quoted_name = "\"";
    for (const char c : value.text) {
        if (c == '"' || c == '\\') quoted_name += '\\';
        quoted_name += c;
    }
    quoted_name += '"';
    return std::unexpected("unknown gating_mode: " + quoted_name);
}

// Used for the entries of a list, where null keeps a layer's place and asks for the default. A
// single null never gets this far, since keep_optional has already dropped it.
std::expected<ActivationSpec, std::string> broadcast_secondary(const JsonValue& value) {
    if (value.is_null()) return ActivationSpec::named("Sigmoid");
    return parse_activation(value);
}

// Absent or null leaves the struct's own defaults. An object that does not say active switches the
// 1x1 on, the opposite of the head 1x1 below.
Layer1x1Config Layer1x1Config::from_json(const JsonValue* value) {
    Layer1x1Config config;
    if (value == nullptr || value->is_null()) return config;
    config.active = member_bool(*value, "active").value_or(true);
    config.groups = member_u64(*value, "groups").value_or(1);
    return config;
}

Head1x1Config Head1x1Config::from_json(const JsonValue* value) {
    Head1x1Config config;
    if (value == nullptr || value->is_null()) return config;
    config.active = member_bool(*value, "active").value_or(false);
    // Left empty when not given. The builder's head1x1_width then uses the array's channel count.
    config.out_channels = member_u64(*value, "out_channels");
    config.groups = member_u64(*value, "groups").value_or(1);
    return config;
}

FilmConfig FilmConfig::from_json(const JsonValue* value) {
    FilmConfig config;
    // A plain false also means no FiLM. A plain true has no members to find, so it goes on to an
    // active FiLM with shift and one group.
    if (value == nullptr || value->is_null() || (value->kind == JsonKind::Bool && !value->boolean)) return config;
    config.active = member_bool(*value, "active").value_or(true);
    config.shift = member_bool(*value, "shift").value_or(true);
    config.groups = member_u64(*value, "groups").value_or(1);
    return config;
}

// Checks types and keeps what was given; rules that involve several fields wait for normalize().
// Fields are read in a set order, so with several bad ones the first in that order is reported.
std::expected<RawLayerArrayConfig, std::string> RawLayerArrayConfig::read(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_layer);
    if (!record) return std::unexpected(record.error());
    RawLayerArrayConfig raw;
    const auto u64 = [](const JsonValue& v) { return read_u64(v); };
    const auto u64_list = [](const JsonValue& v) { return read_u64_list(v); };
    const auto boolean = [](const JsonValue& v) { return read_bool(v); };
    // Required integers: null is a type error, not an absence.
    const auto required_u64 = [&](LayerKey key, std::optional<std::uint64_t>& out) -> std::optional<std::string> {
        // An absent key is passed over here without an error. normalize() dereferences these
        // values without a test, so a record that lacks one must have been refused before it gets
        // there.
        if (record->field(key) == nullptr) return std::nullopt;
        const auto number = read_u64(*record->field(key));
        if (!number) return number.error();
        out = *number;
        return std::nullopt;
    };
    std::optional<std::string> error;
    if ((error = required_u64(InputSize, raw.input_size))) return std::unexpected(std::move(*error));
    if ((error = required_u64(ConditionSize, raw.condition_size))) return std::unexpected(std::move(*error));
    if ((error = required_u64(Channels, raw.channels))) return std::unexpected(std::move(*error));
    if ((error = read_optional(record->field(Bottleneck), raw.bottleneck, u64)))
        return std::unexpected(std::move(*error));
    if (const JsonValue* dilations = record->field(Dilations)) {
        auto list = read_u64_list(*dilations);
        if (!list) return std::unexpected(std::move(list.error()));
        raw.dilations = std::move(*list);
    }
    if ((error = read_optional(record->field(KernelSize), raw.kernel_size, u64)))
        return std::unexpected(std::move(*error));
    if ((error = read_optional(record->field(KernelSizes), raw.kernel_sizes, u64_list))) {
        return std::unexpected(std::move(*error));
    }
    // Assigned directly rather than through keep_optional, so a null activation is kept and
    // becomes an unrecognized spec instead of vanishing.
    if (record->field(ActivationKey) != nullptr) raw.activation = *record->field(ActivationKey);
    keep_optional(record->field(GatingModeKey), raw.gating_mode);
    if ((error = read_optional(record->field(Gated), raw.gated, boolean))) return std::unexpected(std::move(*error));
    keep_optional(record->field(SecondaryActivation), raw.secondary_activation);
    if ((error = read_optional(record->field(GroupsInput), raw.groups_input, u64)))
        return std::unexpected(std::move(*error));
    if ((error = read_optional(record->field(GroupsInputMixin), raw.groups_input_mixin, u64))) {
        return std::unexpected(std::move(*error));
    }
    keep_optional(record->field(Head), raw.head);
    if ((error = read_optional(record->field(HeadSize), raw.head_size, u64))) return std::unexpected(std::move(*error));
    if ((error = read_optional(record->field(HeadBias), raw.head_bias, boolean)))
        return std::unexpected(std::move(*error));
    keep_optional(record->field(Layer1x1), raw.layer1x1);
    keep_optional(record->field(Head1x1), raw.head1x1);
    // Relies on the FiLM keys being the last ones and in slot order.
    for (std::size_t slot = 0; slot < k_film_slots; ++slot)
        keep_optional(record->field(FirstFilm + slot), raw.films[slot]);
    // Its error, if it has one, is returned only after the field errors above have had their turn.
    if ((error = record->finish())) return std::unexpected(std::move(*error));
    return raw;
}

// Callable on an rvalue only, because it moves lists out of the raw record, which must not be used
// afterwards. It assumes that read() succeeded, so the required values are dereferenced without a
// check.
std::expected<LayerArrayConfig, std::string> RawLayerArrayConfig::normalize() && {
    LayerArrayConfig out;
    // 1. The layer count.
    const std::vector<std::uint64_t>& dilations = *this->dilations;
    // Refused first because the other per-layer lists are sized from n. It also guarantees that
    // gating_modes.front() and layers.back() exist when the array is built.
    if (dilations.empty()) return std::unexpected("layer-array has no dilations");
    const std::size_t n = dilations.size();
    // 2. Kernel sizes.
    if (kernel_size && kernel_sizes) return std::unexpected("layer-array specifies both kernel_size and kernel_sizes");
    if (kernel_size) {
        // A single kernel_size of 3 with four dilations becomes {3, 3, 3, 3}.
        out.kernel_sizes.assign(n, *kernel_size);
    } else if (!kernel_sizes) {
        return std::unexpected("layer-array specifies neither kernel_size nor kernel_sizes");
    } else {
        if (kernel_sizes->size() != n) {
            return std::unexpected("kernel_sizes length " + platform::to_text(kernel_sizes->size()) +
                                   " != number of layers " + platform::to_text(n));
        }
        out.kernel_sizes = std::move(*kernel_sizes);
    }
    // 3. Activations.
    auto activations = per_layer<ActivationSpec>(activation, "activation", n, parse_activation);
    // An activation that was not recognized does not fail here. In practice this reports a list
    // whose length differs from n.
    if (!activations) return std::unexpected(std::move(activations.error()));
    out.activations = std::move(*activations);
    // 4. Gating modes.
    if (gating_mode) {
        auto modes = per_layer<GatingMode>(*gating_mode, "gating_mode", n, broadcast_gating);
        if (!modes) return std::unexpected(std::move(modes.error()));
        out.gating_modes = std::move(*modes);
    } else {
        // The older-style flag gated counts only when gating_mode is absent or null; if both are
        // given, gating_mode wins without a message. With neither, the layers are ungated.
        out.gating_modes.assign(n, gated.value_or(false) ? GatingMode::Gated : GatingMode::None);
    }
    // 5. Secondary activations.
    if (!secondary_activation) {
        out.secondary_activations.assign(n, ActivationSpec::named("Sigmoid"));
    } else if (secondary_activation->kind == JsonKind::Array) {
        // The list form goes through broadcast_secondary, so [null, "Tanh"] gives Sigmoid for the
        // first layer and Tanh for the second.
        auto list = per_layer<ActivationSpec>(*secondary_activation, "secondary_activation", n, broadcast_secondary);
        if (!list) return std::unexpected(std::move(list.error()));
        out.secondary_activations = std::move(*list);
    } else {
        auto list = per_layer<ActivationSpec>(*secondary_activation, "secondary_activation", n, parse_activation);
        if (!list) return std::unexpected(std::move(list.error()));
        out.secondary_activations = std::move(*list);
    }
    // 6. The array's head. A head that is not an object has no members.
    if (head) {
        const auto out_channels = member_u64(*head, "out_channels");
        if (!out_channels) return std::unexpected("layer head missing out_channels");
        const auto head_kernel = member_u64(*head, "kernel_size");
        if (!head_kernel) return std::unexpected("layer head missing kernel_size");
        // Tested in this branch because the flat form below always uses a kernel of 1. A 0 would
        // wrap where the head kernel has 1 taken from it during counting.
        if (*head_kernel == 0) return std::unexpected(at_least_one("head_kernel_size"));
        out.head_size = *out_channels;
        out.head_kernel_size = *head_kernel;
        // A head object has a bias unless it says otherwise, while the flat form has none unless
        // head_bias is true. When the object is present, head_size and head_bias beside it are
        // ignored.
        out.head_bias = member_bool(*head, "bias").value_or(true);
    } else {
        if (!head_size) return std::unexpected("layer-array missing head_size (and no head object)");
        out.head_size = *head_size;
        out.head_kernel_size = 1;
        out.head_bias = head_bias.value_or(false);
    }
    // 7. Sizes.
    out.channels = *channels;
    // Copied before channels is tested. With channels 0 and no bottleneck given, the message names
    // channels, as that test comes first.
    out.bottleneck = bottleneck.value_or(out.channels);
    if (out.channels == 0) return std::unexpected(at_least_one("channels"));
    if (out.head_size == 0) return std::unexpected(at_least_one("head_size"));
    for (const auto k : out.kernel_sizes) {
        // The builder computes kernel - 1 in unsigned arithmetic for ring sizes and the receptive
        // field, so a 0 must not get through.
        if (k == 0) return std::unexpected(at_least_one("kernel_sizes entries"));
    }
    for (const auto d : dilations) {
        // A dilation of 0 would make the layer read the same sample for each tap.
        if (d == 0) return std::unexpected(at_least_one("dilations entries"));
    }
    if (out.bottleneck == 0) return std::unexpected(at_least_one("bottleneck"));
    // 8. Groups and the 1x1 and FiLM records.
    out.groups_input = groups_input.value_or(1);
    out.groups_input_mixin = groups_input_mixin.value_or(1);
    // The stored optional is handed over as a pointer, with null standing for absent, which is the
    // form the from_json functions take.
    out.layer1x1 = Layer1x1Config::from_json(layer1x1 ? &*layer1x1 : nullptr);
    out.head1x1 = Head1x1Config::from_json(head1x1 ? &*head1x1 : nullptr);
    for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
        out.films[slot] = FilmConfig::from_json(films[slot] ? &*films[slot] : nullptr);
    }
    // 9. Groups, each >= 1; FiLM over all eight slots, active or not.
    if (out.groups_input == 0) return std::unexpected(at_least_one("groups_input"));
    if (out.groups_input_mixin == 0) return std::unexpected(at_least_one("groups_input_mixin"));
    if (out.layer1x1.groups == 0) return std::unexpected(at_least_one("layer1x1.groups"));
    if (out.head1x1.groups == 0) return std::unexpected(at_least_one("head1x1.groups"));
    // Finding the smallest group count tests the slots in one pass. An inactive FiLM with groups 0
    // is refused as well, since its group count is still copied into the layer's dimensions.
    const auto smallest_film =
        std::min_element(out.films.begin(), out.films.end(),
                         [](const FilmConfig& a, const FilmConfig& b) { return a.groups < b.groups; });
    if (smallest_film->groups == 0) return std::unexpected(at_least_one("film.groups"));

    out.input_size = *input_size;
    out.condition_size = *condition_size;
    // Moved last, because the local reference dilations names this same list and is still read in
    // the zero check above.
    out.dilations = std::move(*this->dilations);
    return out;
}

// Field numbers are positions in k_wavenet_keys: 0 layers, 1 head, 2 head_scale, 3 in_channels, 4
// condition_dsp.
std::expected<RawWaveNetConfig, std::string> RawWaveNetConfig::read(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_wavenet);
    if (!record) return std::unexpected(record.error());
    RawWaveNetConfig raw;
    if (const JsonValue* layers = record->field(0)) {
        if (layers->kind != JsonKind::Array)
            return std::unexpected(platform::invalid_type_message(*layers, "a sequence"));
        raw.layers.reserve(layers->items.size());
        for (const auto& item : layers->items) {
            // Each layer is read in full, but none is normalized until the outer record has been
            // accepted as well.
            auto layer = RawLayerArrayConfig::read(item);
            if (!layer) return std::unexpected(std::move(layer.error()));
            raw.layers.push_back(std::move(*layer));
        }
    }
    keep_optional(record->field(1), raw.head);
    if (const JsonValue* scale = record->field(2)) {
        const auto number = read_f32(*scale);
        if (!number) return std::unexpected(number.error());
        raw.head_scale = *number;
    }
    if (auto error = read_optional(record->field(3), raw.in_channels, [](const JsonValue& v) { return read_u64(v); })) {
        return std::unexpected(std::move(*error));
    }
    keep_optional(record->field(4), raw.condition_dsp);
    if (auto error = record->finish()) return std::unexpected(std::move(*error));
    return raw;
}

// Handles the layers, then the post-stack head, then the condition model, and stops at the first
// failure. Like the layer version it consumes the raw record.
std::expected<WaveNetConfig, std::string> RawWaveNetConfig::normalize() && {
    WaveNetConfig out;
    out.layers.reserve(layers.size());
    for (auto& layer : layers) {
        auto normalized = std::move(layer).normalize();
        if (!normalized) return std::unexpected(std::move(normalized.error()));
        out.layers.push_back(std::move(*normalized));
    }
    if (head) {
        auto post = read_post_stack_head(*head);
        if (!post) return std::unexpected(std::move(post.error()));
        out.head = std::move(*post);
    }
    if (condition_dsp) {
        // The condition model is a complete model of its own, which build_wavenet later builds
        // before the outer network. Whether its output width fits the layers' condition_size is
        // checked there, when that width is known.
        auto nested = read_nested_model(*condition_dsp);
        if (!nested) return std::unexpected(std::move(nested.error()));
        // Held through a shared pointer to const, so copies of the configuration share one nested
        // model and its weights instead of duplicating them.
        out.condition_dsp = std::make_shared<const NamModel>(std::move(*nested));
    }
    // Other values are accepted here and refused by build_wavenet.
    out.in_channels = in_channels.value_or(1);
    out.head_scale = head_scale;
    return out;
}

// The raw form exists only inside this call. It is moved into normalize(), and the caller sees
// either the finished configuration or the first error text.
std::expected<WaveNetConfig, std::string> read_wavenet_config(const JsonValue& value) {
    auto raw = RawWaveNetConfig::read(value);
    if (!raw) return std::unexpected(std::move(raw.error()));
    return std::move(*raw).normalize();
}

}  // namespace tubenet
