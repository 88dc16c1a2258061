/*
 * Checks how a .nam JSON text becomes a normalized WaveNet config, and the exact wording of its
 * failures. Helpers build the JSON from maps of members: a base layer is overlaid with a case's
 * changes, wrapped in a config, then in a model envelope, and given to NamModel::from_json_str.
 * The result comes back as either a config or a failure text, so a case can check either side. The
 * tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <variant>

#include "nam/tubenet/model.hpp"
#include "nam/tubenet/wavenet_config.hpp"
#include "platform/json/json_reader.hpp"

namespace {

using tubenet::ActivationSpec;
using tubenet::GatingMode;
using tubenet::NamModel;
using Members = std::map<std::string, std::string>;  // key -> JSON text; an empty text removes the key

// Values are pasted in as raw JSON, so a string value must bring its own quotes. Keys are not
// escaped.
std::string object_text(const Members& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (value.empty()) continue;
        // Tests the output's length, not the position in the map, because a removed key may come
        // first: {a: "", b: "1"} must give {"b":1} with no leading comma.
        if (out.size() > 1) out += ',';
        out += '"' + key + "\":" + value;
    }
    return out + "}";
}

// Overwrites or adds keys in its own copy of base, so the shared constants stay as they are. A key
// changed to an empty text stays in the map and is dropped later by object_text.
Members with(Members base, const Members& changes) {
    for (const auto& [key, value] : changes) base[key] = value;
    return base;
}

// A valid layer array of four layers, one for each dilation. Failure texts that mention 4 layers
// take the number from here, so changing the dilations changes those texts too.
const Members k_layer = {{"input_size", "1"},        {"condition_size", "1"}, {"channels", "4"},
                         {"dilations", "[1,2,4,8]"}, {"kernel_size", "3"},    {"activation", "\"Tanh\""},
                         {"head_size", "2"}};

// The extra members are laid over the two defaults, so a case can replace head_scale or remove it
// with an empty text.
std::string config_text(const std::string& layers, const Members& extra = {}) {
    return object_text(with({{"layers", layers}, {"head_scale", "0.5"}}, extra));
}

// The two weights are far fewer than these layers would need, yet the successful cases read them:
// parsing does not compare the weight count with the config.
std::string document(const std::string& config) {
    return R"({"version":"0.5","architecture":"WaveNet","weights":[1,2],"config":)" + config + "}";
}

// The normalized first layer array, or the failure text.
std::variant<tubenet::LayerArrayConfig, std::string> layer_of(const Members& changes) {
    // Reads through the public entry point, so a case passes the JSON reader, the envelope and the
    // normalization just as a whole model does.
    const auto model = NamModel::from_json_str(document(config_text("[" + object_text(with(k_layer, changes)) + "]")));
    if (!model) return to_string(model.error());
    // Throws if the config is of another architecture or has no layers, which fails the calling
    // test.
    return std::get<tubenet::WaveNetConfig>(model->config).layers.at(0);
}

// Put before each expected text below, so the tables hold only the part that differs.
const std::string k_prefix = "failed to parse .nam JSON: ";

// Cases with several faults at once fix the order of the checks, since only the first fault is
// reported. Empty dilations win over channels 0 and a missing kernel size; channels win over
// bottleneck; the groups go input, input mixin, layer1x1, head1x1, then FiLM. Other cases show
// that mode names are case sensitive, that an unknown name is quoted back with its escapes, and
// that a FiLM's groups are checked even when it is inactive.
TEST(WaveNetConfig, NormalizationFailureTexts) {
    const struct {
        Members changes;
        std::string text;
    } cases[] = {
        {{{"kernel_size", "0"}}, "layer-array kernel_sizes entries must be >= 1"},
        {{{"dilations", "[]"}, {"channels", "0"}, {"kernel_size", ""}}, "layer-array has no dilations"},
        {{{"kernel_sizes", "[3,3,3,3]"}}, "layer-array specifies both kernel_size and kernel_sizes"},
        {{{"kernel_size", ""}}, "layer-array specifies neither kernel_size nor kernel_sizes"},
        {{{"kernel_size", ""}, {"kernel_sizes", "[3,3]"}, {"dilations", "[1,2,4]"}},
         "kernel_sizes length 2 != number of layers 3"},
        {{{"activation", "[\"Tanh\"]"}}, "activation list length 1 != number of layers 4"},
        {{{"gating_mode", "[\"none\",\"gated\"]"}, {"dilations", "[1,2,4]"}},
         "gating_mode list length 2 != number of layers 3"},
        {{{"gating_mode", "1"}}, "gating_mode entry is not a string"},
        {{{"gating_mode", "[\"none\",\"none\",\"none\",2]"}}, "gating_mode entry is not a string"},
        {{{"gating_mode", "\"Gated\""}}, "unknown gating_mode: \"Gated\""},
        {{{"gating_mode", R"("a\"b\\")"}}, R"(unknown gating_mode: "a\"b\\")"},
        {{{"secondary_activation", "[null]"}}, "secondary_activation list length 1 != number of layers 4"},
        {{{"head", "\"x\""}}, "layer head missing out_channels"},
        {{{"head", R"({"out_channels":1,"kernel_size":-1})"}}, "layer head missing kernel_size"},
        {{{"head", R"({"out_channels":1.5,"kernel_size":1})"}}, "layer head missing out_channels"},
        {{{"head", R"({"out_channels":1,"kernel_size":0})"}}, "layer-array head_kernel_size must be >= 1"},
        {{{"head_size", ""}}, "layer-array missing head_size (and no head object)"},
        {{{"head_size", "0"}}, "layer-array head_size must be >= 1"},
        {{{"channels", "0"}, {"bottleneck", "0"}}, "layer-array channels must be >= 1"},
        {{{"channels", "0"}}, "layer-array channels must be >= 1"},
        {{{"dilations", "[1,0]"}}, "layer-array dilations entries must be >= 1"},
        {{{"bottleneck", "0"}}, "layer-array bottleneck must be >= 1"},
        {{{"groups_input", "0"}, {"groups_input_mixin", "0"}}, "layer-array groups_input must be >= 1"},
        {{{"groups_input_mixin", "0"}, {"layer1x1", R"({"groups":0})"}}, "layer-array groups_input_mixin must be >= 1"},
        {{{"layer1x1", R"({"groups":0})"}, {"head1x1", R"({"groups":0})"}}, "layer-array layer1x1.groups must be >= 1"},
        {{{"head1x1", R"({"groups":0})"}, {"conv_pre_film", R"({"groups":0})"}},
         "layer-array head1x1.groups must be >= 1"},
        {{{"conv_pre_film", R"({"active":false,"groups":0})"}}, "layer-array film.groups must be >= 1"},
        {{{"head1x1_post_film", R"({"groups":0})"}}, "layer-array film.groups must be >= 1"},
    };
    for (const auto& c : cases) {
        const auto result = layer_of(c.changes);
        // Must be an ASSERT: if the config was accepted, the std::get below would throw instead of
        // naming the case.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
        EXPECT_EQ(std::get<std::string>(result), k_prefix + c.text);
    }
}

// Reads valid layers and checks the defaults, the spreading of single values over the layers, and
// which key wins when two describe the same thing. Where a read fails, std::get throws and the
// test fails there.
TEST(WaveNetConfig, NormalizedValues) {
    const auto plain = std::get<tubenet::LayerArrayConfig>(layer_of({}));
    // The single kernel_size 3 is repeated for each of the four dilations. The modes and
    // activations below are spread the same way.
    EXPECT_EQ(plain.kernel_sizes, (std::vector<std::uint64_t>{3, 3, 3, 3}));
    // With no bottleneck given, the channel count 4 is taken.
    EXPECT_EQ(plain.bottleneck, 4u);
    EXPECT_EQ(plain.gating_modes, std::vector<GatingMode>(4, GatingMode::None));
    EXPECT_EQ(plain.secondary_activations, std::vector<ActivationSpec>(4, ActivationSpec::named("Sigmoid")));
    EXPECT_EQ(plain.activations, std::vector<ActivationSpec>(4, ActivationSpec::named("Tanh")));
    EXPECT_EQ(plain.head_kernel_size, 1u);
    EXPECT_FALSE(plain.head_bias);
    EXPECT_TRUE(plain.layer1x1.active);
    EXPECT_FALSE(plain.head1x1.active);
    for (const auto& film : plain.films) EXPECT_EQ(film, (tubenet::FilmConfig{1, false, false}));

    EXPECT_EQ(std::get<tubenet::LayerArrayConfig>(layer_of({{"gated", "true"}})).gating_modes,
              std::vector<GatingMode>(4, GatingMode::Gated));
    // gating_mode wins over the gated flag when both are present.
    EXPECT_EQ(
        std::get<tubenet::LayerArrayConfig>(layer_of({{"gated", "true"}, {"gating_mode", "\"none\""}})).gating_modes,
        std::vector<GatingMode>(4, GatingMode::None));
    EXPECT_EQ(
        std::get<tubenet::LayerArrayConfig>(layer_of({{"gating_mode", R"(["blended","gated","none","blended"])"}}))
            .gating_modes,
        (std::vector<GatingMode>{GatingMode::Blended, GatingMode::Gated, GatingMode::None, GatingMode::Blended}));

    // A null inside the list stands for the default of that layer alone, so [null,"Tanh"] gives
    // Sigmoid and then Tanh.
    const auto secondary = std::get<tubenet::LayerArrayConfig>(
        layer_of({{"dilations", "[1,2]"}, {"secondary_activation", R"([null,"Tanh"])"}}));
    EXPECT_EQ(secondary.secondary_activations,
              (std::vector<ActivationSpec>{ActivationSpec::named("Sigmoid"), ActivationSpec::named("Tanh")}));

    const auto leaky =
        std::get<tubenet::LayerArrayConfig>(layer_of({{"activation", R"({"type":"LeakyReLU","negative_slope":0.2})"}}));
    ASSERT_EQ(leaky.activations[3].form, ActivationSpec::Form::Named);
    EXPECT_EQ(leaky.activations[3].name, "LeakyReLU");
    // Compared as bits, because 0.2 has no exact float: the value must be the float nearest to
    // 0.2, not one a step away.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*leaky.activations[3].negative_slope), 0x3E4CCCCDu);

    // A slope that is not a number does not fail the read. The whole activation object is kept as
    // JSON and marked unrecognized.
    const auto odd_slope =
        std::get<tubenet::LayerArrayConfig>(layer_of({{"activation", R"({"type":"LeakyReLU","negative_slope":"x"})"}}));
    ASSERT_EQ(odd_slope.activations[0].form, ActivationSpec::Form::Unrecognized);
    EXPECT_EQ(odd_slope.activations[0].value, *platform::parse_json(R"({"type":"LeakyReLU","negative_slope":"x"})"));

    const auto null_activation = std::get<tubenet::LayerArrayConfig>(layer_of({{"activation", "null"}}));
    EXPECT_EQ(null_activation.activations[0], ActivationSpec::unrecognized(platform::JsonValue::null()));
    // The name is kept as spelled, so lower-case tanh is still a named activation here and is not
    // folded to Tanh.
    EXPECT_EQ(std::get<tubenet::LayerArrayConfig>(layer_of({{"activation", "\"tanh\""}})).activations[0],
              ActivationSpec::named("tanh"));

    // The head object overrides both head_size 7 and head_bias false. Its own bias is absent and
    // counts as true, whereas a layer without a head object has no bias by default.
    const auto head_object = std::get<tubenet::LayerArrayConfig>(
        layer_of({{"head", R"({"out_channels":3,"kernel_size":2})"}, {"head_size", "7"}, {"head_bias", "false"}}));
    EXPECT_EQ(head_object.head_size, 3u);
    EXPECT_EQ(head_object.head_kernel_size, 2u);
    EXPECT_TRUE(head_object.head_bias);
    EXPECT_FALSE(
        std::get<tubenet::LayerArrayConfig>(layer_of({{"head", R"({"out_channels":3,"kernel_size":2,"bias":false})"}}))
            .head_bias);
    EXPECT_TRUE(std::get<tubenet::LayerArrayConfig>(layer_of({{"head_bias", "true"}})).head_bias);

    // A bare boolean means different things by key. For layer1x1 and head1x1 it is ignored and the
    // default stays, so layer1x1 false remains active; for a FiLM, true switches on both the FiLM
    // and its shift. Members of the wrong type, such as "yes" or 1, fall back to true within a
    // FiLM object. The FilmConfig values are groups, active and shift.
    const struct {
        const char* key;
        const char* value;
        bool layer1x1_active, head1x1_active;
        tubenet::FilmConfig film0;
    } records[] = {
        {"layer1x1", "false", true, false, {1, false, false}},
        {"layer1x1", R"({"active":false,"groups":2})", false, false, {1, false, false}},
        {"head1x1", "true", true, false, {1, false, false}},
        {"head1x1", R"({"active":true})", true, true, {1, false, false}},
        {"conv_pre_film", "true", true, false, {1, true, true}},
        {"conv_pre_film", R"({"shift":false})", true, false, {1, true, false}},
        {"conv_pre_film", R"({"active":"yes","shift":1,"groups":2})", true, false, {2, true, true}},
        {"conv_pre_film", "false", true, false, {1, false, false}},
    };
    for (const auto& r : records) {
        const auto layer = std::get<tubenet::LayerArrayConfig>(layer_of({{r.key, r.value}}));
        EXPECT_EQ(layer.layer1x1.active, r.layer1x1_active) << r.key << r.value;
        EXPECT_EQ(layer.head1x1.active, r.head1x1_active) << r.key << r.value;
        EXPECT_EQ(layer.films[0], r.film0) << r.key << r.value;
    }
    const auto head1x1 =
        std::get<tubenet::LayerArrayConfig>(layer_of({{"head1x1", R"({"active":true,"out_channels":3})"}}));
    EXPECT_EQ(head1x1.head1x1.out_channels, 3u);
    // Slot 6 belongs to layer1x1_post_film and slot 0 to conv_pre_film, so this also pins the
    // order of the slots.
    EXPECT_EQ(std::get<tubenet::LayerArrayConfig>(layer_of({{"layer1x1_post_film", "true"}})).films[6],
              (tubenet::FilmConfig{1, true, true}));
}

TEST(WaveNetConfig, TopLevelAndPostStackHead) {
    const std::string layers = "[" + object_text(k_layer) + "]";
    // Like layer_of, but takes the whole config text and returns the whole config, so malformed
    // top levels can be tried as well.
    const auto read = [&](const std::string& config) -> std::variant<tubenet::WaveNetConfig, std::string> {
        const auto model = NamModel::from_json_str(document(config));
        if (!model) return to_string(model.error());
        return std::get<tubenet::WaveNetConfig>(model->config);
    };
    const auto plain = std::get<tubenet::WaveNetConfig>(read(config_text(layers, {{"in_channels", "null"}})));
    EXPECT_EQ(plain.in_channels, 1u);
    EXPECT_EQ(plain.head_scale, 0.5f);
    EXPECT_FALSE(plain.head.has_value());
    EXPECT_EQ(plain.condition_dsp, nullptr);

    const auto headed = std::get<tubenet::WaveNetConfig>(
        read(config_text(layers, {{"head", R"({"channels":4,"out_channels":1,"kernel_sizes":[1,3]})"}})));
    ASSERT_TRUE(headed.head.has_value());
    EXPECT_EQ(headed.head->kernel_sizes, (std::vector<std::uint64_t>{1, 3}));
    // A post-stack head without an activation reads successfully and holds a JSON null as
    // unrecognized.
    EXPECT_EQ(headed.head->activation, ActivationSpec::unrecognized(platform::JsonValue::null()));

    // Besides missing members, these cases cover configs written as arrays, whose elements are
    // matched by position. The top level needs at least three elements and takes at most five; a
    // layer array needs eight and takes at most 26. Too short an array names the full count, and
    // too long a one reports its own length. The last two cases show that a fault inside a
    // condition model surfaces with the same single prefix.
    const struct {
        std::string config;
        std::string text;
    } failures[] = {
        {config_text(layers, {{"head_scale", ""}}), "missing field `head_scale`"},
        {config_text(layers, {{"head", "\"x\""}}), "post-stack head missing channels"},
        {config_text(layers, {{"head", R"({"channels":4,"kernel_sizes":[1]})"}}),
         "post-stack head missing out_channels"},
        {config_text(layers, {{"head", R"({"channels":4,"out_channels":1,"kernel_sizes":3})"}}),
         "post-stack head missing kernel_sizes"},
        {config_text(layers, {{"head", R"({"channels":4,"out_channels":1,"kernel_sizes":[3,"a"]})"}}),
         "kernel_sizes entry not an int"},
        {"[" + layers + ",null]", "invalid length 2, expected struct RawWaveNetConfig with 5 elements"},
        {"[" + layers + ",null,1,1,null,7]", "invalid length 6, expected fewer elements in array"},
        {"[[[1,1,4,null,[1],3,null,\"Tanh\"]],null,1]", "layer-array missing head_size (and no head object)"},
        {"[[[1,1,4,null,[1],3,null]],null,1]",
         "invalid length 7, expected struct RawLayerArrayConfig with 26 elements"},
        {"[[[1,1,4,null,[1],3,null,\"Tanh\",null,null,null,null,null,null,2,null,null,null,null,null,null,null,null,"
         "null,null,null,7]],null,1]",
         "invalid length 27, expected fewer elements in array"},
        {"{\"layers\":[],\"head_scale\":1,\"condition_dsp\":{\"version\":\"1\",\"architecture\":\"LSTM\",\"config\":[1,"
         "1,1]}}",
         "missing field `weights`"},
        {"{\"layers\":[],\"head_scale\":1,\"condition_dsp\":[\"1\",\"lstm\",{},[]]}",
         "unsupported model architecture: \"lstm\""},
    };
    for (const auto& f : failures) {
        const auto result = read(f.config);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << f.text;
        EXPECT_EQ(std::get<std::string>(result), k_prefix + f.text);
    }

    // A bare number is neither the object form nor the array form, and the text names the
    // structure expected at that level.
    const auto number = read("5");
    ASSERT_TRUE(std::holds_alternative<std::string>(number));
    EXPECT_EQ(std::get<std::string>(number), k_prefix + "invalid type: integer `5`, expected struct RawWaveNetConfig");
    const auto layer_number = read(config_text("[5]"));
    EXPECT_EQ(std::get<std::string>(layer_number),
              k_prefix + "invalid type: integer `5`, expected struct RawLayerArrayConfig");

    // The array forms read: three elements, and a layer array of eight.
    const auto short_form = read("[[[1,1,4,null,[1,2],3,null,\"Tanh\",null,null,null,null,null,null,2]],null,0.25]");
    // The streamed std::get runs only when the assertion fails. On success it would throw, as the
    // variant then holds a config.
    ASSERT_TRUE(std::holds_alternative<tubenet::WaveNetConfig>(short_form)) << std::get<std::string>(short_form);
    EXPECT_EQ(std::get<tubenet::WaveNetConfig>(short_form).head_scale, 0.25f);
    const auto eight = read("[[[1,1,4,null,[1,2],3,null,\"Tanh\"]],null,0.25]");
    ASSERT_TRUE(std::holds_alternative<std::string>(eight));  // reads, then needs a head size
    EXPECT_EQ(std::get<std::string>(eight), k_prefix + "layer-array missing head_size (and no head object)");

    // A condition model reads with the envelope rules, normalized in turn.
    const std::string condition = document(config_text(layers));
    // The outer layer list is empty, which is accepted, so the layers checked below can come only
    // from the condition model.
    const auto conditioned = read(config_text("[]", {{"condition_dsp", condition}}));
    ASSERT_TRUE(std::holds_alternative<tubenet::WaveNetConfig>(conditioned));
    const auto& inner = std::get<tubenet::WaveNetConfig>(conditioned).condition_dsp;
    ASSERT_NE(inner, nullptr);
    // Four kernel sizes from the single kernel_size show that the inner config was normalized, not
    // merely parsed.
    EXPECT_EQ(std::get<tubenet::WaveNetConfig>(inner->config).layers.at(0).kernel_sizes.size(), 4u);
}

TEST(WaveNetConfig, NestingOfConditionModelsIsBounded) {
    // Each condition model adds two object levels (envelope and config).
    const auto chain = [](int depth) {
        std::string text = R"({"version":"1","architecture":"LSTM","config":[1,1,1],"weights":[]})";
        for (int i = 0; i < depth; ++i) {
            text =
                R"({"version":"1","architecture":"WaveNet","weights":[],"config":{"layers":[],"head_scale":1,"condition_dsp":)" +
                text + "}}";
        }
        return text;
    };
    EXPECT_TRUE(NamModel::from_json_str(chain(60)).has_value());
    const auto deep = NamModel::from_json_str(chain(70));
    ASSERT_FALSE(deep.has_value());
    // Too deep a nesting must come back as an ordinary JSON error.
    EXPECT_EQ(deep.error().kind, tubenet::ErrorKind::Json);
}

}  // namespace
