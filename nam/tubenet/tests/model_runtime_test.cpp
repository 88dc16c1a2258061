/*
 * Checks how parsed NAM documents become runnable models: weight counts, the text and precedence
 * of build errors, the memory budget, and the behaviour of WaveNet, LSTM and slimmable containers
 * behind the common Model interface. Helpers assemble JSON text, read parses it into a NamModel,
 * and Model::from_nam or from_nam_conditioning builds from that. Parsing and building are separate
 * steps, so a document whose weights do not fit its configuration still parses and fails only in
 * the build. The container test runs as one sequence in which each check relies on the selection
 * and state left by the previous ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nam/tubenet/model_runtime.hpp"
#include "nam/tubenet/wavenet_build.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace tubenet;

// Writes small values that repeat every three entries, except for the final one. In a WaveNet that
// final weight is the output scale, so the default of 1 leaves the signal level alone. For count 4
// the text is [0.01,-0.02,-0.02,1.000000]; a count of 0 gives an empty array.
std::string weights_text(std::size_t count, float last = 1.0f) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        out += i + 1 == count ? std::to_string(last) : (i % 3 == 0 ? "0.01" : "-0.02");
    }
    return out + "]";
}

const std::string k_dilations = "[1,2,4,8,16,32,64,128,256,512]";

// extra is spliced in after the fixed keys and must start with its own comma. It may repeat one of
// those keys, in which case the later value is the one that counts.
std::string array_json(int input, int channels, int head_size, bool head_bias, const std::string& extra = "") {
    return "{\"input_size\":" + std::to_string(input) +
           ",\"condition_size\":1,\"channels\":" + std::to_string(channels) + ",\"dilations\":" + k_dilations +
           ",\"kernel_size\":3,\"activation\":\"Tanh\",\"head_size\":" + std::to_string(head_size) +
           ",\"head_bias\":" + (head_bias ? "true" : "false") + extra + "}";
}

// The widths have to chain: the first array's 16 channels are the second's input size, and its
// head size of 8 is the second's head width, which equals its channels unless a head1x1 changes
// it.
std::string standard_layers(const std::string& first_extra = "", const std::string& second_extra = "") {
    return "[" + array_json(1, 16, 8, false, first_extra) + "," + array_json(16, 8, 1, true, second_extra) + "]";
}

std::string wavenet_doc(const std::string& layers, std::size_t weights, const std::string& config_extra = "",
                        float last = 1.0f) {
    return "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":" + layers + ",\"head_scale\":0.5" +
           config_extra + "},\"weights\":" + weights_text(weights, last) + "}";
}

NamModel read(const std::string& text) {
    auto model = NamModel::from_json_str(text);
    EXPECT_TRUE(model.has_value()) << (model ? "" : to_string(model.error()));
    return std::move(*model);
}

// Returns the build error's text, or a marker when the model builds, so that refusals can be
// compared as plain strings. A parse failure is reported by read and is not part of this text.
std::string build_error(const std::string& text, bool conditioning = false) {
    const auto model = conditioning ? Model::from_nam_conditioning(read(text)) : Model::from_nam(read(text));
    return model ? "<built>" : to_string(model.error());
}

TEST(WaveNetBuild, CountsAndTexts) {
    const NamModel standard = read(wavenet_doc(standard_layers(), 13802));
    const auto& config = std::get<WaveNetConfig>(standard.config);
    // Traced for the first array: 16 weights bring 1 channel to 16, each of ten layers has 784 for
    // the convolution, 16 for the condition and 272 for the 1x1, and the head has 16 x 8 = 128, so
    // 16 + 10720 + 128 = 10864.
    EXPECT_EQ(array_weight_count(config.layers[0]).value(), 10864u);
    EXPECT_EQ(array_weight_count(config.layers[1]).value(), 2937u);
    // The two arrays sum to 13801; the one weight on top is the output scale at the end of the
    // list.
    EXPECT_EQ(expected_weight_count(config).value(), 13802u);
    const auto model = Model::from_nam(standard);
    ASSERT_TRUE(model.has_value());
    // Each array looks back (3 - 1) x 1023 = 2046 frames, as its dilations add up to 1023; two
    // arrays and the current frame give 4093.
    EXPECT_EQ(model->receptive_field(), 4093u);
    EXPECT_EQ(model->num_output_channels(), 1u);

    for (const std::size_t n : {13801u, 13803u}) {
        EXPECT_EQ(build_error(wavenet_doc(standard_layers(), n)),
                  "weight count mismatch: config implies 13802 weights, file has " + std::to_string(n));
    }
    // Gating doubles the outputs of the convolution and of the condition input but not of the 1x1:
    // 1568 + 32 + 272 = 1872 per layer. A single weight is enough here, because the count is
    // computed from the configuration alone.
    const NamModel gated = read(wavenet_doc(standard_layers(",\"gated\":true"), 1));
    EXPECT_EQ(array_weight_count(std::get<WaveNetConfig>(gated.config).layers[0]).value(), 16u + 10u * 1872u + 128u);
    // The extra block adds 64 weights to each of the ten layers, 640 in all.
    const NamModel film = read(wavenet_doc(standard_layers(",\"conv_post_film\":{\"shift\":true}"), 1));
    EXPECT_EQ(array_weight_count(std::get<WaveNetConfig>(film.config).layers[0]).value(), 10864u + 10u * 64u);

    const std::string feature = "unsupported model feature: ";
    // The weight counts in these rows pin the order of the checks. Rows with 1 or 5 weights must
    // be refused for their structure before the count is compared, while the rows with two
    // post-stack outputs show the count being compared before out_channels. A post-stack of one
    // kernel-1 convolution from 1 channel to 2 adds 2 weights and 2 biases, hence 13806; to 1
    // channel it adds 2, hence 13804. In the head carry row each layer gains 8 x 4 + 4 = 36
    // weights and the array head shrinks from 9 to 5.
    const struct {
        const char* name;
        std::string text;
        std::string error;
        bool conditioning = false;
    } cases[] = {
        {"in_channels", wavenet_doc("[]", 1, ",\"in_channels\":2"), feature + "in_channels != 1"},
        {"no arrays", wavenet_doc("[]", 1), feature + "WaveNet with no layer-arrays"},
        {"mixed gating",
         wavenet_doc(standard_layers(",\"gating_mode\":[\"none\",\"gated\",\"none\",\"none\",\"none\",\"none\","
                                     "\"none\",\"none\",\"none\",\"none\"]"),
                     1),
         feature + "mixed gating modes"},
        {"mono output", wavenet_doc("[" + array_json(1, 4, 2, false) + "]", 1),
         feature + "top-level WaveNet must be mono-output, but produces 2 channels (a multi-channel WaveNet is only "
                   "valid as a nested condition_dsp)"},
        {"grouped", wavenet_doc(standard_layers(",\"groups_input\":3"), 1),
         feature + "grouped conv: out (16) and in (16) must both be divisible by groups (3)"},
        {"post-stack without convs, before the count",
         wavenet_doc(standard_layers(), 5, ",\"head\":{\"channels\":2,\"out_channels\":1,\"kernel_sizes\":[]}"),
         feature + "post-stack head with no convs"},
        {"post-stack kernel 0, before the count",
         wavenet_doc(standard_layers(), 5, ",\"head\":{\"channels\":2,\"out_channels\":1,\"kernel_sizes\":[1,0]}"),
         feature + "post-stack head kernel_sizes entries must be >= 1"},
        {"post-stack two outputs: the count first",
         wavenet_doc(standard_layers(), 13802, ",\"head\":{\"channels\":2,\"out_channels\":2,\"kernel_sizes\":[1]}"),
         "weight count mismatch: config implies 13806 weights, file has 13802"},
        {"post-stack two outputs after the count",
         wavenet_doc(standard_layers(), 13806, ",\"head\":{\"channels\":2,\"out_channels\":2,\"kernel_sizes\":[1]}"),
         feature + "post-stack head out_channels != 1"},
        {"post-stack activation absent",
         wavenet_doc(standard_layers(), 13804, ",\"head\":{\"channels\":2,\"out_channels\":1,\"kernel_sizes\":[1]}"),
         feature + "activation: null"},
        {"head carry",
         wavenet_doc(standard_layers("", ",\"head1x1\":{\"active\":true,\"out_channels\":4}"), 13802 + 10 * 36 - 4),
         feature + "layer-array head-carry width mismatch: array 0 head_size 8 != array 1 head_in 4"},
        {"condition size without a condition model",
         wavenet_doc("[{\"input_size\":1,\"condition_size\":2,\"channels\":2,\"dilations\":[1],\"kernel_size\":1,"
                     "\"activation\":\"Tanh\",\"head_size\":1}]",
                     1),
         feature + "condition_size of layer-array 0 (2) != 1 without condition_dsp"},
        {"lower-case activation", wavenet_doc(standard_layers(",\"activation\":\"tanh\""), 13802),
         "unsupported activation function: \"tanh\""},
    };
    for (const auto& c : cases) EXPECT_EQ(build_error(c.text, c.conditioning), c.error) << c.name;

    // A two-output WaveNet builds as a condition model; under arrays of
    // condition size 1 it is refused.
    const std::string two_outputs =
        wavenet_doc("[" + array_json(1, 4, 2, false) + "]", 4 + 10 * (48 + 4 + 4 + 16 + 4) + 8 + 1);
    const auto condition = Model::from_nam_conditioning(read(two_outputs));
    ASSERT_TRUE(condition.has_value()) << to_string(condition.error());
    EXPECT_EQ(condition->num_output_channels(), 2u);
    // The same nested document that has just built by itself is refused here, so the error is
    // about how the widths fit together and not about the condition model.
    EXPECT_EQ(build_error(wavenet_doc(standard_layers(), 13802, ",\"condition_dsp\":" + two_outputs)),
              feature + "condition_size of layer-array 0 (1) != condition_dsp output channels (2)");
}

// One layer, C 1, K 2, d 2, LeakyReLU 1, no layer 1x1: y = s (0.25 x[t] + 0.5 x[t-2]).
std::string linear_doc(float last_weight) {
    // A slope of 1 makes LeakyReLU the identity, which keeps the whole model linear. The weights
    // are, in order, the input 1, the kernel 0.5 and 0.25 with the oldest tap first, its bias 0,
    // the condition 0, the head 1 and the output scale.
    return "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,\"condition_"
           "size\":1,"
           "\"channels\":1,\"dilations\":[2],\"kernel_size\":2,\"activation\":{\"type\":\"LeakyReLU\",\"negative_"
           "slope\":1.0},"
           "\"head_size\":1,\"layer1x1\":{\"active\":false}}],\"head_scale\":0.5},\"weights\":[1,0.5,0.25,0,0,1," +
           std::to_string(last_weight) + "]}";
}

TEST(WaveNetBuild, LinearModelAndOutputScale) {
    // The configuration says head_scale 0.5, yet the expected outputs hold only if the last weight
    // alone sets the scale.
    for (const float scale : {1.0f, 2.0f}) {
        auto model = Model::from_nam(read(linear_doc(scale))).value();
        EXPECT_EQ(model.receptive_field(), 3u);
        std::vector<float> x{1, 0, 0, 0};
        model.process_buffer(x);
        // A unit impulse reads the kernel out in time: 0.25 at once, 0.5 two frames later, and
        // zeros between and after.
        EXPECT_EQ(x, (std::vector<float>{0.25f * scale, 0.0f, 0.5f * scale, 0.0f}));
    }
}

// Files of a few hundred bytes whose buffers no weight count bounds.
TEST(WaveNetBuild, BuffersBeyondTheBudgetAreRefused) {
    // The nine weights are exactly what this configuration needs (1 + 3 + 1 + 2 + 1 + 1), so the
    // count is no obstacle; a look-back of 2^40 frames is.
    const std::string huge_dilation =
        "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,\"condition_size\":"
        "1,"
        "\"channels\":1,\"dilations\":[1099511627776],\"kernel_size\":2,\"activation\":\"Tanh\",\"head_size\":1}],"
        "\"head_scale\":1},\"weights\":[1,1,1,1,1,1,1,1,1]}";
    // Zero-wide neighbours cancel the 2^30 head channels out of the weight count: 0 x 2^30 into
    // the head and 2^30 x 0 out of it leave eight weights in total, although a buffer for the head
    // would still be 2^30 wide.
    const std::string wide_head =
        "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,\"condition_size\":"
        "1,"
        "\"channels\":1,\"dilations\":[1],\"kernel_size\":1,\"activation\":\"Tanh\",\"head_size\":1073741824,"
        "\"head1x1\":{\"active\":true,\"out_channels\":0}}],\"head\":{\"channels\":0,\"out_channels\":1,\"kernel_"
        "sizes\":[1,1],"
        "\"activation\":\"Tanh\"},\"head_scale\":1},\"weights\":[1,1,1,1,1,1,1,1]}";
    const std::string many_layers =
        "{\"version\":\"1\",\"architecture\":\"LSTM\",\"config\":[1,0,1000000000000],\"weights\":[1]}";
    const std::string wide_input =
        "{\"version\":\"1\",\"architecture\":\"LSTM\",\"config\":[1099511627776,0,1],\"weights\":[1]}";
    // About 16 MiB each (a ring and a segment of 2^21 frames): 40 of them pass 256 MiB.
    const std::string big_submodel =
        "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,\"condition_size\":"
        "1,"
        "\"channels\":1,\"dilations\":[1048576],\"kernel_size\":3,\"activation\":\"Tanh\",\"head_size\":1}],"
        "\"head_scale\":1},\"weights\":[1,1,1,1,1,1,1,1,1,1]}";
    std::string container =
        "{\"version\":\"1\",\"architecture\":\"SlimmableContainer\",\"weights\":[],\"config\":{\"submodels\":[";
    for (int i = 0; i < 40; ++i)
        container += (i ? "," : "") + std::string("{\"max_value\":") + std::to_string(i + 1) +
                     ",\"model\":" + big_submodel + "}";
    container += "]}}";
    // One submodel builds on its own, so the container below can only be refused for the sum over
    // its members.
    ASSERT_TRUE(Model::from_nam(read(big_submodel)).has_value());
    for (const std::string* text :
         std::initializer_list<const std::string*>{&huge_dilation, &wide_head, &many_layers, &wide_input, &container}) {
        // Parsing allocates, so it has to finish before the counter is read.
        const auto parsed = read(*text);
        // The whole tree's need is totalled from its configurations first: a
        // refused model builds no part (40 submodels that each fit the budget
        // once took 230 MB before the refusal).
        const std::uint64_t before = platform::testing::allocations_on_this_thread();
        const auto model = Model::from_nam(parsed);
        EXPECT_EQ(platform::testing::allocations_on_this_thread(), before) << text->substr(0, 80);
        ASSERT_FALSE(model.has_value()) << text->substr(0, 80);
        EXPECT_EQ(model.error().kind, ErrorKind::DimensionsTooLarge) << to_string(model.error());
    }
}

// With two channels the count is 2 + 2 x (14 + 2 + 6) + 2 + 1 = 49 for any dilation; the dilation
// changes only the receptive field, 1 + 2 + 2 x dilation, which tells the container's submodels
// apart.
std::string small_wavenet(int dilation) {
    return "{\"version\":\"1\",\"architecture\":\"WaveNet\",\"config\":{\"layers\":[{\"input_size\":1,\"condition_"
           "size\":1,"
           "\"channels\":2,\"dilations\":[1," +
           std::to_string(dilation) +
           "],\"kernel_size\":3,\"activation\":\"Tanh\",\"head_size\":1}],"
           "\"head_scale\":1},\"weights\":" +
           weights_text(49) + "}";
}

// Each pair holds a max_value as JSON text and a complete model document. An empty list still
// yields a well-formed container.
std::string slimmable_doc(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out =
        "{\"version\":\"1\",\"architecture\":\"SlimmableContainer\",\"weights\":[],\"config\":{\"submodels\":[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += (i ? "," : "") + std::string("{\"max_value\":") + members[i].first + ",\"model\":" + members[i].second +
               "}";
    }
    return out + "]}}";
}

TEST(Model, SelectionAndFlags) {
    const std::string lstm = "{\"version\":\"1\",\"architecture\":\"LSTM\",\"config\":[1,2,1],\"weights\":" +
                             weights_text(4 * 2 * 3 + 6 * 2 + 3) + "}";
    auto model =
        Model::from_nam(read(slimmable_doc({{"0.25", small_wavenet(2)}, {"0.5", lstm}, {"1.0", small_wavenet(4)}})))
            .value();
    // s refers into model, so the calls on s and on model below act on the same submodels and
    // flags. A new container starts on its last submodel.
    Slimmable& s = *model.slimmable();
    EXPECT_EQ(s.active(), 2u);
    EXPECT_EQ(model.receptive_field(), 1u + 2u + 8u);
    // The first submodel whose max_value is strictly above the size is chosen, so 0.25 already
    // passes submodel 0. When none is above, as for 1.0 or 5.0, the last one is used; NaN ends
    // there too, as every comparison with it is false.
    const struct {
        float size;
        std::size_t index;
    } sizes[] = {{0.1f, 0}, {0.25f, 1}, {0.7f, 2}, {1.0f, 2}, {5.0f, 2}, {std::numeric_limits<float>::quiet_NaN(), 2},
                 {-1.0f, 0}};
    for (const auto& c : sizes) {
        s.set_slim_size(c.size);
        EXPECT_EQ(s.active(), c.index) << c.size;
    }
    // The loop left submodel 0 active, so 2 can only come from limiting the index 7 to the last
    // submodel.
    s.select(7);
    EXPECT_EQ(s.active(), 2u);
    s.select(1);
    // Model queries answer for the active submodel, and an LSTM reports a receptive field of 0.
    EXPECT_EQ(model.receptive_field(), 0u);
    EXPECT_EQ(model.num_output_channels(), 1u);

    // Processing clears only the active flag; reset sets them all again.
    std::vector<float> x(300, 0.1f);
    {
        platform::testing::AllocationGuard guard;
        model.process_buffer(x);
    }
    EXPECT_TRUE(s.fresh(0));
    EXPECT_FALSE(s.fresh(1));
    EXPECT_TRUE(s.fresh(2));
    s.select(0);
    model.process_sample(0.5f);
    EXPECT_FALSE(s.fresh(0));
    // The second output depends on the sample before it, so unlike a flag it can show whether the
    // history was really cleared.
    const float used_output = model.process_sample(0.5f);
    {
        platform::testing::AllocationGuard guard;
        model.reset();
    }
    EXPECT_TRUE(s.fresh(0) && s.fresh(1) && s.fresh(2));
    model.process_sample(0.5f);
    EXPECT_EQ(model.process_sample(0.5f), used_output);  // submodel 0 was reset too

    // Copying a freshly reset container into a used one gives the reset state.
    auto fresh =
        Model::from_nam(read(slimmable_doc({{"0.25", small_wavenet(2)}, {"0.5", lstm}, {"1.0", small_wavenet(4)}})))
            .value();
    auto reference =
        Model::from_nam(read(slimmable_doc({{"0.25", small_wavenet(2)}, {"0.5", lstm}, {"1.0", small_wavenet(4)}})))
            .value();
    {
        platform::testing::AllocationGuard guard;
        // model still has submodel 0 selected and used. The copy must bring over the selection and
        // the fresh flags along with the signal state.
        EXPECT_TRUE(model.copy_state_from(fresh).has_value());
    }
    EXPECT_TRUE(s.fresh(0) && s.fresh(1) && s.fresh(2));
    EXPECT_EQ(s.active(), 2u);
    // reference took no part in the copy and has processed nothing, so equal output means that
    // model really is back at the start.
    std::vector<float> a(100, 0.3f), b(100, 0.3f);
    model.process_buffer(a);
    reference.process_buffer(b);
    EXPECT_EQ(a, b);

    // Refusals: another kind, another count.
    auto lstm_model = Model::from_nam(read(lstm)).value();
    EXPECT_EQ(lstm_model.receptive_field(), 0u);
    EXPECT_FALSE(model.copy_state_from(lstm_model).has_value());
    auto two = Model::from_nam(read(slimmable_doc({{"0.5", small_wavenet(2)}, {"1.0", small_wavenet(4)}}))).value();
    EXPECT_FALSE(model.copy_state_from(two).has_value());
    auto wavenet = Model::from_nam(read(small_wavenet(2))).value();
    EXPECT_FALSE(wavenet.copy_state_from(lstm_model).has_value());

    // The empty list parses, and the refusal comes from the build, where there would be no
    // submodel to make active.
    const auto empty = Model::from_nam(read(slimmable_doc({})));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(to_string(empty.error()), "unsupported model feature: empty SlimmableContainer");
}

}  // namespace
