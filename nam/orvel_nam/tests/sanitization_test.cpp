#include "nam/orvel_nam/sanitization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nam/orvel_nam/derived.hpp"
#include "nam/orvel_nam/intake.hpp"
#include "nam/orvel_nam/tests/standin_identities.hpp"
#include "nam/orvel_nam/tests/test_files.hpp"
#include "platform/json/json_number.hpp"
#include "platform/json/json_reader.hpp"

namespace {

using orvel_nam::NamIntakeCode;
using orvel_nam::NamMetadataSanitizationError;
using Kind = NamMetadataSanitizationError::Kind;
using orvel_nam::testing::bytes_of;
using orvel_nam::testing::read_text;
using orvel_nam::testing::testdata;
using orvel_nam::testing::with_fitting_weights;

std::expected<std::string, NamMetadataSanitizationError> sanitize(const std::string& text) {
    return orvel_nam::sanitize_supported_model_metadata(bytes_of(text));
}

std::string describe(const std::expected<std::string, NamMetadataSanitizationError>& result) {
    return result ? *result : to_string(result.error());
}

TEST(Sanitization, CanonicalWeights) {
    struct Case {
        float weight;
        const char* text;
    };
    // A weight is widened to double and written with the digits that identify that double, so 0.1f
    // becomes 0.10000000149011612. The rows around the limits fix the notation: 1e-4f is written
    // out but 1e-5f takes an exponent, and 1e15f is written out but 1e16f takes one, with a plus
    // sign. Negative zero keeps its sign.
    const std::vector<Case> cases = {
        {1.0f, "1.0"},
        {1e-7f, "1.0000000116860974e-7"},
        {0.1f, "0.10000000149011612"},
        {0.5f, "0.5"},
        {123.25f, "123.25"},
        {-0.0f, "-0.0"},
        {1e15f, "999999986991104.0"},
        {1e16f, "1.0000000272564224e+16"},
        {1e-5f, "9.999999747378752e-6"},
        {1e-4f, "0.00009999999747378752"},
        {std::numeric_limits<float>::denorm_min(), "1.401298464324817e-45"},
        {std::numeric_limits<float>::max(), "3.4028234663852886e+38"},
    };
    for (const Case& c : cases) {
        const auto number = orvel_nam::canonical_weight(c.weight);
        ASSERT_TRUE(number.has_value()) << c.text;
        EXPECT_EQ(number->text, c.text);
        // Reading the text back must give the same double. Since -0.0 equals 0.0, only the text
        // comparison above guards the sign.
        EXPECT_EQ(platform::json_to_f64(number->text), static_cast<double>(c.weight)) << c.text;
    }
    // JSON has no spelling for infinities or NaN, so these must fail rather than produce a text
    // that cannot be read back.
    for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(orvel_nam::canonical_weight(bad).error(), NamMetadataSanitizationError::of(Kind::Serialization));
    }
}

TEST(Sanitization, ByteExactForm) {
    const std::string source =
        R"({"version":"0.5.4","metadata":{"name":"x"},"architecture":"LSTM","config":{"input_size":1,"hidden_size":0,"num_layers":1},"weights":[1],"sample_rate":48000})";
    // Members come out sorted by name and the weight 1 becomes 1.0, while 48000 keeps its integer
    // spelling because only weights are rewritten. With hidden_size 0 a single weight is enough
    // for the model to be accepted.
    EXPECT_EQ(
        describe(sanitize(source)),
        R"({"architecture":"LSTM","config":{"hidden_size":0,"input_size":1,"num_layers":1},"sample_rate":48000,"version":"0.5.4","weights":[1.0]})");
}

// The independent check: the Python-written sanitized stand-ins are exactly
// what the sanitizer makes of their sources.
TEST(Sanitization, StandinsReproduceTheirSanitizedForms) {
    const auto manifest = platform::parse_json(read_text(testdata("manifest.json")));
    ASSERT_TRUE(manifest.has_value());
    const auto& standins = manifest->find("standins")->items;
    // The manifest and the identity table are matched by index below, so they must have the same
    // length and the same order.
    ASSERT_EQ(standins.size(), orvel_nam::testing::k_standin_identities.size());
    for (std::size_t i = 0; i < standins.size(); ++i) {
        const platform::JsonValue& source = *standins[i].find("source");
        const std::string source_text = read_text(testdata(source.find("file")->text));
        const std::string expected = read_text(testdata(standins[i].find("sanitized")->find("file")->text));
        const auto snapshot = orvel_nam::derive_sanitized_model_snapshot(bytes_of(source_text));
        ASSERT_TRUE(snapshot.has_value()) << source.find("file")->text << ": " << to_string(snapshot.error());
        EXPECT_EQ(snapshot->bytes, expected) << source.find("file")->text;
        EXPECT_EQ(platform::to_hex(orvel_nam::derived_sha256(*snapshot)),
                  orvel_nam::testing::k_standin_identities[i].sha256_hex);
        // Parsed numbers keep their text, so the length is compared as a string and needs no
        // conversion.
        EXPECT_EQ(std::to_string(snapshot->source_byte_length), source.find("byte_length")->text);
        EXPECT_EQ(platform::to_hex(snapshot->source_sha256), source.find("sha256")->text);

        // Idempotent: the sanitized form is its own sanitized form.
        const auto again = orvel_nam::derive_sanitized_model_snapshot(bytes_of(expected));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->bytes, expected);
        // The source digest of the second pass covers its input bytes. Its equality with the
        // derived digest says again, through the hashes, that input and output are the same.
        EXPECT_EQ(orvel_nam::derived_sha256(*again), again->source_sha256);
    }
}

TEST(Sanitization, EdgeCases) {
    const std::string layer =
        R"({"input_size":1,"condition_size":1,"channels":2,"dilations":[1,2],"kernel_size":3,"activation":"Tanh","head_size":1LAYER_EXTRA})";
    // The extras are raw JSON: those for the layer and the config bring a leading comma, the one
    // for the envelope a trailing comma. The version is pasted in unescaped too, so a case can put
    // JSON escapes in it. The 11 below is the length of LAYER_EXTRA, which is removed even when
    // the extra is empty.
    auto wavenet = [&](const std::string& layer_extra, const std::string& config_extra,
                       const std::string& envelope_extra, const std::string& version = "0.5.4") {
        std::string l = layer;
        l.replace(l.find("LAYER_EXTRA"), 11, layer_extra);
        return with_fitting_weights(R"({"version":")" + version + R"(","architecture":"WaveNet","config":{"layers":[)" +
                                    l + "]" + config_extra + R"(},)" + envelope_extra +
                                    R"("sample_rate":48000,"weights":$W})");
    };
    const std::string plain = wavenet("", R"(,"head_scale":0.02)", "");
    const auto plain_out = sanitize(plain);
    ASSERT_TRUE(plain_out.has_value()) << describe(plain_out);

    struct Case {
        const char* name;
        std::string source;
        std::string expected;  // the output, or the error's text
    };
    // The first weight written 1e39 (an infinite f32).
    std::string with_1e39 = plain;
    // 11 is the length of "weights":[ with its quotes, which lands on the first digit or sign. The
    // replacement runs to the next comma, so the model needs at least two weights.
    const std::size_t first_weight = with_1e39.find("\"weights\":[") + 11;
    with_1e39.replace(first_weight, with_1e39.find(',', first_weight) - first_weight, "1e39");
    // The metadata row must equal the plain output, so members are removed at both depths with
    // everything inside them. 1e39 is valid JSON and gives Serialization, not SourceRejected: the
    // failure belongs to writing the weight. SourceRejected carries the intake code, such as 47
    // for a missing weight. The null row leaves its expected text empty because the loop treats it
    // separately.
    const std::vector<Case> cases = {
        {"metadata at the top and in a layer",
         wavenet(R"(,"metadata":{"k":[1,{"metadata":2}]})", R"(,"head_scale":0.02)", R"("metadata":{"date":"x"},)"),
         *plain_out},
        {"extra top-level member", wavenet("", R"(,"head_scale":0.02)", R"("comment":"hi",)"), "SourceRejected(45)"},
        {"array-form envelope", R"(["1","LSTM",[1,0,1],[0.5]])", "SourceRejected(45)"},
        {"condition model null", wavenet("", R"(,"head_scale":0.02,"condition_dsp":null)", ""), ""},
        {"weight 1e39", with_1e39, "Serialization"},
        {"one weight short",
         with_fitting_weights(
             R"({"version":"0.5.4","architecture":"LSTM","config":{"input_size":1,"hidden_size":2,"num_layers":1},"weights":$W})",
             1),
         "SourceRejected(47)"},
        {"invalid UTF-8", "{\"version\":\"\xC0\"}", "InvalidSourceUtf8"},
        {"slimmable element without model",
         R"({"version":"0.5.4","architecture":"SlimmableContainer","config":{"submodels":[{"max_value":1.0}]},"weights":[]})",
         "SourceRejected(45)"},
    };
    for (const Case& c : cases) {
        const auto result = sanitize(c.source);
        // The row is recognised by its name, so renaming it there means renaming it here. A null
        // condition model must be accepted and stay in the output.
        if (std::string_view(c.name) == "condition model null") {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << describe(result);
            EXPECT_NE(result->find(R"("condition_dsp":null)"), std::string::npos);
            continue;
        }
        EXPECT_EQ(describe(result), c.expected) << c.name;
    }

    // Numbers other than weights keep their text; escapes are not kept.
    const auto texts = sanitize(wavenet("", R"(,"head_scale":0.50)", "", R"(\u00e9\/x)"));
    ASSERT_TRUE(texts.has_value()) << describe(texts);
    EXPECT_NE(texts->find(R"("head_scale":0.50)"), std::string::npos);
    EXPECT_NE(texts->find(R"("sample_rate":48000,)"), std::string::npos);
    EXPECT_NE(texts->find("\"version\":\"\xC3\xA9/x\""), std::string::npos);
    const auto exponent = sanitize(wavenet("", R"(,"head_scale":1E+2)", ""));
    ASSERT_TRUE(exponent.has_value()) << describe(exponent);
    // The capital E and the plus sign survive, which a number parsed and written anew would be
    // unlikely to keep.
    EXPECT_NE(exponent->find(R"("head_scale":1E+2)"), std::string::npos);

    // Metadata removal changes neither capabilities nor weights.
    const auto from_plain = orvel_nam::prepare_native_rate_model_snapshot(bytes_of(plain), 48000.0);
    const auto from_out = orvel_nam::prepare_native_rate_model_snapshot(bytes_of(*plain_out), 48000.0);
    ASSERT_TRUE(from_plain && from_out);
    EXPECT_EQ(from_plain->capabilities, from_out->capabilities);
}

TEST(Sanitization, PreservationChecks) {
    using orvel_nam::ModelWeightProjection;
    using orvel_nam::TypedModelFacts;
    const auto not_preserved = NamMetadataSanitizationError::of(Kind::NotPreserved);

    const TypedModelFacts facts{
        {"0.5.4", 48000.0, false, orvel_nam::SelectableReceptiveField{{{15, 0.5f}, {31, 1.0f}}, 1}},
        48000.0,
        orvel_nam::NamArchitectureKind::Slimmable};
    EXPECT_TRUE(orvel_nam::ensure_typed_facts_preserved(facts, facts).has_value());
    TypedModelFacts field = facts;
    // This copy and the next each differ from facts in one value, a field of 16 for 15 and a
    // default index of 0 for 1, so a comparison that skips either one is caught.
    std::get<orvel_nam::SelectableReceptiveField>(field.capabilities.receptive).widths[0].receptive_field = 16;
    TypedModelFacts index = facts;
    std::get<orvel_nam::SelectableReceptiveField>(index.capabilities.receptive).default_width_index = 0;
    TypedModelFacts nan_rate = facts;
    nan_rate.capabilities.sample_rate_hz = std::nan("");
    nan_rate.native_rate_hz = std::nan("");
    for (const TypedModelFacts* other : {&field, &index}) {
        EXPECT_EQ(orvel_nam::ensure_typed_facts_preserved(facts, *other).error(), not_preserved);
    }
    // NaN is unequal to itself, so facts with a NaN rate count as not preserved even against the
    // same object.
    EXPECT_EQ(orvel_nam::ensure_typed_facts_preserved(nan_rate, nan_rate).error(), not_preserved);

    // Weights are held as bit patterns. 0x80000000 is -0.0, which equals 0.0 as a float, so only a
    // comparison of bits sees the change of sign. The nested entries stand for child models, whose
    // number must match as well.
    const ModelWeightProjection zero{{0x00000000u}, {ModelWeightProjection{{1u, 2u}, {}}}};
    const ModelWeightProjection negative_zero{{0x80000000u}, {ModelWeightProjection{{1u, 2u}, {}}}};
    const ModelWeightProjection more_children{{0x00000000u},
                                              {ModelWeightProjection{{1u, 2u}, {}}, ModelWeightProjection{}}};
    EXPECT_TRUE(orvel_nam::ensure_weights_preserved(zero, zero).has_value());
    EXPECT_EQ(orvel_nam::ensure_weights_preserved(zero, negative_zero).error(), not_preserved);
    EXPECT_EQ(orvel_nam::ensure_weights_preserved(zero, more_children).error(), not_preserved);

    const auto tree = platform::parse_json(R"({"a":[1.0,true,"x"]})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(orvel_nam::ensure_canonical_value_preserved(*tree, R"({"a":[1.0,true,"x"]})").has_value());
    // 1 and 1.0 are the same number but different texts, and the text is what must be preserved.
    // The next input lacks its closing brace and does not parse, so it gives Serialization
    // instead.
    EXPECT_EQ(orvel_nam::ensure_canonical_value_preserved(*tree, R"({"a":[1,true,"x"]})").error(), not_preserved);
    EXPECT_EQ(orvel_nam::ensure_canonical_value_preserved(*tree, R"({"a":[1.0,true,"x"])").error(),
              NamMetadataSanitizationError::of(Kind::Serialization));
}

TEST(Sanitization, EnvelopeValidation) {
    struct Case {
        const char* json;
        std::uint8_t code;
    };
    // Here 255 accepts and 1 refuses. A WaveNet needs a config but an LSTM does not, and a
    // condition model or submodel is checked as an envelope in its own right, so an unknown member
    // inside it refuses the whole. An architecture of 7 passes alone but not beside an unknown
    // member: this check looks at the envelope's shape and leaves that value's type alone.
    const std::vector<Case> cases = {
        {R"({"architecture":"LSTM","config":{}})", 255},
        {R"({"architecture":"WaveNet"})", 1},
        {R"({"architecture":"WaveNet","config":{"condition_dsp":{"x":1}}})", 1},
        {R"({"architecture":"WaveNet","config":{"condition_dsp":null}})", 255},
        {R"({"architecture":"SlimmableContainer","config":{"submodels":[{"model":{"architecture":"LSTM"}}]}})", 255},
        {R"({"architecture":"SlimmableContainer","config":{"submodels":[{"model":{"extra":1}}]}})", 1},
        {R"({"architecture":"SlimmableContainer","config":{"submodels":{}}})", 1},
        {R"({"architecture":7,"odd":1})", 1},
        {R"({"architecture":7})", 255},
        {R"([])", 1},
    };
    for (const Case& c : cases) {
        const auto tree = platform::parse_json(c.json);
        ASSERT_TRUE(tree.has_value()) << c.json;
        EXPECT_EQ(orvel_nam::validate_model_envelopes(*tree), c.code) << c.json;
    }
}

}  // namespace
