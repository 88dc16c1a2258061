/*
 * Checks model intake by building small model texts, changing one detail at a time and comparing
 * the numeric code that comes back with a table. Texts begin as templates with "$W" for the
 * weights; with_fitting_weights fills that in before the text goes to a file, the parser or a byte
 * buffer. Further tests look at what a code cannot show: capabilities, native rate, digests and
 * the reports of a factory set. Tests share nothing but the constant layer text, and those that
 * need files make their own temporary directory.
 */
#include "nam/orvel_nam/intake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nam/orvel_nam/tests/test_files.hpp"

namespace {

using orvel_nam::NamArchitectureKind;
using orvel_nam::NamIntakeCode;
using orvel_nam::testing::bytes_of;
using orvel_nam::testing::code_of;
using orvel_nam::testing::k_passed;
using orvel_nam::testing::read_text;
using orvel_nam::testing::TempDir;
using orvel_nam::testing::testdata;
using orvel_nam::testing::with_fitting_weights;

// The accepted starting point for the WaveNet cases. Its exact spelling matters, since with_layer
// edits it by searching for text: a space added after a colon would stop those searches from
// matching.
const std::string k_layer =
    R"({"input_size":1,"condition_size":1,"channels":2,"dilations":[1,2],"kernel_size":3,"activation":"Tanh","head_size":1})";

// A WaveNet text with "$W" for its weights.
std::string wavenet(const std::string& layers, const std::string& config_extra = "",
                    const std::string& envelope_extra = R"("sample_rate":48000,)") {
    // The two extras are pasted in as raw JSON. config_extra follows the layers array and so
    // brings its own leading comma; envelope_extra stands before the weights and brings a trailing
    // one. An empty envelope_extra leaves the model without a declared rate.
    return R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[)" + layers + "]" + config_extra +
           R"(,"head_scale":0.02},)" + envelope_extra + R"("weights":$W})";
}

// The text in from must occur in k_layer: otherwise find gives npos and replace throws
// std::out_of_range. Only the first occurrence changes.
std::string with_layer(const std::string& from, const std::string& to) {
    std::string layer = k_layer;
    layer.replace(layer.find(from), from.size(), to);
    return layer;
}

// Two layer arrays: 1 -> 2 channels, then second_input -> 3 channels (the
// first array's head carries 3 channels into the second).
std::string two_arrays(int second_input) {
    // The first array keeps its 2 channels, so a second_input of 2 continues the chain and other
    // values break it.
    return with_layer("\"head_size\":1", "\"head_size\":3") + "," + R"({"input_size":)" + std::to_string(second_input) +
           R"(,"condition_size":1,"channels":3,"dilations":[1],"kernel_size":2,"activation":"Tanh","head_size":1})";
}

// The architecture name goes in unchecked, which lets a case pass the misspelt "Lstm" through to
// the parser.
std::string lstm(const std::string& architecture, int input_size) {
    return R"({"version":"0.5.4","architecture":")" + architecture + R"(","config":{"input_size":)" +
           std::to_string(input_size) + R"(,"hidden_size":2,"num_layers":1},"sample_rate":48000,"weights":$W})";
}

// A missing from is recorded as a test failure and the text comes back unchanged, so the caller
// carries on. With last set the search runs from the end, which reaches the root's member when a
// nested model carries the same text earlier.
std::string replace_once(std::string text, const std::string& from, const std::string& to, bool last = false) {
    const std::size_t at = last ? text.rfind(from) : text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One row holds a complete model text and the code that both routes must give for it; the name
// appears in the failure message.
struct CodeCase {
    const char* name;
    std::string text;
    std::uint8_t code;  // 255: accepted
};

// The refusals and acceptances of model texts, each through a file and
// through the parsed model.
TEST(ModelIntake, CodesOfModelTexts) {
    const std::string slimmable = read_text(testdata("slimmable_wavenets.nam"));
    const std::string conditioned = read_text(testdata("condition_wavenet.nam"));
    // Neighbouring rows fix the limits. A declared rate of 0 or -1 gives 50, while 4.9e-324, the
    // smallest positive double, passes. 1e39 is above the largest float, about 3.4e38, so as a
    // float it is infinite and gives 49. In the condition model text the nested rate comes first
    // and the root's last: removing the last leaves the root undeclared, and changing the first
    // makes the nested model disagree, both 51. A nested rate of 0 gives 50 instead, so an invalid
    // rate is told apart from a mismatch.
    const std::vector<CodeCase> cases = {
        {"plain WaveNet", with_fitting_weights(wavenet(k_layer)), k_passed},
        {"invalid UTF-8", "{\"version\":\"\xC3\x28\"}", 21},
        {"syntax error", R"({"version":"0.5.4","architecture":)", 45},
        {"architecture Lstm", with_fitting_weights(lstm("Lstm", 1)), 45},
        {"unknown activation", with_fitting_weights(wavenet(with_layer("\"Tanh\"", "\"Wobble\""))), 46},
        {"condition of 2 without condition model",
         with_fitting_weights(wavenet(with_layer("\"condition_size\":1", "\"condition_size\":2"))), 46},
        {"one weight short", with_fitting_weights(wavenet(k_layer), 1), 47},
        {"dilation 2^40", with_fitting_weights(wavenet(with_layer("[1,2]", "[1,1099511627776]"))), 47},
        {"last head size 2 at the top level",
         with_fitting_weights(wavenet(with_layer("\"head_size\":1", "\"head_size\":2"))), 48},
        {"in_channels 2", with_fitting_weights(wavenet(k_layer, R"(,"in_channels":2)")), 48},
        {"LSTM input_size 2", with_fitting_weights(lstm("LSTM", 2)), 48},
        {"second array not chained", with_fitting_weights(wavenet(two_arrays(3))), 48},
        {"second array chained", with_fitting_weights(wavenet(two_arrays(2))), k_passed},
        {"LSTM", with_fitting_weights(lstm("LSTM", 1)), k_passed},
        {"max values 0.5, 0.5", replace_once(slimmable, R"("max_value":1.0)", R"("max_value":0.5)"), 49},
        {"max values 0.5, NaN-free infinity", replace_once(slimmable, R"("max_value":1.0)", R"("max_value":1e39)"), 49},
        {"max values 0.5, 1.0", slimmable, k_passed},
        {"declared rate 0", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":0,)")), 50},
        {"declared rate -1", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":-1,)")), 50},
        {"declared rate 4.9e-324", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":4.9e-324,)")), k_passed},
        {"no declared rate", with_fitting_weights(wavenet(k_layer, "", "")), k_passed},
        {"condition model declares, root does not",
         replace_once(conditioned, R"("sample_rate":48000,)", "", /*last=*/true), 51},
        {"condition model declares 44100",
         replace_once(conditioned, R"("sample_rate":48000,)", R"("sample_rate":44100,)"), 51},
        {"condition model declares 0", replace_once(conditioned, R"("sample_rate":48000,)", R"("sample_rate":0,)"), 50},
        {"head size 2 inside the condition model", conditioned, k_passed},
        {"submodel without a rate", replace_once(slimmable, R"("sample_rate":48000,)", ""), 51},
    };
    TempDir dir;
    for (const CodeCase& c : cases) {
        // The cases reuse one file name, so each text must be loaded before the next one is
        // written.
        const std::string path = dir.write("model.nam", c.text);
        EXPECT_EQ(code_of(orvel_nam::load_supported_model(path)), c.code) << c.name;
        const auto parsed = tubenet::NamModel::from_json_str(c.text);
        // A text the parser refuses leaves no model to prepare, so this route runs for texts that
        // parse. Code 21 is left out because it concerns the source bytes, which a parsed model no
        // longer presents for checking.
        if (parsed && c.code != 21) {
            EXPECT_EQ(code_of(orvel_nam::prepare_supported_model(*parsed)), c.code) << c.name << " (parsed)";
        }
    }
}

TEST(ModelIntake, TopologyAndNestedRateChecks) {
    const auto head2 = tubenet::NamModel::from_json_str(
        with_fitting_weights(wavenet(with_layer("\"head_size\":1", "\"head_size\":2"))));
    // The model has to parse with a head size of 2, which shows that the refusal below comes from
    // the topology check and not from the parser.
    ASSERT_TRUE(head2.has_value());
    // Two outputs are refused at the top and accepted where one is not required.
    EXPECT_EQ(orvel_nam::validate_processing_topology(*head2, true), NamIntakeCode::NotMonoTopology);
    EXPECT_EQ(orvel_nam::validate_processing_topology(*head2, false), NamIntakeCode::Passed);

    // Arrays chain when each input is the previous array's channels.
    for (const auto& [second_input, code] :
         {std::pair{2, NamIntakeCode::Passed}, std::pair{3, NamIntakeCode::NotMonoTopology},
          std::pair{1, NamIntakeCode::NotMonoTopology}}) {
        const auto chain = tubenet::NamModel::from_json_str(with_fitting_weights(wavenet(two_arrays(second_input))));
        // All three chains parse, the broken ones too, because their weights are fitted to their
        // own dimensions. The inputs 1 and 3 miss the 2 channels from either side.
        ASSERT_TRUE(chain.has_value());
        EXPECT_EQ(orvel_nam::validate_processing_topology(*chain, true), code) << second_input;
    }

    const auto conditioned = tubenet::NamModel::from_json_str(read_text(testdata("condition_wavenet.nam")));
    ASSERT_TRUE(conditioned.has_value());
    // rate is the root's rate and root_defaulted says that the root did not declare it; the model
    // under test stays the same for all rows.
    struct RateCase {
        double rate;
        bool root_defaulted;
        NamIntakeCode code;
    };
    // The nested model declares 48000. An equal rate is not enough when the root's was defaulted,
    // so the second row is refused although the numbers match. NaN compares unequal to everything,
    // itself included, and must end as a mismatch rather than slip through a comparison.
    for (const RateCase c : {RateCase{48000.0, false, NamIntakeCode::Passed},
                             RateCase{48000.0, true, NamIntakeCode::NestedSampleRateMismatch},
                             RateCase{44100.0, false, NamIntakeCode::NestedSampleRateMismatch},
                             RateCase{std::nan(""), false, NamIntakeCode::NestedSampleRateMismatch}}) {
        EXPECT_EQ(orvel_nam::validate_descendant_sample_rates(*conditioned, c.rate, c.root_defaulted), c.code)
            << c.rate << " " << c.root_defaulted;
    }
}

TEST(ModelIntake, Capabilities) {
    TempDir dir;
    {
        // The text declares no rate and has an invented version. Loading must accept both, carry
        // the version unchanged and report 48000 together with the flag that marks it as a
        // default.
        const auto prepared = orvel_nam::load_supported_model(
            dir.write("a.nam", replace_once(with_fitting_weights(wavenet(k_layer, "", "")), "0.5.4", "9.9-carried")));
        ASSERT_TRUE(prepared.has_value());
        const auto& caps = prepared->capabilities;
        EXPECT_EQ(caps.version, "9.9-carried");
        EXPECT_EQ(caps.sample_rate_hz, 48000.0);
        EXPECT_TRUE(caps.sample_rate_defaulted);
        EXPECT_EQ(prepared->native_rate_hz, 48000.0);
        EXPECT_EQ(prepared->architecture, NamArchitectureKind::WaveNet);
        // Kernel 3 at dilations 1 and 2: 1 + 2 + 4 frames.
        ASSERT_TRUE(std::holds_alternative<orvel_nam::FixedReceptiveField>(caps.receptive));
        EXPECT_EQ(std::get<orvel_nam::FixedReceptiveField>(caps.receptive).receptive_field,
                  prepared->model.receptive_field());
        // The equality above would also hold if both sides were zero, so a positive value is
        // required separately.
        EXPECT_GT(std::get<orvel_nam::FixedReceptiveField>(caps.receptive).receptive_field, 0u);
    }
    {
        const auto prepared =
            orvel_nam::load_supported_model(dir.write("b.nam", with_fitting_weights(lstm("LSTM", 1))));
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->architecture, NamArchitectureKind::Lstm);
        EXPECT_FALSE(prepared->capabilities.sample_rate_defaulted);
        // An LSTM still reports the fixed alternative, with a field of 0. The explicit wrapping
        // gives both sides the same variant type, so the comparison covers the alternative as well
        // as the number.
        EXPECT_EQ(prepared->capabilities.receptive,
                  orvel_nam::ReceptiveFieldCapability(orvel_nam::FixedReceptiveField{0}));
    }
    {
        const auto prepared = orvel_nam::load_supported_model(
            dir.write("c.nam", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":4.9e-324,)"))));
        ASSERT_TRUE(prepared.has_value());
        // 4.9e-324 reads as the smallest subnormal double. Exact equality shows that it was
        // neither flushed to zero nor replaced by the 48000 default.
        EXPECT_EQ(prepared->native_rate_hz, std::numeric_limits<double>::denorm_min());
    }
    {
        // Widths in order, measured with each selected, and the default active again.
        auto prepared = orvel_nam::load_supported_model(testdata("slimmable_wavenets.nam"));
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(prepared->architecture, NamArchitectureKind::Slimmable);
        const auto* selectable = std::get_if<orvel_nam::SelectableReceptiveField>(&prepared->capabilities.receptive);
        // get_if returns null when the variant holds the fixed alternative, so this must stop the
        // test before the pointer is used.
        ASSERT_NE(selectable, nullptr);
        ASSERT_EQ(selectable->widths.size(), 2u);
        EXPECT_EQ(selectable->default_width_index, 1u);
        EXPECT_EQ(selectable->widths[0].max_value, 0.5f);
        EXPECT_EQ(selectable->widths[1].max_value, 1.0f);
        // Kernel 3: dilations 1, 2, 4 give 15 frames, with 8 as well 31.
        EXPECT_EQ(selectable->widths[0].receptive_field, 15u);
        // A dilation d adds (3 - 1) * d frames: 1 + 2 + 4 + 8 = 15 for the narrower width, and
        // dilation 8 adds 16 more.
        EXPECT_EQ(selectable->widths[1].receptive_field, 31u);
        ASSERT_NE(prepared->model.slimmable(), nullptr);
        EXPECT_EQ(prepared->model.slimmable()->active(), 1u);
        EXPECT_EQ(prepared->model.receptive_field(), 31u);
    }
}

TEST(ModelIntake, NativeRateSnapshotCodes) {
    const std::string declared = with_fitting_weights(wavenet(k_layer));
    const std::string undeclared = with_fitting_weights(wavenet(k_layer, "", ""));
    // 0xFF cannot occur in UTF-8, so these bytes fail before JSON syntax matters.
    const std::string not_utf8 = "\xFF\xFE";
    struct SnapshotCase {
        const char* name;
        std::string text;
        double rate;
        std::uint8_t code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows also pin the order of the checks. Bad bytes with a requested rate of 0 or NaN give
    // 52, not 21, so the request is judged first. A declared 0 against a requested 48000 gives 50,
    // not the mismatch 54, so the declared rate must be valid before it is compared. An undeclared
    // rate gives 53 even at 48000: the default that file loading accepts does not count here.
    const std::vector<SnapshotCase> cases = {
        {"accepted", declared, 48000.0, k_passed},
        {"requested 0 before the bytes", not_utf8, 0.0, 52},
        {"requested NaN before the bytes", not_utf8, nan, 52},
        {"requested infinity", declared, inf, 52},
        {"requested negative", declared, -48000.0, 52},
        {"not UTF-8", not_utf8, 48000.0, 21},
        {"syntax", "{", 48000.0, 45},
        {"no declared rate, even at 48000", undeclared, 48000.0, 53},
        {"declared 0", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":0,)")), 48000.0, 50},
        {"declared -1", with_fitting_weights(wavenet(k_layer, "", R"("sample_rate":-1,)")), 48000.0, 50},
        {"44100 requested for 48000", declared, 44100.0, 54},
        {"one weight short", with_fitting_weights(wavenet(k_layer), 1), 48000.0, 47},
    };
    for (const SnapshotCase& c : cases) {
        const auto bytes = bytes_of(c.text);
        const auto result = orvel_nam::prepare_native_rate_model_snapshot(bytes, c.rate);
        EXPECT_EQ(code_of(result), c.code) << c.name;
        // Refused rows hold no value to read. An accepted snapshot must run at exactly the
        // requested rate.
        if (result) { EXPECT_EQ(result->native_rate_hz, c.rate) << c.name; }
    }
}

TEST(ModelIntake, ParseErrorMapping) {
    using tubenet::Error;
    struct MapCase {
        Error error;
        std::uint8_t code;
    };
    // Several parser errors share a code: the three unsupported kinds give 46, and a wrong weight
    // count and oversized dimensions both give 47. I/O errors do not collapse in this way, since
    // the code follows their kind: PermissionDenied gives 1 and InvalidData 21.
    const std::vector<MapCase> cases = {
        {Error::json("x"), 45},
        {Error::io({platform::IoErrorKind::PermissionDenied, "x"}), 1},
        {Error::io({platform::IoErrorKind::InvalidData, "x"}), 21},
        {Error::unsupported_architecture("x"), 46},
        {Error::unsupported_activation("x"), 46},
        {Error::unsupported_feature("x"), 46},
        {Error::weight_count_mismatch(1, 2), 47},
        {Error::dimensions_too_large(), 47},
    };
    for (const MapCase& c : cases) {
        EXPECT_EQ(orvel_nam::code_value(orvel_nam::map_parse_error(c.error)), c.code) << tubenet::to_string(c.error);
    }
}

TEST(ModelIntake, Sha256OfBytesAndFiles) {
    struct HashCase {
        std::string content;
        const char* hex;
    };
    // The empty row shows that a file without bytes has a digest and is no error. For the long
    // row, 61 * 16384 = 999424, which leaves 576 bytes for the last piece, so a reader that drops
    // a short final read would fail.
    const std::vector<HashCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 61 pieces of 16384 bytes and a partial one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    TempDir dir;
    for (const HashCase& c : cases) {
        const auto expected = platform::from_hex(c.hex);
        ASSERT_TRUE(expected.has_value());
        // The digest is compared as bytes here and as text at the end of the loop, so a fault in
        // from_hex that to_hex does not mirror would show.
        EXPECT_EQ(orvel_nam::sha256_bytes(bytes_of(c.content)), *expected) << c.hex;
        const auto from_file = orvel_nam::sha256_file(dir.write("hashed", c.content));
        ASSERT_TRUE(from_file.has_value()) << c.hex;
        EXPECT_EQ(*from_file, *expected);
        EXPECT_EQ(platform::to_hex(*from_file), c.hex);
    }
}

// Every file operation over the same paths: what is not a regular file is
// refused before a byte is read (the platforms' own cases are in
// intake_posix_test.cpp and intake_win32_test.cpp).
TEST(ModelIntake, FileSystemCodes) {
    TempDir dir;
    const std::string model_text = with_fitting_weights(wavenet(k_layer));
    const std::string model = dir.write("model.nam", model_text);
    const std::string folder = dir.path("folder.nam");
    // The directory has a model's extension, so its refusal has to come from its type and not from
    // its name.
    std::filesystem::create_directory(folder);
    orvel_nam::testing::expect_path_codes(model, model_text,
                                          {
                                              {"model", model, k_passed, k_passed},
                                              {"missing", dir.path("missing.nam"), 42, 42},
                                              {"directory", folder, 43, 43},
                                          });
}

TEST(ModelIntake, FactorySetReportsEveryEntryOrNone) {
    // An empty set is a success with an empty list, not an error.
    EXPECT_TRUE(orvel_nam::intake_factory_model_set({})->empty());

    const std::vector<orvel_nam::FactoryModelEntry> entries = {
        {"lstm", testdata("lstm_h1_l1.nam")},
        {"slim", testdata("slimmable_wavenets.nam")},
    };
    const auto reports = orvel_nam::intake_factory_model_set(entries);
    ASSERT_TRUE(reports.has_value());
    ASSERT_EQ(reports->size(), 2u);
    // Reports must keep the order of the entries, because they are matched by index. Length and
    // digest are worked out again from the file's text, and capabilities from a separate load, so
    // the report is not compared with itself.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& report = (*reports)[i];
        EXPECT_EQ(report.id, entries[i].first);
        EXPECT_EQ(report.path, entries[i].second);
        const std::string text = read_text(entries[i].second);
        EXPECT_EQ(report.byte_length, text.size());
        EXPECT_EQ(report.sha256, orvel_nam::sha256_bytes(bytes_of(text)));
        const auto prepared = orvel_nam::load_supported_model(entries[i].second);
        ASSERT_TRUE(prepared.has_value());
        EXPECT_EQ(report.capabilities, prepared->capabilities);
        EXPECT_EQ(report.native_rate_hz, 48000.0);
        EXPECT_EQ(report.architecture, prepared->architecture);
    }

    // The first refused entry is the result; rows before it are dropped.
    TempDir dir;
    // The entries would give accepted, 47 and 42 in turn. The result 47 shows that the set is
    // judged in order and that the missing file after the short one does not replace its code.
    const std::vector<orvel_nam::FactoryModelEntry> refused = {
        entries[0],
        {"short", dir.write("short.nam", with_fitting_weights(wavenet(k_layer), 1))},
        {"gone", dir.path("gone")}};
    EXPECT_EQ(code_of(orvel_nam::intake_factory_model_set(refused)), 47);
}

TEST(ModelIntake, CodeTableDescribesEveryAssignedCode) {
    // I/O error kinds and model refusals share one code space, so describe must answer for a code
    // made from an I/O kind as well.
    EXPECT_EQ(orvel_nam::describe(orvel_nam::intake_code(platform::IoErrorKind::Uncategorized)), "Uncategorized");
    EXPECT_EQ(orvel_nam::describe(NamIntakeCode::FileNotFound), "the model file does not exist");
    // 44 lies between the assigned 43 and 45; describe must give a fallback text for such a gap.
    EXPECT_EQ(orvel_nam::describe(static_cast<NamIntakeCode>(44)), "unassigned intake code");
    // The two meanings of 255 are one byte on the interface.
    EXPECT_EQ(orvel_nam::code_value(NamIntakeCode::Passed), 255);
    // The byte alone cannot tell acceptance from an identity mismatch, so whoever receives 255 has
    // to know which operation produced it.
    EXPECT_EQ(orvel_nam::code_value(NamIntakeCode::IdentityMismatch), 255);
}

}  // namespace
