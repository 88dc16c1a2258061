/*
 * Turns a JSON model document into a NamModel. The outermost envelope is filled while the text
 * streams, and nested ones are read from trees already in memory; both then go through assemble,
 * which picks the configuration reader by architecture name. A container's reader leads back to
 * read_nested_model for each submodel, so the recursion follows the document's nesting. Errors
 * travel as plain strings inside and become Error values at the public entry points. The number of
 * weights is not compared with the configuration here.
 */
#include "nam/tubenet/model.hpp"

#include <array>
#include <utility>

#include "nam/tubenet/record.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/json/json_number.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/utf8.hpp"

namespace tubenet {

using platform::JsonKind;
using platform::JsonTake;
using platform::JsonValue;

namespace {

// The envelope, in declaration order (the order of its array form).
enum EnvelopeField : std::size_t {
    // These values serve as indices into k_envelope_keys, into the visitor's seen_ flags and as
    // positions in the array form, so reordering them changes which documents are accepted.
    Version,
    Architecture,
    Config,
    Weights,
    SampleRate,
    MetadataField,
    EnvelopeFieldCount
};

// Must stay in the order of EnvelopeField, since a key's index here is used directly as its field.
constexpr std::array<std::string_view, EnvelopeFieldCount> k_envelope_keys = {"version", "architecture", "config",
                                                                              "weights", "sample_rate",  "metadata"};
// Sample rate and metadata may be absent. In an object, the first missing entry in this order is
// the one the error names.
constexpr std::array<std::size_t, 4> k_envelope_required = {Version, Architecture, Config, Weights};
constexpr RecordSpec k_envelope{"Raw", k_envelope_keys, k_envelope_required};

// The order is tied to the targets array in read_lstm_config.
constexpr std::array<std::string_view, 3> k_lstm_keys = {"input_size", "hidden_size", "num_layers"};
constexpr std::array<std::size_t, 3> k_lstm_required = {0, 1, 2};
constexpr RecordSpec k_lstm{"LstmConfig", k_lstm_keys, k_lstm_required};

constexpr std::array<std::string_view, 1> k_slimmable_keys = {"submodels"};
constexpr std::array<std::size_t, 1> k_slimmable_required = {0};
constexpr RecordSpec k_slimmable{"SlimmableConfig", k_slimmable_keys, k_slimmable_required};

constexpr std::array<std::string_view, 2> k_submodel_keys = {"max_value", "model"};
constexpr std::array<std::size_t, 2> k_submodel_required = {0, 1};
constexpr RecordSpec k_submodel{"SlimmableSubmodel", k_submodel_keys, k_submodel_required};

constexpr std::array<std::string_view, 3> k_metadata_keys = {"loudness", "input_level_dbu", "output_level_dbu"};
// No key is required, so an empty metadata object is acceptable.
constexpr RecordSpec k_metadata{"Metadata", k_metadata_keys, {}};

// The envelope's values before the configuration is read.
struct Envelope {
    std::string version;
    std::string architecture;
    // Stays a tree until the whole envelope is read, because the architecture that decides how to
    // interpret it may come later in the text.
    JsonValue config;
    std::vector<float> weights;
    std::optional<double> sample_rate;
    std::optional<JsonValue> metadata;
};

// Stores one envelope field read as a tree (weights included, for nested
// envelopes); nullopt on success, else the message.
std::optional<std::string> store_field(Envelope& envelope, std::size_t field, JsonValue value) {
    // Both reading routes end here, except that the outermost document's weights arrive number by
    // number through take_number instead.
    switch (field) {
        case Version: {
            auto text = read_string(value);
            if (!text) return text.error();
            envelope.version = std::move(*text);
            return std::nullopt;
        }
        case Architecture: {
            auto text = read_string(value);
            if (!text) return text.error();
            envelope.architecture = std::move(*text);
            return std::nullopt;
        }
        case Config: envelope.config = std::move(value); return std::nullopt;
        case Weights: {
            auto weights = read_f32_list(value);
            if (!weights) return weights.error();
            envelope.weights = std::move(*weights);
            return std::nullopt;
        }
        case SampleRate: {
            const auto rate = read_optional_f64(value);
            if (!rate) return rate.error();
            envelope.sample_rate = *rate;
            return std::nullopt;
        }
        case MetadataField:
            // An explicit null is treated like an absent field, so metadata_typed need not tell
            // the two apart.
            if (value.is_null()) {
                envelope.metadata.reset();
            } else {
                envelope.metadata = std::move(value);
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

// The document's own envelope, read as the text streams: each key checked as
// it arrives (duplicates of the six known keys refused), the weights
// converted straight to f32, config and metadata kept as trees.
class EnvelopeVisitor final : public platform::JsonRootVisitor {
public:
    // Complete only once read_json_root has returned without an error; before that, required
    // fields may still be unset.
    Envelope envelope;

    std::optional<std::string> root_scalar(const JsonValue& value) override {
        return platform::invalid_type_message(value, struct_name(k_envelope.name));
    }

    std::expected<JsonTake, std::string> root_key(std::string_view key) override {
        for (std::size_t i = 0; i < EnvelopeFieldCount; ++i) {
            if (key != k_envelope_keys[i]) continue;
            // Only known keys reach this check. A second "weights" fails the document, while an
            // unknown key may repeat and is skipped each time.
            if (seen_[i]) return std::unexpected("duplicate field `" + std::string(key) + "`");
            seen_[i] = true;
            return take(i);
        }
        return JsonTake::Skip;
    }

    std::expected<JsonTake, std::string> root_element(std::size_t index) override {
        // Counts skipped elements as well, so that root_end can refuse an array that is too long:
        // index 6 gives a count of 7 against the 6 fields.
        element_count_ = index + 1;
        if (index >= EnvelopeFieldCount) return JsonTake::Skip;  // reported when the array closes
        seen_[index] = true;
        return take(index);
    }

    // Relies on field_, set by take when the key or element was announced just before this value.
    std::optional<std::string> take_tree(JsonValue value) override {
        return store_field(envelope, field_, std::move(value));
    }

    // Needs no look at field_, because Weights is the one field for which take asks for numbers.
    std::optional<std::string> take_number(std::string_view text) override {
        envelope.weights.push_back(platform::json_to_f32(text));
        return std::nullopt;
    }

    std::string_view numbers_expected() const override { return "a sequence"; }
    std::string_view number_element_expected() const override { return "f32"; }

    std::optional<std::string> root_end() override {
        // The count stays 0 for an object, so this test affects arrays alone.
        if (element_count_ > EnvelopeFieldCount) return too_many_elements(element_count_);
        for (const std::size_t index : k_envelope_required) {
            if (seen_[index]) continue;
            // Array positions fill in order, so a missing required field means the array was too
            // short: 3 elements give "invalid length 3", while 4 are enough because the last two
            // fields are optional.
            if (is_array_) {
                return "invalid length " + std::to_string(element_count_) + ", expected " +
                       struct_name(k_envelope.name) + " with 6 elements";
            }
            return "missing field `" + std::string(k_envelope_keys[index]) + "`";
        }
        return std::nullopt;
    }

    // Has to run before root_end, which words its message according to the form recorded here.
    void root_start(bool is_array) override { is_array_ = is_array; }

private:
    // Remembers the field for the value that follows and chooses its route: weights as a stream of
    // numbers, everything else as a tree.
    JsonTake take(std::size_t field) {
        field_ = field;
        return field == Weights ? JsonTake::Numbers : JsonTake::Tree;
    }

    std::array<bool, EnvelopeFieldCount> seen_{};
    std::size_t field_ = 0;
    std::size_t element_count_ = 0;
    bool is_array_ = false;
};

// The tree counterpart of EnvelopeVisitor, for envelopes inside a container. Fields are converted
// before finish is asked, so a bad value is reported ahead of anything finish finds.
std::expected<Envelope, std::string> read_envelope_tree(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_envelope);
    if (!record) return std::unexpected(record.error());
    Envelope envelope;
    for (std::size_t i = 0; i < EnvelopeFieldCount; ++i) {
        if (record->field(i) == nullptr) continue;
        // The subtree is passed by copy, which leaves the caller's tree intact while store_field
        // moves from its own value.
        if (auto error = store_field(envelope, i, *record->field(i))) return std::unexpected(std::move(*error));
    }
    if (auto error = record->finish()) return std::unexpected(std::move(*error));
    return envelope;
}

std::expected<LstmConfig, std::string> read_lstm_config(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_lstm);
    if (!record) return std::unexpected(record.error());
    LstmConfig config;
    // Pairs each key index with its destination: field 1 is "hidden_size" and goes to
    // config.hidden_size.
    std::uint64_t* targets[] = {&config.input_size, &config.hidden_size, &config.num_layers};
    for (std::size_t i = 0; i < 3; ++i) {
        if (record->field(i) == nullptr) continue;
        const auto number = read_u64(*record->field(i));
        if (!number) return std::unexpected(number.error());
        *targets[i] = *number;
    }
    if (auto error = record->finish()) return std::unexpected(std::move(*error));
    return config;
}

std::expected<NamModel, std::string> assemble(Envelope envelope);

// Reads one container entry. Its model is a full envelope of its own and may itself be a
// container.
std::expected<SlimmableSubmodel, std::string> read_submodel(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_submodel);
    if (!record) return std::unexpected(record.error());
    // This zero and the null model below are placeholders for fields not found; finish is
    // consulted before either could be returned.
    float max_value = 0.0f;
    if (record->field(0) != nullptr) {
        const auto number = read_f32(*record->field(0));
        if (!number) return std::unexpected(number.error());
        max_value = *number;
    }
    std::shared_ptr<const NamModel> model;
    if (record->field(1) != nullptr) {
        auto nested = read_nested_model(*record->field(1));
        if (!nested) return std::unexpected(std::move(nested.error()));
        // Shared ownership of a const model means that copying this pointer does not duplicate the
        // nested weights.
        model = std::make_shared<const NamModel>(std::move(*nested));
    }
    if (auto error = record->finish()) return std::unexpected(std::move(*error));
    return SlimmableSubmodel{max_value, std::move(model)};
}

std::expected<SlimmableConfig, std::string> read_slimmable_config(const JsonValue& value) {
    const auto record = RecordReader::open(value, k_slimmable);
    if (!record) return std::unexpected(record.error());
    SlimmableConfig config;
    // Submodels keep their document order, and their max_value entries are neither sorted nor
    // compared here. The first entry that fails ends the whole read.
    if (const JsonValue* list = record->field(0)) {
        if (list->kind != JsonKind::Array) return std::unexpected(platform::invalid_type_message(*list, "a sequence"));
        config.submodels.reserve(list->items.size());
        for (const auto& item : list->items) {
            auto submodel = read_submodel(item);
            if (!submodel) return std::unexpected(std::move(submodel.error()));
            config.submodels.push_back(std::move(*submodel));
        }
    }
    if (auto error = record->finish()) return std::unexpected(std::move(*error));
    return config;
}

// Steps 3 to 5: the configuration by architecture, then the model.
std::expected<NamModel, std::string> assemble(Envelope envelope) {
    NamModel model;
    // The comparison is exact, including case: "LSTM" is accepted and "lstm" ends in the
    // unsupported branch.
    if (envelope.architecture == "WaveNet") {
        auto config = read_wavenet_config(envelope.config);
        if (!config) return std::unexpected(std::move(config.error()));
        model.config = std::move(*config);
    } else if (envelope.architecture == "LSTM") {
        auto config = read_lstm_config(envelope.config);
        if (!config) return std::unexpected(std::move(config.error()));
        model.config = *config;
    } else if (envelope.architecture == "SlimmableContainer") {
        auto config = read_slimmable_config(envelope.config);
        if (!config) return std::unexpected(std::move(config.error()));
        model.config = std::move(*config);
    } else {
        return std::unexpected("unsupported model architecture: " + quoted(envelope.architecture));
    }
    // Moved out only now, since the branches above still compare the architecture and quote it in
    // the error.
    model.version = std::move(envelope.version);
    model.architecture = std::move(envelope.architecture);
    model.weights = std::move(envelope.weights);
    model.sample_rate = envelope.sample_rate;
    model.metadata = std::move(envelope.metadata);
    return model;
}

}  // namespace

// Keeps its error a plain string, so a failure deep inside nested containers is wrapped in
// Error::json just once, by from_json_str.
std::expected<NamModel, std::string> read_nested_model(const JsonValue& value) {
    auto envelope = read_envelope_tree(value);
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    return assemble(std::move(*envelope));
}

// Checks the encoding before parsing, then reads the envelope and assembles the model. Syntax
// errors and configuration errors alike come back as Error::json.
std::expected<NamModel, Error> NamModel::from_json_str(std::string_view text) {
    if (!platform::is_valid_utf8(text)) return std::unexpected(Error::json("text is not valid UTF-8"));
    EnvelopeVisitor visitor;
    if (auto error = platform::read_json_root(text, visitor)) {
        return std::unexpected(Error::json(platform::to_string(*error)));
    }
    auto model = assemble(std::move(visitor.envelope));
    if (!model) return std::unexpected(Error::json(std::move(model.error())));
    // The expected types differ in their error, so the model is moved across explicitly instead of
    // copying its weights.
    return std::move(*model);
}

std::expected<NamModel, Error> NamModel::from_file(const std::string& path) {
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(Error::io(bytes.error()));
    // A view into bytes without a copy; bytes lives until the parse has returned.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Tested here although from_json_str tests again, so that bad encoding in a file is reported
    // as an I/O error of kind InvalidData and not as a JSON error.
    if (!platform::is_valid_utf8(text)) {
        return std::unexpected(Error::io({platform::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"}));
    }
    return from_json_str(text);
}

// All or nothing: if loudness reads well but input_level_dbu has a wrong type, the result is an
// empty Metadata without the loudness. Failures are not reported, and the raw tree stays in
// metadata.
Metadata NamModel::metadata_typed() const {
    if (!metadata) return {};
    const auto record = RecordReader::open(*metadata, k_metadata);
    if (!record) return {};
    Metadata typed;
    // Follows the order of k_metadata_keys, as index i selects both the key and its target.
    std::optional<float>* targets[] = {&typed.loudness, &typed.input_level_dbu, &typed.output_level_dbu};
    for (std::size_t i = 0; i < 3; ++i) {
        if (record->field(i) == nullptr) continue;
        const auto number = read_optional_f32(*record->field(i));
        if (!number) return {};
        *targets[i] = *number;
    }
    // A value returned by finish is an error message, so a true condition means failure.
    if (record->finish()) return {};
    return typed;
}

}  // namespace tubenet
