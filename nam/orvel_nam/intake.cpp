/*
 * Turns model bytes from a file or from memory into a prepared mono model, or into one code that
 * says why not. The loading routes share the same path: UTF-8 check, parse, then
 * prepare_supported_model, which builds the runtime model, checks rates and topology, and measures
 * the receptive field. The rate and topology checks recurse through condition models and
 * submodels, so a nested model can refuse the whole. The order of the checks decides which code a
 * model with several problems reports. The hashing functions stand apart and parse nothing.
 */
#include "nam/orvel_nam/intake.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <variant>

#include "nam/orvel_nam/model_file.hpp"
#include "nam/tubenet/model_runtime.hpp"
#include "platform/utf8.hpp"

namespace orvel_nam {

namespace {

using tubenet::NamModel;

// Refuses NaN, both infinities, zero and negative rates.
bool is_finite_positive(double rate) noexcept { return std::isfinite(rate) && rate > 0.0; }

// The view borrows the bytes, so they must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The UTF-8 check, the parse and the intake of bytes read from a file or
// handed over in memory.
std::expected<NamModel, NamIntakeCode> parse_model_bytes(std::span<const std::uint8_t> bytes) {
    // Invalid UTF-8 gets the code of an InvalidData read error, not the one for malformed JSON.
    if (!platform::is_valid_utf8(bytes)) return std::unexpected(intake_code(platform::IoErrorKind::InvalidData));
    auto parsed = NamModel::from_json_str(as_text(bytes));
    if (!parsed) return std::unexpected(map_parse_error(parsed.error()));
    return std::move(*parsed);
}

// The builder refuses some topologies itself (a two-wide top-level head, an
// input of two channels) as unsupported features; those keep the topology's
// code, every other build failure its mapped one.
NamIntakeCode build_failure_code(const tubenet::Error& error, const NamModel& model) noexcept {
    // Both conditions are needed: an unsupported feature in a model whose topology passes still
    // maps to UnsupportedModel.
    if (error.kind == tubenet::ErrorKind::UnsupportedFeature &&
        validate_processing_topology(model, true) != NamIntakeCode::Passed) {
        return NamIntakeCode::NotMonoTopology;
    }
    return map_parse_error(error);
}

NamIntakeCode validate_layer_chain(const tubenet::WaveNetConfig& config, bool require_single_output) noexcept {
    if (config.in_channels != 1) return NamIntakeCode::NotMonoTopology;
    for (std::size_t i = 0; i < config.layers.size(); ++i) {
        // Each layer must take exactly what the one before it carries: after a layer of 16
        // channels the next needs input_size 16, while the first needs 1.
        const std::uint64_t expected_input = i == 0 ? 1 : config.layers[i - 1].channels;
        if (config.layers[i].input_size != expected_input) return NamIntakeCode::NotMonoTopology;
    }
    if (require_single_output) {
        // The head sets the output width when there is one, otherwise the last layer's head_size
        // does. With neither, the width stays 1 and passes.
        std::uint64_t output_width = 1;
        if (config.head) {
            output_width = config.head->out_channels;
        } else if (!config.layers.empty()) {
            output_width = config.layers.back().head_size;
        }
        if (output_width != 1) return NamIntakeCode::NotMonoTopology;
    }
    // The condition model must still take one input channel, but its output may be wider than one,
    // hence the false.
    if (config.condition_dsp) return validate_processing_topology(*config.condition_dsp, false);
    return NamIntakeCode::Passed;
}

NamIntakeCode validate_nested_rate(const NamModel& nested, double rate_hz, bool root_defaulted) noexcept {
    if (nested.sample_rate && !is_finite_positive(*nested.sample_rate)) {
        return NamIntakeCode::InvalidDeclaredSampleRate;
    }
    // A nested model must declare a rate exactly when the root does. Under a root that declares
    // none, a nested rate is refused even if it equals the default; under a root that declares
    // one, a missing nested rate is refused.
    if (nested.sample_rate.has_value() == root_defaulted) return NamIntakeCode::NestedSampleRateMismatch;
    const double effective = nested.sample_rate.value_or(k_default_sample_rate_hz);
    // Exact comparison with no tolerance: 44100.0 under a root at 48000.0 is refused. When neither
    // declares a rate, both sides are the default and match.
    if (!(effective == rate_hz)) return NamIntakeCode::NestedSampleRateMismatch;
    // The root's rate and flag go down unchanged, so deeper models are compared with the root, not
    // with their parent.
    return validate_descendant_sample_rates(nested, rate_hz, root_defaulted);
}

// Requires finite, strictly rising values: 0.25, 0.5, 1.0 passes, while 0.5, 0.5 fails on the
// repeat. An empty list passes here.
bool max_values_increase(const tubenet::SlimmableConfig& config) noexcept {
    for (std::size_t i = 0; i < config.submodels.size(); ++i) {
        const float value = config.submodels[i].max_value;
        if (!std::isfinite(value)) return false;
        if (i > 0 && !(value > config.submodels[i - 1].max_value)) return false;
    }
    return true;
}

std::expected<ReceptiveFieldCapability, NamIntakeCode> selectable_widths(const tubenet::SlimmableConfig& config,
                                                                         tubenet::Model& model) {
    tubenet::Slimmable* container = model.slimmable();
    // The sizes must agree because the loop below uses one index for both the parsed submodels and
    // the runtime container.
    if (!max_values_increase(config) || container == nullptr || container->size() != config.submodels.size()) {
        return std::unexpected(NamIntakeCode::InvalidSlimmableWidths);
    }
    // Remembered before the loop, which changes the selection: the receptive field is read from
    // the model with each width selected in turn.
    const std::size_t default_index = container->active();
    SelectableReceptiveField selectable;
    selectable.widths.reserve(config.submodels.size());
    for (std::size_t i = 0; i < config.submodels.size(); ++i) {
        container->select(i);
        selectable.widths.push_back({model.receptive_field(), config.submodels[i].max_value});
    }
    // Puts the selection back, so that measuring leaves the model on the width it was built with.
    container->select(default_index);
    selectable.default_width_index = default_index;
    return selectable;
}

std::expected<ReceptiveFieldCapability, NamIntakeCode> receptive_capability(const NamModel& parsed,
                                                                            tubenet::Model& model) {
    if (const auto* slimmable = std::get_if<tubenet::SlimmableConfig>(&parsed.config)) {
        return selectable_widths(*slimmable, model);
    }
    return FixedReceptiveField{model.receptive_field()};
}

// Reads the whole of an opened model file; the handle closes on return.
std::expected<std::vector<std::uint8_t>, NamIntakeCode> read_model_file(const std::string& path) {
    auto opened = open_model_file(path);
    if (!opened) return std::unexpected(opened.error());
    auto bytes = opened->file.read_up_to(std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return std::unexpected(intake_code(bytes.error().kind));
    return std::move(*bytes);
}

}  // namespace

platform::Sha256Digest sha256_bytes(std::span<const std::uint8_t> bytes) { return platform::sha256(bytes); }

// Hashes in pieces through one fixed buffer, so memory use does not grow with the file.
std::expected<platform::Sha256Digest, NamIntakeCode> sha256_file(const std::string& path) {
    if (const auto length = check_model_path(path); !length) return std::unexpected(length.error());
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) return std::unexpected(intake_code(file.error().kind));
    // A path swapped for something else between the check and the open.
    const auto metadata = file->metadata();
    if (!metadata) return std::unexpected(intake_code(metadata.error().kind));
    if (metadata->type != platform::FileType::Regular) return std::unexpected(NamIntakeCode::NotARegularFile);

    std::vector<std::uint8_t> buffer(k_hash_buffer_bytes, 0);
    platform::Sha256 hasher;
    for (;;) {
        const auto n = file->read_some(buffer);
        if (!n) return std::unexpected(intake_code(n.error().kind));
        // A read of zero bytes marks the end of the file.
        if (*n == 0) break;
        // Only the first n bytes are hashed; after a short read the rest of the buffer still holds
        // older data.
        hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
    }
    return hasher.finish();
}

// Several parser errors share one code, so the result does not tell an unsupported activation from
// an unsupported architecture.
NamIntakeCode map_parse_error(const tubenet::Error& error) noexcept {
    switch (error.kind) {
        case tubenet::ErrorKind::Json: return NamIntakeCode::InvalidModelJson;
        case tubenet::ErrorKind::Io: return intake_code(error.io_kind);
        case tubenet::ErrorKind::UnsupportedArchitecture:
        case tubenet::ErrorKind::UnsupportedActivation:
        case tubenet::ErrorKind::UnsupportedFeature: return NamIntakeCode::UnsupportedModel;
        case tubenet::ErrorKind::WeightCountMismatch:
        case tubenet::ErrorKind::DimensionsTooLarge: return NamIntakeCode::WeightsDoNotFit;
    }
    return NamIntakeCode::InvalidModelJson;
}

std::expected<std::uint64_t, NamIntakeCode> inspect_model_file(const std::string& path) {
    return check_model_path(path);
}

std::expected<PreparedNamModel, NamIntakeCode> load_supported_model(const std::string& path) {
    if (const auto length = check_model_path(path); !length) return std::unexpected(length.error());
    const auto bytes = read_model_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto parsed = parse_model_bytes(*bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return prepare_supported_model(std::move(*parsed));
}

// Builds first and validates afterwards, so a model that cannot be built reports that even if its
// declared rate is invalid too. Rates come before topology, and the receptive field is measured
// last, on a model that has passed both.
std::expected<PreparedNamModel, NamIntakeCode> prepare_supported_model(tubenet::NamModel model) {
    const bool defaulted = !model.sample_rate.has_value();
    const double rate_hz = model.sample_rate.value_or(k_default_sample_rate_hz);

    auto built = tubenet::Model::from_nam(model);
    if (!built) return std::unexpected(build_failure_code(built.error(), model));
    // A missing rate skips this check, since the default stands in for it.
    if (!defaulted && !is_finite_positive(rate_hz)) return std::unexpected(NamIntakeCode::InvalidDeclaredSampleRate);
    if (const auto code = validate_descendant_sample_rates(model, rate_hz, defaulted); code != NamIntakeCode::Passed) {
        return std::unexpected(code);
    }
    if (const auto code = validate_processing_topology(model, true); code != NamIntakeCode::Passed) {
        return std::unexpected(code);
    }
    auto receptive = receptive_capability(model, *built);
    if (!receptive) return std::unexpected(receptive.error());

    // The architecture is the index of the config variant cast to the enum: 0 gives WaveNet, 1
    // Lstm, 2 Slimmable. The order of the variant's alternatives and the enum's values must
    // therefore change together.
    return PreparedNamModel{
        .capabilities = ModelCapabilities{.version = std::move(model.version),
                                          .sample_rate_hz = rate_hz,
                                          .sample_rate_defaulted = defaulted,
                                          .receptive = std::move(*receptive)},
        .model = std::move(*built),
        .native_rate_hz = rate_hz,
        .architecture = static_cast<NamArchitectureKind>(model.config.index()),
    };
}

NamIntakeCode validate_processing_topology(const tubenet::NamModel& model, bool require_single_output) noexcept {
    if (const auto* lstm = std::get_if<tubenet::LstmConfig>(&model.config)) {
        // An LSTM is judged by its input width alone; require_single_output plays no part.
        return lstm->input_size == 1 ? NamIntakeCode::Passed : NamIntakeCode::NotMonoTopology;
    }
    if (const auto* slimmable = std::get_if<tubenet::SlimmableConfig>(&model.config)) {
        // One failing submodel refuses the whole container, with the code of the first that fails.
        for (const auto& submodel : slimmable->submodels) {
            const auto code = validate_processing_topology(*submodel.model, require_single_output);
            if (code != NamIntakeCode::Passed) return code;
        }
        return NamIntakeCode::Passed;
    }
    // Whatever is left must be a WaveNet: std::get throws on another alternative, and in a
    // noexcept function that ends the process. A new architecture needs its own branch above.
    return validate_layer_chain(std::get<tubenet::WaveNetConfig>(model.config), require_single_output);
}

// Checks only the models below this one; the caller checks the root's own rate. An LSTM has no
// nested models here and falls through to Passed.
NamIntakeCode validate_descendant_sample_rates(const tubenet::NamModel& model, double rate_hz,
                                               bool root_defaulted) noexcept {
    if (const auto* wavenet = std::get_if<tubenet::WaveNetConfig>(&model.config)) {
        if (wavenet->condition_dsp) return validate_nested_rate(*wavenet->condition_dsp, rate_hz, root_defaulted);
        return NamIntakeCode::Passed;
    }
    if (const auto* slimmable = std::get_if<tubenet::SlimmableConfig>(&model.config)) {
        for (const auto& submodel : slimmable->submodels) {
            const auto code = validate_nested_rate(*submodel.model, rate_hz, root_defaulted);
            if (code != NamIntakeCode::Passed) return code;
        }
    }
    return NamIntakeCode::Passed;
}

std::expected<PreparedNamModel, NamIntakeCode> prepare_native_rate_model_snapshot(std::span<const std::uint8_t> bytes,
                                                                                  double requested_rate_hz) {
    // Checked before parsing, so a bad request is reported whatever the bytes hold.
    if (!is_finite_positive(requested_rate_hz)) return std::unexpected(NamIntakeCode::InvalidRequestedRate);
    auto parsed = parse_model_bytes(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    // Stricter than prepare_supported_model, which would fall back to the default: here a model
    // must state its rate, even when the request equals the default.
    if (!parsed->sample_rate) return std::unexpected(NamIntakeCode::MissingSampleRate);
    // Repeats a check of prepare_supported_model ahead of the build, so on this route an invalid
    // rate is reported before any build failure.
    if (!is_finite_positive(*parsed->sample_rate)) return std::unexpected(NamIntakeCode::InvalidDeclaredSampleRate);
    if (!(*parsed->sample_rate == requested_rate_hz)) return std::unexpected(NamIntakeCode::SampleRateMismatch);
    return prepare_supported_model(std::move(*parsed));
}

// All or nothing: the first entry that fails ends the intake with its code and drops the rows
// gathered so far. An empty set gives an empty list.
std::expected<std::vector<FactoryModelReport>, NamIntakeCode> intake_factory_model_set(
    std::span<const FactoryModelEntry> entries) {
    std::vector<FactoryModelReport> reports;
    reports.reserve(entries.size());
    for (const auto& [id, path] : entries) {
        const auto bytes = read_model_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        // The digest, the length and the parse all use this one buffer, so a row describes the
        // bytes that were accepted even if the file changes meanwhile.
        const platform::Sha256Digest digest = sha256_bytes(*bytes);
        auto parsed = parse_model_bytes(*bytes);
        if (!parsed) return std::unexpected(parsed.error());
        auto prepared = prepare_supported_model(std::move(*parsed));
        if (!prepared) return std::unexpected(prepared.error());
        reports.push_back(FactoryModelReport{
            .id = id,
            .path = path,
            .capabilities = std::move(prepared->capabilities),
            .native_rate_hz = prepared->native_rate_hz,
            .architecture = prepared->architecture,
            .byte_length = bytes->size(),
            .sha256 = digest,
        });
    }
    return reports;
}

}  // namespace orvel_nam
