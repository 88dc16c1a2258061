#pragma once

// The WaveNet configuration of a model file: the `config` member read as
// written (RawWaveNetConfig, RawLayerArrayConfig: most keys optional and
// loosely typed) and normalized to one value per layer with defaults filled
// and sizes checked (WaveNetConfig, LayerArrayConfig). Normalization failures
// are texts; the model reader shows them after "failed to parse .nam JSON: ".

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tubenet {

struct NamModel;

// An activation as written: a name with an optional slope, or any other JSON
// value (refused when the model is built).
struct ActivationSpec {
    enum class Form : std::uint8_t { Named, Unrecognized };
    Form form = Form::Named;
    std::string name;                     // Named
    std::optional<float> negative_slope;  // Named
    platform::JsonValue value;            // Unrecognized

    static ActivationSpec named(std::string name, std::optional<float> slope = std::nullopt);
    static ActivationSpec unrecognized(platform::JsonValue value);

    friend bool operator==(const ActivationSpec&, const ActivationSpec&) = default;
};

// The values are those the layer's gating stage stores.
enum class GatingMode : std::uint8_t { None = 0, Gated = 1, Blended = 2 };

// The layer's 1x1 output convolution (bottleneck to channels).
struct Layer1x1Config {
    bool active = true;
    std::uint64_t groups = 1;
    static Layer1x1Config from_json(const platform::JsonValue* value);
    friend bool operator==(const Layer1x1Config&, const Layer1x1Config&) = default;
};

// The layer's 1x1 head convolution (bottleneck to out_channels, or to
// channels when out_channels is absent).
struct Head1x1Config {
    bool active = false;
    std::optional<std::uint64_t> out_channels;
    std::uint64_t groups = 1;
    static Head1x1Config from_json(const platform::JsonValue* value);
    friend bool operator==(const Head1x1Config&, const Head1x1Config&) = default;
};

// One feature-wise modulation slot of a layer.
struct FilmConfig {
    std::uint64_t groups = 1;
    bool active = false;
    bool shift = false;
    static FilmConfig from_json(const platform::JsonValue* value);
    friend bool operator==(const FilmConfig&, const FilmConfig&) = default;
};

inline constexpr std::size_t k_film_slots = 8;
// Slots 0..7: conv_pre, conv_post, input_mixin_pre, input_mixin_post,
// activation_pre, activation_post, layer1x1_post, head1x1_post.

struct LayerArrayConfig {
    std::uint64_t input_size = 0;
    std::uint64_t condition_size = 0;
    std::uint64_t channels = 0;
    std::uint64_t bottleneck = 0;
    std::vector<std::uint64_t> dilations;
    std::vector<std::uint64_t> kernel_sizes;
    std::vector<ActivationSpec> activations;
    std::vector<GatingMode> gating_modes;
    std::vector<ActivationSpec> secondary_activations;
    std::uint64_t groups_input = 1;
    std::uint64_t groups_input_mixin = 1;
    std::uint64_t head_size = 0;
    std::uint64_t head_kernel_size = 1;
    bool head_bias = false;
    Layer1x1Config layer1x1;
    Head1x1Config head1x1;
    std::array<FilmConfig, k_film_slots> films;

    friend bool operator==(const LayerArrayConfig&, const LayerArrayConfig&) = default;
};

struct PostStackHeadConfig {
    std::uint64_t channels = 0;
    std::uint64_t out_channels = 0;
    std::vector<std::uint64_t> kernel_sizes;
    ActivationSpec activation;

    friend bool operator==(const PostStackHeadConfig&, const PostStackHeadConfig&) = default;
};

struct WaveNetConfig {
    std::vector<LayerArrayConfig> layers;
    std::optional<PostStackHeadConfig> head;
    float head_scale = 0.0f;
    std::uint64_t in_channels = 1;
    std::shared_ptr<const NamModel> condition_dsp;  // the condition model, when there is one
};

// One element of `layers` as written; absent optional keys are nullopt.
struct RawLayerArrayConfig {
    std::optional<std::uint64_t> input_size;
    std::optional<std::uint64_t> condition_size;
    std::optional<std::uint64_t> channels;
    std::optional<std::uint64_t> bottleneck;
    std::optional<std::vector<std::uint64_t>> dilations;
    std::optional<std::uint64_t> kernel_size;
    std::optional<std::vector<std::uint64_t>> kernel_sizes;
    platform::JsonValue activation;  // required; null is kept
    std::optional<platform::JsonValue> gating_mode;
    std::optional<bool> gated;
    std::optional<platform::JsonValue> secondary_activation;
    std::optional<std::uint64_t> groups_input;
    std::optional<std::uint64_t> groups_input_mixin;
    std::optional<platform::JsonValue> head;
    std::optional<std::uint64_t> head_size;
    std::optional<bool> head_bias;
    std::optional<platform::JsonValue> layer1x1;
    std::optional<platform::JsonValue> head1x1;
    std::array<std::optional<platform::JsonValue>, k_film_slots> films;

    // The record reader's step (type errors, missing keys, array lengths).
    static std::expected<RawLayerArrayConfig, std::string> read(const platform::JsonValue& value);
    std::expected<LayerArrayConfig, std::string> normalize() &&;
};

struct RawWaveNetConfig {
    std::vector<RawLayerArrayConfig> layers;
    std::optional<platform::JsonValue> head;
    float head_scale = 0.0f;
    std::optional<std::uint64_t> in_channels;
    std::optional<platform::JsonValue> condition_dsp;

    static std::expected<RawWaveNetConfig, std::string> read(const platform::JsonValue& value);
    std::expected<WaveNetConfig, std::string> normalize() &&;
};

// `config` read and normalized: what the reader calls for "WaveNet".
std::expected<WaveNetConfig, std::string> read_wavenet_config(const platform::JsonValue& value);

// The written form of an activation; never fails for values from the JSON reader.
std::expected<ActivationSpec, std::string> parse_activation(const platform::JsonValue& value);
// One gating mode from its JSON value.
std::expected<GatingMode, std::string> broadcast_gating(const platform::JsonValue& value);
// One secondary activation: null is the name "Sigmoid".
std::expected<ActivationSpec, std::string> broadcast_secondary(const platform::JsonValue& value);

}  // namespace tubenet
