#pragma once

// The typed facts of an accepted model, the prepared model itself, and the
// row an intake of a factory model set reports.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "nam/tubenet/model_runtime.hpp"
#include "platform/sha256.hpp"

namespace orvel_nam {

// One width of a slimmable model.
struct SelectableModelWidth {
    std::uint64_t receptive_field = 0;  // frames, with this width selected
    float max_value = 0.0f;             // as written for the submodel

    // max_value compares as a number: a NaN equals nothing.
    friend bool operator==(const SelectableModelWidth&, const SelectableModelWidth&) = default;
};

struct FixedReceptiveField {
    std::uint64_t receptive_field = 0;  // an LSTM reports 0
    friend bool operator==(const FixedReceptiveField&, const FixedReceptiveField&) = default;
};

struct SelectableReceptiveField {
    std::vector<SelectableModelWidth> widths;  // in submodel order
    std::uint64_t default_width_index = 0;     // selected right after construction
    friend bool operator==(const SelectableReceptiveField&, const SelectableReceptiveField&) = default;
};

using ReceptiveFieldCapability = std::variant<FixedReceptiveField, SelectableReceptiveField>;

struct ModelCapabilities {
    std::string version;                 // copied, never validated
    double sample_rate_hz = 48000.0;     // declared, or 48000.0
    bool sample_rate_defaulted = false;  // true when the file declares none
    ReceptiveFieldCapability receptive;

    // Field by field; a NaN rate equals nothing.
    friend bool operator==(const ModelCapabilities&, const ModelCapabilities&) = default;
};

enum class NamArchitectureKind : std::uint8_t { WaveNet = 0, Lstm = 1, Slimmable = 2 };

// An accepted model, ready to run at native_rate_hz only.
struct PreparedNamModel {
    ModelCapabilities capabilities;
    tubenet::Model model;  // the default width selected
    double native_rate_hz = 48000.0;
    NamArchitectureKind architecture = NamArchitectureKind::WaveNet;
};

// One row per model of a factory set; the runtime model is not kept.
struct FactoryModelReport {
    std::string id;
    std::string path;
    ModelCapabilities capabilities;
    double native_rate_hz = 48000.0;
    NamArchitectureKind architecture = NamArchitectureKind::WaveNet;
    std::uint64_t byte_length = 0;
    platform::Sha256Digest sha256{};
};

}  // namespace orvel_nam
