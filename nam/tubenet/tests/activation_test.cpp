/*
 * Checks how activation specifications become activations, and how the activations compute. The
 * first test covers accepted names, slopes and the exact text of refusals. The second pins single
 * values at the edges, then runs a long block through several activations and requires the
 * in-place, copying and one-sample forms to agree bit for bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "nam/tubenet/activation.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using tubenet::Activation;
using tubenet::ActivationSpec;
using tubenet::ErrorKind;

// Dereferences the parse result unchecked, so the argument must be valid JSON.
ActivationSpec unrecognized(const char* json) { return ActivationSpec::unrecognized(*platform::parse_json(json)); }

TEST(Activation, FromSpec) {
    const auto leaky = Activation::from_spec(ActivationSpec::named("LeakyReLU"));
    ASSERT_TRUE(leaky.has_value());
    EXPECT_EQ(leaky->kind, Activation::Kind::LeakyReLU);
    // Compares the default slope by its bits, so even a change in the last place fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(leaky->slope), 0x3C23D70Au);
    EXPECT_EQ(Activation::from_spec(ActivationSpec::named("LeakyReLU", 0.2f))->slope, 0.2f);
    // A slope given to an activation that has no use for one is dropped, and the result equals a
    // plain Tanh with slope 0.
    EXPECT_EQ(*Activation::from_spec(ActivationSpec::named("Tanh", 0.5f)), (Activation{Activation::Kind::Tanh, 0.0f}));
    EXPECT_EQ(Activation::from_spec(ActivationSpec::named("ReLU"))->kind, Activation::Kind::ReLU);
    EXPECT_EQ(Activation::from_spec(ActivationSpec::named("Sigmoid"))->kind, Activation::Kind::Sigmoid);

    // Names are matched by case, so leakyrelu is refused. Unrecognized JSON is echoed in the
    // message with object keys in sorted order and numbers as written, such as 1.50.
    const struct {
        ActivationSpec spec;
        ErrorKind kind;
        const char* text;
    } refused[] = {
        {ActivationSpec::named("leakyrelu"), ErrorKind::UnsupportedActivation,
         "unsupported activation function: \"leakyrelu\""},
        {ActivationSpec::named(""), ErrorKind::UnsupportedActivation, "unsupported activation function: \"\""},
        {unrecognized("null"), ErrorKind::UnsupportedFeature, "unsupported model feature: activation: null"},
        {unrecognized(R"({"type":"LeakyReLU","negative_slope":"x"})"), ErrorKind::UnsupportedFeature,
         R"(unsupported model feature: activation: {"negative_slope":"x","type":"LeakyReLU"})"},
        {unrecognized("[\"Tanh\", 1.50]"), ErrorKind::UnsupportedFeature,
         R"(unsupported model feature: activation: ["Tanh",1.50])"},
    };
    for (const auto& r : refused) {
        const auto result = Activation::from_spec(r.spec);
        // Must stop the test on failure, because the lines after it read the error, which exists
        // only when there is no value.
        ASSERT_FALSE(result.has_value()) << r.text;
        EXPECT_EQ(result.error().kind, r.kind);
        EXPECT_EQ(to_string(result.error()), r.text);
    }
}

TEST(Activation, ValuesAndBlocks) {
    const Activation relu{Activation::Kind::ReLU, 0.0f};
    const Activation leaky{Activation::Kind::LeakyReLU, 0.2f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(relu.apply(-0.5f), 0.0f);
    EXPECT_EQ(relu.apply(0.5f), 0.5f);
    // Negative zero compares equal to zero as a float, so only the bits show that ReLU returns
    // positive zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(relu.apply(-0.0f)), 0u);
    // ReLU turns NaN into zero, whereas LeakyReLU below passes it on.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(relu.apply(nan)), 0u);
    EXPECT_EQ(leaky.apply(-0.5f), -0.1f);
    EXPECT_TRUE(std::isnan(leaky.apply(nan)));
    EXPECT_EQ(leaky.apply(3.0f), 3.0f);

    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    // The length is not a multiple of 4, 8 or 16, so a loop working in such groups also has a
    // remainder to handle: in groups of 8, 128 full ones and 7 left over.
    std::vector<float> x(1031);
    for (auto& v : x) v = normal(rng);
    // Plants the values random draws would hardly give: NaN, negative zero, infinity and a
    // subnormal.
    x[3] = nan;
    x[4] = -0.0f;
    x[5] = std::numeric_limits<float>::infinity();
    x[6] = 1e-40f;
    for (const auto& a : {Activation{Activation::Kind::Tanh, 0.0f}, Activation{Activation::Kind::Sigmoid, 0.0f}, relu,
                          leaky, Activation{Activation::Kind::LeakyReLU, 1.0f}}) {
        std::vector<float> block = x;
        std::vector<float> copied(x.size());
        {
            // The vectors are created before this scope and the assertions run after it, so only
            // the two block calls happen under the guard.
            platform::testing::AllocationGuard guard;
            a.apply(block.data(), block.size());
            a.apply(x.data(), copied.data(), x.size());
        }
        // Bits are compared because NaN never equals itself, and a float comparison would also
        // miss a differing sign of zero. x has to stay unchanged, as it supplies the reference
        // here and the input for the next activation.
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(block[i]), std::bit_cast<std::uint32_t>(a.apply(x[i])))
                << static_cast<int>(a.kind) << " at " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(copied[i]), std::bit_cast<std::uint32_t>(block[i]))
                << static_cast<int>(a.kind) << " at " << i;
        }
    }
}

}  // namespace
