#pragma once

// The sanitized form of a .nam model: no `metadata` anywhere, envelopes
// holding only the model's members, keys in byte order, every weight in one
// canonical number format, written compactly. Before the form is returned it
// is proven to load into the same typed facts and bit-identical weights.
// Runs on bytes in memory at preparation time; reads and writes no files.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nam/orvel_nam/capabilities.hpp"
#include "nam/orvel_nam/intake_code.hpp"
#include "nam/tubenet/model.hpp"
#include "platform/json/json_value.hpp"

namespace orvel_nam {

struct NamMetadataSanitizationError {
    enum class Kind : std::uint8_t {
        InvalidSourceUtf8 = 0,
        SourceRejected = 1,     // code: the reader's or the intake's
        Serialization = 2,      // a non-finite weight, or the written text does not read back
        SanitizedRejected = 3,  // code: the sanitized text was refused
        NotPreserved = 4,       // the sanitized form differs from the source
    };
    Kind kind = Kind::Serialization;
    NamIntakeCode code = NamIntakeCode::Passed;  // SourceRejected and SanitizedRejected only

    static NamMetadataSanitizationError source_rejected(NamIntakeCode code) { return {Kind::SourceRejected, code}; }
    static NamMetadataSanitizationError sanitized_rejected(NamIntakeCode code) {
        return {Kind::SanitizedRejected, code};
    }
    static NamMetadataSanitizationError of(Kind kind) { return {kind, NamIntakeCode::Passed}; }

    friend bool operator==(const NamMetadataSanitizationError&, const NamMetadataSanitizationError&) = default;
};

// "SourceRejected(45)", "Serialization".
std::string to_string(const NamMetadataSanitizationError& error);

using SanitizationResult = std::expected<void, NamMetadataSanitizationError>;

// The weights of a parsed model as a tree of bit patterns: its own, then its
// nested models' (condition model; slimmable submodels in order).
struct ModelWeightProjection {
    std::vector<std::uint32_t> weight_bits;
    std::vector<ModelWeightProjection> children;

    friend bool operator==(const ModelWeightProjection&, const ModelWeightProjection&) = default;
};

// What a prepared model says about itself, compared across the sanitizer.
struct TypedModelFacts {
    ModelCapabilities capabilities;
    double native_rate_hz = 0.0;
    NamArchitectureKind architecture = NamArchitectureKind::WaveNet;
};

// The sanitized bytes of a source model.
std::expected<std::string, NamMetadataSanitizationError> sanitize_supported_model_metadata(
    std::span<const std::uint8_t> source);

// Deletes every member named `metadata`, at any depth.
void remove_metadata_members(platform::JsonValue& value);

// Passed, or 1 for an envelope that is not an object, has a member other
// than the model's own, or lacks the structure its nested envelopes need.
std::uint8_t validate_model_envelopes(const platform::JsonValue& envelope);

// Replaces each envelope's `weights` by the parsed model's weights in the
// canonical format, recursing into the nested envelopes alongside the
// parsed model's nested models.
SanitizationResult canonicalize_model_weights(platform::JsonValue& envelope, const tubenet::NamModel& model);

// The f32 widened to f64 in the canonical text; Serialization when not finite.
std::expected<platform::JsonValue, NamMetadataSanitizationError> canonical_weight(float weight);

ModelWeightProjection model_weight_projection(const tubenet::NamModel& model);

SanitizationResult ensure_canonical_value_preserved(const platform::JsonValue& value, std::string_view written);
SanitizationResult ensure_typed_facts_preserved(const TypedModelFacts& source, const TypedModelFacts& sanitized);
SanitizationResult ensure_weights_preserved(const ModelWeightProjection& source,
                                            const ModelWeightProjection& sanitized);

}  // namespace orvel_nam
