/*
 * Checks the Lstm runtime: how many weights a configuration implies, which models create()
 * refuses, and that outputs follow from the weights and the running state. Each test builds a
 * NamModel in memory with lstm_model, fills it with repeatable noise from seeded or with
 * hand-picked values, and drives the created object by sample or by buffer. Nearly all comparisons
 * are exact, since two runs that start from equal state must produce equal floats.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nam/tubenet/lstm.hpp"
#include "platform/batch_math_f32.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace tubenet;

NamModel lstm_model(std::uint64_t input, std::uint64_t hidden, std::uint64_t layers, std::vector<float> weights) {
    NamModel m;
    m.version = "1";
    m.architecture = "LSTM";
    m.config = LstmConfig{input, hidden, layers};
    m.weights = std::move(weights);
    return m;
}

// Equal n and seed repeat the same values within one standard library. The engine's sequence is
// fixed by the standard but the distribution's is not, so no expected literal may be derived from
// these numbers.
std::vector<float> seeded(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> v(n);
    for (auto& x : v) x = normal(rng);
    return v;
}

TEST(Lstm, WeightCountsAndRefusals) {
    // For {1, 16, 1} the gates take 64 x 17 = 1088 weights, their biases 64, the initial hidden
    // and cell values 32, and the head 16 + 1, together 1201. With hidden size 0 only the head
    // bias remains, however many layers there are.
    const struct {
        std::uint64_t input, hidden, layers, count;
    } counts[] = {{1, 16, 1, 1201}, {1, 8, 2, 905}, {1, 16, 0, 17}, {1, 0, 5, 1}, {1, 32, 2, 12833}};
    for (const auto& c : counts) {
        EXPECT_EQ(Lstm::expected_weight_count({c.input, c.hidden, c.layers}), c.count);
        EXPECT_TRUE(Lstm::create(lstm_model(c.input, c.hidden, c.layers, seeded(c.count, 1))).has_value()) << c.count;
    }
    for (const std::size_t wrong : {1200u, 1202u}) {
        const auto r = Lstm::create(lstm_model(1, 16, 1, seeded(wrong, 1)));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), Error::weight_count_mismatch(1201, wrong));
    }
    // The two rows with hidden size 0 imply exactly one weight, and one is supplied, so a count
    // check alone would accept them; the refusal has to come from the dimensions.
    const struct {
        std::uint64_t input, hidden, layers;
    } too_large[] = {
        {1, std::uint64_t{1} << 62, 1},  // 4H overflows
        {1, 0, 1'000'000'000'000ull},    // 10^12 layers without weights
        {std::uint64_t{1} << 40, 0, 1},  // an input of 2^40 values without weights
    };
    for (const auto& c : too_large) {
        const auto r = Lstm::create(lstm_model(c.input, c.hidden, c.layers, {1.0f}));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::DimensionsTooLarge);
    }
    NamModel other = lstm_model(1, 1, 1, {});
    other.architecture = "WaveNet";
    other.config = WaveNetConfig{};
    EXPECT_EQ(Lstm::create(other).error(), Error::unsupported_architecture("WaveNet"));
}

TEST(Lstm, WithoutLayersOrHiddenUnitsTheHeadBiasIsTheOutput) {
    // The 16 head weights come first and the bias sits at index 16.
    auto no_layers = seeded(17, 3);
    auto a = Lstm::create(lstm_model(1, 16, 0, no_layers)).value();
    auto b = Lstm::create(lstm_model(1, 0, 3, {0.75f})).value();
    for (const float x : {0.0f, 1.0f, -3.0f, 1e9f}) {
        EXPECT_EQ(a.process_sample(x), no_layers[16]);
        EXPECT_EQ(b.process_sample(x), 0.75f);
    }
}

// Input 1, hidden 1, one layer, all gate weights and biases 0, initial hidden
// 0, initial cell 1, head weight 2, head bias 0: i = f = o = 0.5, g = 0, so
// the cell halves each step and output k is our tanh of 2^-k.
TEST(Lstm, HandComputedCell) {
    // weight 4 x 2, bias 4, hidden 1, cell 1, head weight 1, head bias 1.
    std::vector<float> w(8, 0.0f);
    w.insert(w.end(), {0.0f, 0.0f, 0.0f, 0.0f});
    w.push_back(0.0f);  // initial hidden
    w.push_back(1.0f);  // initial cell
    w.push_back(2.0f);  // head weight
    w.push_back(0.0f);  // head bias
    auto lstm = Lstm::create(lstm_model(1, 1, 1, w)).value();
    // The second round passes only if reset() restores the initial cell of 1 taken from the
    // weights; from a zeroed cell every output would be 0.
    for (int round = 0; round < 2; ++round) {
        for (int k = 1; k <= 20; ++k) {
            const float cell = std::ldexp(1.0f, -k);
            const float expected = 2.0f * (0.5f * platform::batch_math::tanh_f32(cell));
            // The input weights are 0, so these alternating values must leave the output
            // untouched.
            const float got = lstm.process_sample(k % 2 == 0 ? 5.0f : -7.0f);
            EXPECT_EQ(got, expected) << k;
            if (k == 1) { EXPECT_FLOAT_EQ(got, 0.46211716f); }
        }
        lstm.reset();
    }
}

TEST(Lstm, ResetBuffersAndStateCopies) {
    const auto w = seeded(905, 5);  // hidden 8, two layers, non-zero initial states
    auto fresh = Lstm::create(lstm_model(1, 8, 2, w)).value();
    auto used = Lstm::create(lstm_model(1, 8, 2, w)).value();
    const auto x = seeded(300, 6);
    std::vector<float> want(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = fresh.process_sample(x[i]);
    std::vector<float> y = x;
    {
        platform::testing::AllocationGuard guard;
        used.process_buffer(y);
        used.reset();
        // An empty buffer must not advance the state: the run over again below starts from here
        // and has to match want from its first sample.
        used.process_buffer(std::span<float>(y.data(), 0));
    }
    EXPECT_EQ(y, want);
    std::vector<float> again = x;
    used.process_buffer(again);
    EXPECT_EQ(again, want);

    // Copy mid-stream: the destination continues as the source does.
    auto source = Lstm::create(lstm_model(1, 8, 2, w)).value();
    auto destination = Lstm::create(lstm_model(1, 8, 2, w)).value();
    for (std::size_t i = 0; i < 100; ++i) source.process_sample(x[i]);
    {
        platform::testing::AllocationGuard guard;
        EXPECT_TRUE(destination.copy_state_from(source).has_value());
    }
    // want was computed in one uninterrupted run, so sample 100 matches only if the state of both
    // layers was copied.
    for (std::size_t i = 100; i < 300; ++i) EXPECT_EQ(destination.process_sample(x[i]), want[i]) << i;

    // Refused copies change nothing.
    auto other_hidden = Lstm::create(lstm_model(1, 16, 1, seeded(1201, 7))).value();
    auto other_layers =
        Lstm::create(lstm_model(1, 8, 1, seeded(Lstm::expected_weight_count({1, 8, 1}).value(), 8))).value();
    // other_layers shares the hidden size of 8, so its one layer would fit. Running from sample 0
    // shows that the refusal came before any of it was written.
    auto untouched = Lstm::create(lstm_model(1, 8, 2, w)).value();
    EXPECT_FALSE(untouched.copy_state_from(other_hidden).has_value());
    EXPECT_FALSE(untouched.copy_state_from(other_layers).has_value());
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(untouched.process_sample(x[i]), want[i]);
}

}  // namespace
