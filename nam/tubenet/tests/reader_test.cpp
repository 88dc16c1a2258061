/*
 * Checks how .nam text and files become a NamModel: the accepted JSON forms, rounding of weights
 * to f32, typed metadata, and the wording, kind and position of each refusal. Most tests splice a
 * variation into the document from lstm_doc, then compare fields or pass the text to message_of
 * for the error string. The expected messages show two stages: the outer envelope is decoded while
 * the text is read, so its errors carry a line and column, and the config is interpreted
 * afterwards, so its errors carry none. Reading does not compare the number of weights with the
 * configuration.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "nam/tubenet/error.hpp"
#include "nam/tubenet/model.hpp"
#include "nam/tubenet/tests/special_file.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

using tubenet::Error;
using tubenet::ErrorKind;
using tubenet::NamModel;

const std::string k_lstm_config = R"({"input_size":1,"hidden_size":16,"num_layers":1})";

// extra goes in after the weights and needs its own leading comma; config replaces the whole
// config value. The three weights are far fewer than hidden size 16 calls for, which the reader
// accepts.
std::string lstm_doc(const std::string& extra = "", const std::string& config = k_lstm_config) {
    return R"({"version":"0.5.4","architecture":"LSTM","config":)" + config + R"(,"weights":[0.5,-1,2e0])" + extra +
           "}";
}

// Returns a marker when the text reads, so a case that is wrongly accepted shows up as a string
// mismatch. The kind is checked here for every refusal, which leaves the callers only the wording.
std::string message_of(const std::string& text) {
    const auto model = NamModel::from_json_str(text);
    if (model) return "<read>";
    EXPECT_EQ(model.error().kind, ErrorKind::Json) << text;
    return to_string(model.error());
}

const std::string k_prefix = "failed to parse .nam JSON: ";

TEST(NamReader, ReadsTheEnvelopeAndItsForms) {
    const auto plain = NamModel::from_json_str(lstm_doc());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->version, "0.5.4");
    EXPECT_EQ(plain->architecture, "LSTM");
    EXPECT_EQ(std::get<tubenet::LstmConfig>(plain->config), (tubenet::LstmConfig{1, 16, 1}));
    EXPECT_EQ(plain->weights, (std::vector<float>{0.5f, -1.0f, 2.0f}));
    EXPECT_FALSE(plain->sample_rate.has_value());
    EXPECT_FALSE(plain->metadata.has_value());

    // An array may stand in for an object, with the fields in a fixed order. The envelope's last
    // two entries may be left out or null, so four and six elements mean the same. A repeated key
    // is harmless inside config or when it is unknown; a repeated known key of the envelope is
    // refused, as a later test shows.
    const struct {
        const char* name;
        std::string text;
    } same_as_plain[] = {
        {"extra top-level key", lstm_doc(R"(,"training":{"history":[1,2,{"x":null}]})")},
        {"null sample_rate and metadata", lstm_doc(R"(,"sample_rate":null,"metadata":null)")},
        {"config as an array", lstm_doc("", "[1,16,1]")},
        {"repeated key inside config keeps the last",
         lstm_doc("", R"({"input_size":1,"hidden_size":3,"num_layers":1,"hidden_size":16})")},
        {"envelope as an array of four", R"(["0.5.4","LSTM",[1,16,1],[0.5,-1,2e0]])"},
        {"envelope as an array of six", R"(["0.5.4","LSTM",[1,16,1],[0.5,-1,2e0],null,null])"},
        {"whitespace around", " \r\n\t" + lstm_doc() + " \r\n\t"},
        {"repeated unknown key", lstm_doc(R"(,"extra":1,"extra":2)")},
    };
    for (const auto& c : same_as_plain) {
        const auto model = NamModel::from_json_str(c.text);
        ASSERT_TRUE(model.has_value()) << c.name << ": " << to_string(model.error());
        EXPECT_EQ(model->version, plain->version) << c.name;
        EXPECT_EQ(std::get<tubenet::LstmConfig>(model->config), std::get<tubenet::LstmConfig>(plain->config)) << c.name;
        EXPECT_EQ(model->weights, plain->weights) << c.name;
        EXPECT_FALSE(model->sample_rate.has_value()) << c.name;
        EXPECT_FALSE(model->metadata.has_value()) << c.name;
    }

    const auto with_rate = NamModel::from_json_str(lstm_doc(R"(,"sample_rate":48000,"metadata":{"a":[1]})"));
    ASSERT_TRUE(with_rate.has_value());
    EXPECT_EQ(with_rate->sample_rate, 48000.0);
    ASSERT_TRUE(with_rate->metadata.has_value());
    // Metadata is kept as a tree whose numbers hold their source text, hence the comparison with a
    // string.
    EXPECT_EQ(with_rate->metadata->find("a")->items.at(0).text, "1");

    // Hidden size 0 and an empty weight list are legal to the reader; whether a model can run with
    // them is decided when it is built.
    const auto empty = NamModel::from_json_str(
        R"({"version":"1","architecture":"LSTM","config":{"input_size":1,"hidden_size":0,"num_layers":1},"weights":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->weights.empty());
    EXPECT_EQ(std::get<tubenet::LstmConfig>(empty->config).hidden_size, 0u);
}

TEST(NamReader, WeightsBecomeTheNearestF32) {
    // Integers are rounded straight to f32: 1152921573326323713 is 2^60 + 2^36 + 1, just above the
    // midpoint, and rounds up, whereas going through f64 would lose the 1 and round down to 2^60.
    // The long decimal is 1 + 2^-24 + 2^-60 and gives exactly 1, the result of rounding to f64
    // first and then settling the tie to even.
    const auto model = NamModel::from_json_str(
        R"({"version":"1","architecture":"LSTM","config":[1,1,1],"weights":[0.1,16777217,1152921573326323713,)"
        R"(1.000000059604644776257986737988403547205962240695953369140625,1e39,-1e-46,-0]})");
    ASSERT_TRUE(model.has_value());
    // 16777217 is midway between two floats and goes to the even one, 2^24. 1e39 exceeds the f32
    // range and becomes infinity without an error, and both -1e-46 and the integer -0 keep their
    // sign as negative zero.
    const std::uint32_t expected[] = {0x3DCCCCCDu, 0x4B800000u, 0x5D800001u, 0x3F800000u,
                                      0x7F800000u, 0x80000000u, 0x80000000u};
    ASSERT_EQ(model->weights.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Bits are compared because == treats 0 and -0 as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(model->weights[i]), expected[i]) << i;
    }
}

TEST(NamReader, SlimmableContainersNest) {
    const std::string lstm = R"({"version":"1","architecture":"LSTM","config":[1,2,1],"weights":[1]})";
    // The first submodel is an object and the second an array of max_value and model. The inner
    // config [[]] is the array form of a container config: one element, which is itself the empty
    // list of submodels.
    const auto model = NamModel::from_json_str(
        R"({"version":"1","architecture":"SlimmableContainer","weights":[],"config":{"submodels":[)"
        R"({"max_value":0.5,"model":)" +
        lstm +
        R"(},)"
        R"([1.0,{"version":"2","architecture":"SlimmableContainer","weights":[],"config":[[]]}]]}})");
    ASSERT_TRUE(model.has_value()) << to_string(model.error());
    const auto& slim = std::get<tubenet::SlimmableConfig>(model->config);
    ASSERT_EQ(slim.submodels.size(), 2u);
    EXPECT_EQ(slim.submodels[0].max_value, 0.5f);
    EXPECT_EQ(std::get<tubenet::LstmConfig>(slim.submodels[0].model->config), (tubenet::LstmConfig{1, 2, 1}));
    EXPECT_EQ(slim.submodels[1].max_value, 1.0f);
    EXPECT_EQ(slim.submodels[1].model->version, "2");
    EXPECT_TRUE(std::get<tubenet::SlimmableConfig>(slim.submodels[1].model->config).submodels.empty());
}

// Messages that must match exactly (no position).
TEST(NamReader, RefusalsWithoutPosition) {
    // Ends just before the config value, so each case supplies that value and the closing brace.
    const std::string slim_head = R"({"version":"1","architecture":"SlimmableContainer","weights":[],"config":)";
    // Names are matched by exact case, and an unknown architecture is refused before its config is
    // looked at, so the empty config objects cause no error of their own. When several fields are
    // absent the first in field order is named: a submodel with neither reports max_value. A
    // nested envelope lacking weights gives no position, unlike the same gap at the root.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"architecture case differs", R"({"version":"1","architecture":"Lstm","config":{},"weights":[]})",
         R"(unsupported model architecture: "Lstm")"},
        {"architecture quoted with escapes",
         R"({"version":"1","architecture":"a\"b\\c\td\u0001","config":{},"weights":[]})",
         R"(unsupported model architecture: "a\"b\\c\td\u{1}")"},
        {"missing hidden_size", lstm_doc("", R"({"input_size":1,"num_layers":1})"), "missing field `hidden_size`"},
        {"LSTM config too short", lstm_doc("", "[1,16]"),
         "invalid length 2, expected struct LstmConfig with 3 elements"},
        {"LSTM config too long", lstm_doc("", "[1,16,1,1]"), "invalid length 4, expected fewer elements in array"},
        {"slimmable config empty array", slim_head + "[]}",
         "invalid length 0, expected struct SlimmableConfig with 1 element"},
        {"submodel without model", slim_head + R"({"submodels":[{"max_value":1}]}})", "missing field `model`"},
        {"submodel without both", slim_head + R"({"submodels":[{}]}})", "missing field `max_value`"},
        {"submodel array too short", slim_head + R"({"submodels":[[1]]}})",
         "invalid length 1, expected struct SlimmableSubmodel with 2 elements"},
        {"nested architecture",
         slim_head +
             R"({"submodels":[{"max_value":1,"model":{"version":"1","architecture":"lstm","config":{},"weights":[]}}]}})",
         R"(unsupported model architecture: "lstm")"},
        {"nested envelope missing weights",
         slim_head +
             R"({"submodels":[{"max_value":1,"model":{"version":"1","architecture":"LSTM","config":[1,1,1]}}]}})",
         "missing field `weights`"},
        {"nested envelope too short", slim_head + R"({"submodels":[[1,["1","LSTM",[1,1,1]]]]}})",
         "invalid length 3, expected struct Raw with 6 elements"},
    };
    // Equality covers the whole message, so an added position would fail the case too.
    for (const auto& c : cases) { EXPECT_EQ(message_of(c.text), k_prefix + c.message) << c.name; }
}

// Failures of the kind (checked by their fixed part); those met while the
// document is read end with the position, the others carry none.
TEST(NamReader, RefusalsByKind) {
    // Errors are reported in the order the text is read: a version of the wrong type wins over the
    // stray comma behind it, and bad weights win over the missing version, which is noticed only
    // at the closing brace. Integer fields take no 16.0, and 18446744073709551616 is 2^64, one
    // past the largest u64. A number beyond f64 is refused even under an unknown key, while 1e39
    // among the weights merely becomes infinity.
    const struct {
        const char* name;
        std::string text;
        std::string starts_with;
        bool positioned;
    } cases[] = {
        {"version a number", R"({"version":1,"architecture":"LSTM","config":[1,1,1],"weights":[]})",
         "invalid type: integer `1`, expected", true},
        {"wrong version type before a later syntax error", R"({"version":1,"architecture":"LSTM",,})",
         "invalid type: integer `1`", true},
        {"hidden_size 16.0", lstm_doc("", "[1,16.0,1]"), "invalid type: floating point `16.0`, expected", false},
        {"hidden_size -1", lstm_doc("", "[1,-1,1]"), "invalid type: integer `-1`, expected", false},
        {"hidden_size beyond u64", lstm_doc("", "[1,18446744073709551616,1]"),
         "invalid value: integer `18446744073709551616`", false},
        {"config a number", lstm_doc("", "5"), "invalid type: integer `5`, expected struct LstmConfig", false},
        {"root a string", R"("x")", "invalid type: string \"x\", expected struct Raw", true},
        {"weights an object", R"({"weights":{}})", "invalid type: map, expected a sequence", true},
        {"weight a string", R"({"weights":[1,"2"]})", "invalid type: string \"2\", expected f32", true},
        {"weight an array", R"({"weights":[[1]]})", "invalid type: sequence, expected f32", true},
        {"sample_rate a string", lstm_doc(R"(,"sample_rate":"48k")"), "invalid type: string \"48k\", expected f64",
         true},
        {"text after the document", lstm_doc() + " x", "trailing characters", true},
        {"NUL after the document", lstm_doc() + std::string(1, '\0'), "trailing characters", true},
        {"envelope array too long", R"(["1","LSTM",[1,1,1],[],null,null,7])",
         "invalid length 7, expected fewer elements in array", true},
        {"envelope array too short", R"(["1","LSTM",[1,1,1]])", "invalid length 3, expected struct Raw with 6 elements",
         true},
        {"weight beyond f64", R"({"weights":[1e400]})", "number out of range", true},
        {"unknown key beyond f64", R"({"other":[10e308]})", "number out of range", true},
        {"not UTF-8", "{\"version\":\"\xFF\"}", "text is not valid UTF-8", false},
    };
    for (const auto& c : cases) {
        const std::string message = message_of(c.text);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        ASSERT_EQ(message.rfind(k_prefix + c.starts_with, 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(message.find(" at line ") != std::string::npos, c.positioned) << c.name << ": " << message;
    }
}

TEST(NamReader, RootKeysDuplicatesAndMissing) {
    // Column 12 of the second line is the colon after the repeated key: two spaces, then nine
    // characters for the quoted name. The error is raised there, before the second value is read.
    EXPECT_EQ(message_of("{\"version\":\"1\",\"weights\":[],\n  \"weights\":[1]}"),
              k_prefix + "duplicate field `weights` at line 2 column 12");
    // With several fields absent, the first in the order version, architecture, config, weights is
    // named, whatever order the text uses. The config of 1 goes unreported in two of the rows
    // because config is interpreted only once the envelope is complete.
    const struct {
        std::string text;
        const char* missing;
    } missing[] = {
        {R"({})", "version"},
        {R"({"weights":[],"config":1,"architecture":"LSTM"})", "version"},
        {R"({"version":"1","weights":[],"config":1})", "architecture"},
        {R"({"version":"1","architecture":"LSTM","weights":[]})", "config"},
        {R"({"version":"1","architecture":"LSTM","config":[1,1,1]})", "weights"},
    };
    for (const auto& c : missing) {
        const std::string message = message_of(c.text);
        // The column is left open, so only the field and the line are pinned.
        EXPECT_EQ(message.rfind(k_prefix + "missing field `" + c.missing + "` at line 1 column ", 0), 0u) << message;
    }
}

TEST(NamReader, TypedMetadata) {
    // Typed metadata is all or nothing: a loudness of the wrong type also discards a valid input
    // level, and a fourth array element discards everything. Null counts as absent, unknown keys
    // such as gear are ignored, and the array form lists loudness, input level and output level,
    // with missing ones at the end left empty.
    const struct {
        const char* metadata;
        std::optional<float> loudness, input, output;
    } cases[] = {
        {R"({"loudness":-18.5,"gear":"amp"})", -18.5f, std::nullopt, std::nullopt},
        {R"({"loudness":"x","input_level_dbu":12})", std::nullopt, std::nullopt, std::nullopt},
        {R"([-18.5,12])", -18.5f, 12.0f, std::nullopt},
        {R"([-18.5,12,1,2])", std::nullopt, std::nullopt, std::nullopt},
        {R"({"loudness":null,"output_level_dbu":3})", std::nullopt, std::nullopt, 3.0f},
        {R"("text")", std::nullopt, std::nullopt, std::nullopt},
        {R"(null)", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto model = NamModel::from_json_str(lstm_doc(std::string(R"(,"metadata":)") + c.metadata));
        // Metadata that does not fit the typed form never makes the document itself fail; only the
        // typed accessors come back empty.
        ASSERT_TRUE(model.has_value()) << c.metadata;
        EXPECT_EQ(model->loudness(), c.loudness) << c.metadata;
        EXPECT_EQ(model->input_level_dbu(), c.input) << c.metadata;
        EXPECT_EQ(model->output_level_dbu(), c.output) << c.metadata;
    }
    const auto without = NamModel::from_json_str(lstm_doc());
    EXPECT_EQ(without->metadata_typed(), tubenet::Metadata{});
}

TEST(NamErrors, DisplayTexts) {
    const struct {
        Error error;
        const char* text;
    } cases[] = {
        {Error::json("x at line 1 column 2"), "failed to parse .nam JSON: x at line 1 column 2"},
        {Error::io({platform::IoErrorKind::NotFound, "gone"}), "failed to read .nam file: gone"},
        {Error::unsupported_architecture("Lstm"), "unsupported model architecture: \"Lstm\""},
        {Error::unsupported_activation("a\"b"), "unsupported activation function: \"a\\\"b\""},
        {Error::unsupported_feature("activation: null"), "unsupported model feature: activation: null"},
        {Error::weight_count_mismatch(13802, 13801),
         "weight count mismatch: config implies 13802 weights, file has 13801"},
        {Error::dimensions_too_large(), "model config dimensions are too large to be valid"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(to_string(tubenet::StateShapeMismatch{}), "source model state has a different shape");
    // DEL and 0x1F turn into braced hex escapes, CR and LF into their short forms, and the two
    // UTF-8 bytes of a non-ASCII letter pass through unchanged.
    EXPECT_EQ(tubenet::quoted("\x7F\x1F\r\n\xC3\xA9"), "\"\\u{7f}\\u{1f}\\r\\n\xC3\xA9\"");
}

// Adapts the shared temporary directory to string contents. The directory is owned by dir_, so
// paths handed out are meant for use while this object lives.
class TempDir {
public:
    // Goes through a byte vector, so contents that are not valid UTF-8 reach the disk unaltered.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_.file(name);
        platform_testing::write_bytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return path;
    }
    // Only forms the path and creates nothing, which the test for a missing file relies on.
    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    platform_testing::TempDir dir_{"tubenet_reader_test_"};
};

TEST(NamReader, FromFile) {
    TempDir dir;
    // Full documents go through the same parser as strings do; what from_file adds is the Io kind
    // for failures that come before parsing.
    const auto good = NamModel::from_file(dir.write("good.nam", lstm_doc()));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->weights.size(), 3u);

    const auto missing = NamModel::from_file(dir.path("missing.nam"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    EXPECT_EQ(missing.error().io_kind, platform::IoErrorKind::NotFound);

    // These are the bytes that from_json_str refuses with the Json kind. Read from a file they
    // count as an Io failure with InvalidData, so callers must not expect one kind for both
    // routes.
    const auto not_utf8 = NamModel::from_file(dir.write("bad.nam", "{\"version\":\"\xFF\"}"));
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().kind, ErrorKind::Io);
    EXPECT_EQ(not_utf8.error().io_kind, platform::IoErrorKind::InvalidData);

    const auto special = NamModel::from_file(not_a_regular_file(dir.path("")));
    ASSERT_FALSE(special.has_value());
    EXPECT_EQ(special.error().kind, ErrorKind::Io);

    // A file that can be read but holds broken JSON keeps the Json kind.
    const auto syntax = NamModel::from_file(dir.write("syntax.nam", "{"));
    ASSERT_FALSE(syntax.has_value());
    EXPECT_EQ(syntax.error().kind, ErrorKind::Json);
}

}  // namespace

namespace {

// Every model of the reference's fixtures reads, with the configuration its
// architecture names.
TEST(NamReader, EveryFixtureModelReads) {
    std::size_t count = 0;
    // Walks only the top level of the directory named by the build's macro and takes only names
    // that end in lower-case .nam.
    for (const auto& entry : std::filesystem::directory_iterator(QUORL_NAM_TESTDATA)) {
        if (entry.path().extension() != ".nam") continue;
        ++count;
        const auto model = NamModel::from_file(entry.path().string());
        ASSERT_TRUE(model.has_value()) << entry.path() << ": " << to_string(model.error());
        // The numbers are positions in the config variant: WaveNet first, LSTM second, the
        // container third. Reordering the alternatives breaks this check even when reading still
        // works.
        const std::size_t expected_index = model->architecture == "WaveNet" ? 0 : model->architecture == "LSTM" ? 1 : 2;
        EXPECT_EQ(model->config.index(), expected_index) << entry.path();
    }
    // Without this an empty directory would pass, as the loop would have checked nothing.
    EXPECT_GT(count, 0u);
}

}  // namespace
