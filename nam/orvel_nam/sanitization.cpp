/*
 * Rewrites a model's JSON text into one canonical form and hands it out only after checking it
 * against the source. The source text is parsed twice, into a typed model and into a JSON tree;
 * the tree is stripped, checked and given the typed model's weights, with both nested structures
 * walked side by side. The written text is then read back, once as plain JSON and once through the
 * same parse and preparation as the source. Facts and weight bits of the two sides must match, and
 * the first failing step ends the run with its error.
 */
#include "nam/orvel_nam/sanitization.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <variant>

#include "nam/orvel_nam/intake.hpp"
#include "platform/json/json_number.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/utf8.hpp"

namespace orvel_nam {

namespace {

using Error = NamMetadataSanitizationError;
using Kind = NamMetadataSanitizationError::Kind;
using platform::JsonKind;
using platform::JsonValue;

// These two bytes are the envelope check's whole result. The 1 is not a NamIntakeCode of its own;
// the sanitizer turns it into InvalidModelJson (45).
constexpr std::uint8_t k_envelope_passed = 255;
constexpr std::uint8_t k_envelope_malformed = 1;

// The list includes "metadata", so the envelope check does not notice a leftover one. Dropping it
// depends on remove_metadata_members having run before.
constexpr std::array<std::string_view, 6> k_envelope_members = {"version", "architecture", "config",
                                                                "weights", "sample_rate",  "metadata"};

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::InvalidSourceUtf8: return "InvalidSourceUtf8";
        case Kind::SourceRejected: return "SourceRejected";
        case Kind::Serialization: return "Serialization";
        case Kind::SanitizedRejected: return "SanitizedRejected";
        case Kind::NotPreserved: return "NotPreserved";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new Kind is left out.
    return "Serialization";
}

bool is_envelope_member(const std::string& key) {
    for (std::string_view name : k_envelope_members) {
        if (key == name) return true;
    }
    return false;
}

// Gives null for a non-object as well as for a missing key, so callers need no kind check of their
// own. The pointer leads into the tree, and writing through it edits the document in place.
JsonValue* find_member(JsonValue& object, std::string_view key) {
    if (object.kind != JsonKind::Object) return nullptr;
    const auto it = object.members.find(std::string(key));
    return it == object.members.end() ? nullptr : &it->second;
}

// Treats an explicit JSON null like an absent member, so "condition_dsp": null counts as no
// condition model.
bool present_and_not_null(const JsonValue* value) { return value != nullptr && !value->is_null(); }

// The view copies nothing, so the bytes must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Steps 1 to 3 of either side: UTF-8, the model reader, the intake.
struct PreparedSide {
    tubenet::NamModel model;
    TypedModelFacts facts;
};

std::expected<PreparedSide, NamIntakeCode> parse_and_prepare(std::string_view text) {
    auto parsed = tubenet::NamModel::from_json_str(text);
    if (!parsed) return std::unexpected(map_parse_error(parsed.error()));
    // The preparation takes its model by value, so this passes a copy. The original is still
    // needed for the weights and is moved into the result below.
    auto prepared = prepare_supported_model(*parsed);
    if (!prepared) return std::unexpected(prepared.error());
    return PreparedSide{std::move(*parsed),
                        {std::move(prepared->capabilities), prepared->native_rate_hz, prepared->architecture}};
}

// Tree and typed model must agree on whether a condition model exists. If only one of them has it,
// the two parses saw different documents and the result is NotPreserved.
SanitizationResult canonicalize_condition_model(JsonValue& envelope, const tubenet::WaveNetConfig& config) {
    JsonValue* json_config = find_member(envelope, "config");
    JsonValue* condition = json_config ? find_member(*json_config, "condition_dsp") : nullptr;
    if (!config.condition_dsp) {
        if (present_and_not_null(condition)) return std::unexpected(Error::of(Kind::NotPreserved));
        return {};
    }
    if (!present_and_not_null(condition)) return std::unexpected(Error::of(Kind::NotPreserved));
    return canonicalize_model_weights(*condition, *config.condition_dsp);
}

SanitizationResult canonicalize_submodels(JsonValue& envelope, const tubenet::SlimmableConfig& config) {
    JsonValue* json_config = find_member(envelope, "config");
    JsonValue* submodels = json_config ? find_member(*json_config, "submodels") : nullptr;
    if (submodels == nullptr || submodels->kind != JsonKind::Array) {
        return std::unexpected(Error::source_rejected(NamIntakeCode::InvalidModelJson));
    }
    // The loop below indexes the tree's array by the typed model's count, so equal sizes must be
    // settled first. Submodels pair up by position.
    if (submodels->items.size() != config.submodels.size()) return std::unexpected(Error::of(Kind::NotPreserved));
    for (std::size_t i = 0; i < config.submodels.size(); ++i) {
        JsonValue* model = find_member(submodels->items[i], "model");
        if (model == nullptr) return std::unexpected(Error::source_rejected(NamIntakeCode::InvalidModelJson));
        if (auto done = canonicalize_model_weights(*model, *config.submodels[i].model); !done) return done;
    }
    return {};
}

}  // namespace

// The number is added only for the two kinds that carry a code. The others hold the filler Passed,
// and printing its 255 would mislead.
std::string to_string(const NamMetadataSanitizationError& error) {
    std::string out(kind_name(error.kind));
    if (error.kind == Kind::SourceRejected || error.kind == Kind::SanitizedRejected) {
        out += '(' + std::to_string(code_value(error.code)) + ')';
    }
    return out;
}

std::expected<std::string, NamMetadataSanitizationError> sanitize_supported_model_metadata(
    std::span<const std::uint8_t> source) {
    // Comes before either parser sees the text, so bad encoding gets its own kind instead of a
    // JSON error.
    if (!platform::is_valid_utf8(source)) return std::unexpected(Error::of(Kind::InvalidSourceUtf8));
    const std::string_view source_text = as_text(source);
    auto source_side = parse_and_prepare(source_text);
    if (!source_side) return std::unexpected(Error::source_rejected(source_side.error()));

    // The typed model supplies the weights, while this second parse supplies the tree that is
    // edited and written out.
    auto tree = platform::parse_json(source_text);
    if (!tree) return std::unexpected(Error::source_rejected(NamIntakeCode::InvalidModelJson));
    // Removal comes before the envelope check and the weight rewrite, so neither meets a member
    // that is about to vanish.
    remove_metadata_members(*tree);
    if (validate_model_envelopes(*tree) != k_envelope_passed) {
        return std::unexpected(Error::source_rejected(NamIntakeCode::InvalidModelJson));
    }
    if (auto done = canonicalize_model_weights(*tree, source_side->model); !done) return std::unexpected(done.error());
    const ModelWeightProjection source_weights = model_weight_projection(source_side->model);

    std::string written = platform::write_json(*tree);
    // Shows that the writer lost nothing of the edited tree. It says nothing about the source,
    // which the comparisons further down cover.
    if (auto done = ensure_canonical_value_preserved(*tree, written); !done) return std::unexpected(done.error());
    if (!platform::is_valid_utf8(written)) return std::unexpected(Error::of(Kind::Serialization));

    // The written text takes the same path as the source did, so a difference found below stems
    // from the rewrite and not from another way of loading.
    auto sanitized_side = parse_and_prepare(written);
    if (!sanitized_side) return std::unexpected(Error::sanitized_rejected(sanitized_side.error()));
    const ModelWeightProjection sanitized_weights = model_weight_projection(sanitized_side->model);
    if (auto done = ensure_typed_facts_preserved(source_side->facts, sanitized_side->facts); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = ensure_weights_preserved(source_weights, sanitized_weights); !done) {
        return std::unexpected(done.error());
    }
    return written;
}

void remove_metadata_members(platform::JsonValue& value) {
    if (value.kind == JsonKind::Array) {
        for (JsonValue& item : value.items) remove_metadata_members(item);
    } else if (value.kind == JsonKind::Object) {
        // Erasing before descending means the contents of a removed member are never visited.
        value.members.erase("metadata");
        for (auto& [key, member] : value.members) remove_metadata_members(member);
    }
}

// Follows nested envelopes only where the architecture has them: the condition model of a WaveNet
// and the submodels of a SlimmableContainer. Other architectures are judged by their member names
// alone.
std::uint8_t validate_model_envelopes(const platform::JsonValue& envelope) {
    if (envelope.kind != JsonKind::Object) return k_envelope_malformed;
    for (const auto& [key, member] : envelope.members) {
        if (!is_envelope_member(key)) return k_envelope_malformed;
    }
    const JsonValue* architecture = envelope.find("architecture");
    // A missing or non-string architecture passes here, since this check covers only envelope
    // structure. In the sanitizer, the model reader has already accepted the text by now.
    if (architecture == nullptr || architecture->kind != JsonKind::String) return k_envelope_passed;
    const JsonValue* config = envelope.find("config");
    if (architecture->text == "WaveNet") {
        if (config == nullptr || config->kind != JsonKind::Object) return k_envelope_malformed;
        const JsonValue* condition = config->find("condition_dsp");
        if (present_and_not_null(condition)) return validate_model_envelopes(*condition);
        return k_envelope_passed;
    }
    if (architecture->text == "SlimmableContainer") {
        if (config == nullptr || config->kind != JsonKind::Object) return k_envelope_malformed;
        const JsonValue* submodels = config->find("submodels");
        if (submodels == nullptr || submodels->kind != JsonKind::Array) return k_envelope_malformed;
        for (const JsonValue& element : submodels->items) {
            const JsonValue* model = element.find("model");
            if (model == nullptr) return k_envelope_malformed;
            // The first malformed submodel decides the result; later ones are not looked at.
            if (const auto code = validate_model_envelopes(*model); code != k_envelope_passed) return code;
        }
    }
    return k_envelope_passed;
}

// Recurses through canonicalize_condition_model and canonicalize_submodels, which call back here
// for each nested envelope. An envelope's own weights are replaced before its nested ones, so an
// error further down leaves the tree partly rewritten, and the caller must discard it.
SanitizationResult canonicalize_model_weights(platform::JsonValue& envelope, const tubenet::NamModel& model) {
    if (envelope.kind != JsonKind::Object)
        return std::unexpected(Error::source_rejected(NamIntakeCode::InvalidModelJson));
    JsonValue weights = JsonValue::array();
    weights.items.reserve(model.weights.size());
    for (float weight : model.weights) {
        auto number = canonical_weight(weight);
        if (!number) return std::unexpected(number.error());
        weights.items.push_back(std::move(*number));
    }
    // Swaps in the new array only after each weight has converted, which drops the number
    // spellings of the source text.
    envelope.members["weights"] = std::move(weights);
    if (const auto* wavenet = std::get_if<tubenet::WaveNetConfig>(&model.config)) {
        return canonicalize_condition_model(envelope, *wavenet);
    }
    if (const auto* slimmable = std::get_if<tubenet::SlimmableConfig>(&model.config)) {
        return canonicalize_submodels(envelope, *slimmable);
    }
    return {};
}

std::expected<platform::JsonValue, NamMetadataSanitizationError> canonical_weight(float weight) {
    // Widening is exact: 0.1f becomes about 0.100000001490116, and narrowing that double gives
    // 0.1f again.
    const double widened = static_cast<double>(weight);
    // JSON has no number for NaN or infinity, so such a weight cannot be written.
    if (!std::isfinite(widened)) return std::unexpected(Error::of(Kind::Serialization));
    return JsonValue::number(platform::canonical_f64_text(widened));
}

ModelWeightProjection model_weight_projection(const tubenet::NamModel& model) {
    ModelWeightProjection projection;
    projection.weight_bits.reserve(model.weights.size());
    // Bit patterns tell 0.0f from -0.0f, which compare equal as floats.
    for (float weight : model.weights) projection.weight_bits.push_back(std::bit_cast<std::uint32_t>(weight));
    if (const auto* wavenet = std::get_if<tubenet::WaveNetConfig>(&model.config)) {
        // A model without a condition model keeps an empty child list, so a nested model that got
        // lost shows up as a difference.
        if (wavenet->condition_dsp) projection.children.push_back(model_weight_projection(*wavenet->condition_dsp));
    } else if (const auto* slimmable = std::get_if<tubenet::SlimmableConfig>(&model.config)) {
        for (const auto& submodel : slimmable->submodels) {
            projection.children.push_back(model_weight_projection(*submodel.model));
        }
    }
    return projection;
}

// Text that does not parse is a Serialization failure; text that parses to another tree is
// NotPreserved.
SanitizationResult ensure_canonical_value_preserved(const platform::JsonValue& value, std::string_view written) {
    const auto again = platform::parse_json(written);
    if (!again) return std::unexpected(Error::of(Kind::Serialization));
    if (!(*again == value)) return std::unexpected(Error::of(Kind::NotPreserved));
    return {};
}

// Rates are compared exactly, without tolerance: 48000 against 48000.5 is NotPreserved.
SanitizationResult ensure_typed_facts_preserved(const TypedModelFacts& source, const TypedModelFacts& sanitized) {
    // Capabilities compare field by field; a NaN rate equals nothing.
    const bool same = source.native_rate_hz == sanitized.native_rate_hz &&
                      source.architecture == sanitized.architecture && source.capabilities == sanitized.capabilities;
    if (!same) return std::unexpected(Error::of(Kind::NotPreserved));
    return {};
}

// The comparison covers list lengths and nesting too, so a dropped weight or submodel fails just
// as a changed bit does.
SanitizationResult ensure_weights_preserved(const ModelWeightProjection& source,
                                            const ModelWeightProjection& sanitized) {
    if (!(source == sanitized)) return std::unexpected(Error::of(Kind::NotPreserved));
    return {};
}

}  // namespace orvel_nam
