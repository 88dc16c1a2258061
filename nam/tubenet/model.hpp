#pragma once

// A `.nam` model file read into values: the envelope (version, architecture,
// flat weights, declared sample rate, metadata tree) and the architecture's
// configuration. Nothing is built or run here.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nam/tubenet/error.hpp"
#include "nam/tubenet/wavenet_config.hpp"
#include "platform/json/json_value.hpp"

namespace tubenet {

struct NamModel;

struct LstmConfig {
    std::uint64_t input_size = 0;
    std::uint64_t hidden_size = 0;
    std::uint64_t num_layers = 0;

    friend bool operator==(const LstmConfig&, const LstmConfig&) = default;
};

struct SlimmableSubmodel {
    float max_value = 0.0f;
    std::shared_ptr<const NamModel> model;  // never null once read; immutable, so shared by copies
};

// An empty list reads; the runtime refuses it.
struct SlimmableConfig {
    std::vector<SlimmableSubmodel> submodels;
};

using ModelConfig = std::variant<WaveNetConfig, LstmConfig, SlimmableConfig>;

// The typed view of the metadata member.
struct Metadata {
    std::optional<float> loudness;
    std::optional<float> input_level_dbu;
    std::optional<float> output_level_dbu;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct NamModel {
    std::string version;       // carried, never tested
    std::string architecture;  // as written
    ModelConfig config;
    std::vector<float> weights;                   // file order; the builders check the count
    std::optional<double> sample_rate;            // absent when missing or null
    std::optional<platform::JsonValue> metadata;  // absent when missing or null

    // The whole document. Every failure of the reader is ErrorKind::Json;
    // text that is not UTF-8 too.
    static std::expected<NamModel, Error> from_json_str(std::string_view text);
    // Reads the file (open or read failures, and text that is not UTF-8, are
    // ErrorKind::Io), then from_json_str.
    static std::expected<NamModel, Error> from_file(const std::string& path);

    // The metadata member read as a Metadata; absent or unreadable gives all
    // three fields absent. Never fails.
    Metadata metadata_typed() const;
    std::optional<float> loudness() const { return metadata_typed().loudness; }
    std::optional<float> input_level_dbu() const { return metadata_typed().input_level_dbu; }
    std::optional<float> output_level_dbu() const { return metadata_typed().output_level_dbu; }
};

// A complete envelope held as a JSON tree (a nested model), read by the same
// rules as a document's own envelope; messages carry no position.
std::expected<NamModel, std::string> read_nested_model(const platform::JsonValue& value);

}  // namespace tubenet
