/*
 * Checks that a Layer gives the same bits whether fed by frames or by blocks, and checks single
 * stages by switching them on and off. Options describes a layer, make turns it into dimensions,
 * gating and seeded weights, and build creates the Layer from those. run streams a seeded signal
 * through it and returns the output and head in a layout that does not depend on the split.
 * Comparing two layers relies on equal seeds and sizes, which give both the same weights and
 * signals.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "nam/tubenet/layer.hpp"
#include "platform/batch_math_f32.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace tubenet;

const Activation k_tanh{Activation::Kind::Tanh, 0.0f};
const Activation k_sigmoid{Activation::Kind::Sigmoid, 0.0f};
// A leaky ReLU with slope 1 returns its input for both signs, so a gate value can be set directly.
const Activation k_identity{Activation::Kind::LeakyReLU, 1.0f};

struct Options {
    GatingMode mode = GatingMode::None;
    Activation primary = k_tanh;
    Activation secondary = k_sigmoid;
    bool layer1x1 = false;
    bool head1x1 = false;
    // May be set while head1x1 is off; the weights are then still made, as one of the edge cases
    // needs.
    std::optional<std::size_t> head1x1_out;
    std::array<bool, k_film_slots> films{};
    std::array<bool, k_film_slots> shift{};
    // make maps these to channels, bottleneck, condition size, kernel and dilation. The channels
    // differ from the bottleneck, so code that swaps the two widths does not go unnoticed.
    std::size_t c = 3, b = 2, q = 2, k = 3, d = 2;
};

std::vector<float> random_values(std::size_t count, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> v(count);
    for (auto& x : v) x = normal(rng);
    return v;
}

// Kept apart from the Layer so that a test can replace weights before build, or read them to work
// out the expected result by hand.
struct Made {
    LayerDims dims;
    Gating gating;
    LayerWeights weights;
};

// All weights come from one generator in a fixed order, with the FiLMs last. Two Options that
// differ in a single FiLM slot, with no other slot on, therefore get equal weights everywhere
// else, which the edge cases rely on when they compare a layer with and without a slot.
Made make(const Options& o, unsigned seed) {
    std::mt19937 rng(seed);
    Made m;
    LayerDims& d = m.dims;
    d.channels = o.c;
    d.bottleneck = o.b;
    d.condition_size = o.q;
    d.kernel_size = o.k;
    d.dilation = o.d;
    d.head1x1_active = o.head1x1;
    d.head1x1_out_channels = o.head1x1_out;
    d.film_shift = o.shift;
    m.gating = Gating{o.primary, o.secondary, o.b, o.mode};
    // The gating modes need two values per bottleneck channel, the signal and its gate: a
    // bottleneck of 2 makes the convolution and the mixin 4 wide.
    const std::size_t z = o.mode == GatingMode::None ? o.b : 2 * o.b;
    m.weights.conv = {random_values(o.c * z * o.k, rng), random_values(z, rng)};
    m.weights.input_mixin = random_values(o.q * z, rng);
    if (o.layer1x1) m.weights.layer1x1 = WeightsAndBias{random_values(o.b * o.c, rng), random_values(o.c, rng)};
    const std::size_t hh = d.head1x1_width();
    if (o.head1x1 || o.head1x1_out) m.weights.head1x1 = WeightsAndBias{random_values(o.b * hh, rng), std::nullopt};
    // The width of the signal at each slot, in slot order. Slots of width z act on signal and gate
    // together, the one of width b on the bottleneck alone.
    const std::array<std::size_t, k_film_slots> widths = {o.c, z, o.q, z, z, o.b, o.c, hh};
    for (std::size_t slot = 0; slot < k_film_slots; ++slot) {
        if (!o.films[slot]) continue;
        // With a shift a FiLM produces two values per channel, a scale and a shift: width 3 and a
        // condition of 2 take 2 * 6 = 12 weights and 6 biases.
        const std::size_t out = o.shift[slot] ? 2 * widths[slot] : widths[slot];
        m.weights.films[slot] = WeightsAndBias{random_values(o.q * out, rng), random_values(out, rng)};
    }
    return m;
}

Layer build(const Made& m) { return Layer::create(m.dims, m.gating, m.weights); }

struct Streamed {
    std::vector<float> output, head;
};

// A seeded signal through the layer: by frames (pieces 0) or blocks.
Streamed run(Layer& layer, std::size_t c, std::size_t q, std::size_t hh, std::size_t frames,
             const std::vector<std::size_t>& pieces, unsigned seed = 17) {
    // The input is drawn first and then the condition, so layers compared with each other need the
    // same c, q, frames and seed to see the same signals.
    std::mt19937 rng(seed);
    const auto x = random_values(c * frames, rng);     // frame-major: x[t * c + ch]
    const auto cond = random_values(q * frames, rng);  // cond[t * q + ch]
    // The head buffer goes into the layer as well as out of it. It starts at 0.25 rather than 0,
    // so how the layer treats values already there is part of the comparison.
    Streamed r{std::vector<float>(c * frames), std::vector<float>(hh * frames, 0.25f)};
    // These buffers limit a piece to 256 frames.
    std::vector<float> bx(c * 256), bq(q * 256), bh(hh * 256), by(c * 256);
    std::size_t t = 0, piece = 0;
    while (t < frames) {
        const std::size_t want = pieces[piece++ % pieces.size()];
        // A piece of 0 is one frame through process_sample. With n = 1 the index ch * n + i is
        // just ch, so the same copying serves both methods.
        const std::size_t n = want == 0 ? 1 : std::min(want, frames - t);
        for (std::size_t i = 0; i < n; ++i) {
            // Turns frames into rows of n per channel: for n = 7, frame 3 of channel 2 goes to 2 *
            // 7 + 3 = 17.
            for (std::size_t ch = 0; ch < c; ++ch) bx[ch * n + i] = x[(t + i) * c + ch];
            for (std::size_t ch = 0; ch < q; ++ch) bq[ch * n + i] = cond[(t + i) * q + ch];
            for (std::size_t ch = 0; ch < hh; ++ch) bh[ch * n + i] = r.head[(t + i) * hh + ch];
        }
        {
            platform::testing::AllocationGuard guard;
            if (want == 0) {
                layer.process_sample(bx.data(), bq.data(), bh.data(), by.data());
            } else {
                layer.process_block(bx.data(), bq.data(), bh.data(), by.data(), n);
            }
        }
        // Back to frame order, where a value's place does not depend on the block length, so runs
        // with different splits can be compared as a whole.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t ch = 0; ch < c; ++ch) r.output[(t + i) * c + ch] = by[ch * n + i];
            for (std::size_t ch = 0; ch < hh; ++ch) r.head[(t + i) * hh + ch] = bh[ch * n + i];
        }
        t += n;
    }
    return r;
}

// Stricter than == on floats: it tells +0 from -0, and a NaN matches a NaN with the same bits.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

// Without an active head 1x1 the head is as wide as the bottleneck, even if head1x1_out names
// another width. An active one without a named width uses the channel count.
std::size_t head_width_of(const Options& o) { return o.head1x1 ? o.head1x1_out.value_or(o.c) : o.b; }

TEST(Layer, FrameAndBlockPathsGiveTheSameBits) {
    std::vector<Options> cases;
    for (const GatingMode mode : {GatingMode::None, GatingMode::Gated, GatingMode::Blended}) {
        // Every stage and all eight FiLM slots on, with scale-only and shifting slots mixed.
        Options all;
        all.mode = mode;
        all.layer1x1 = true;
        all.head1x1 = true;
        all.head1x1_out = 4;
        all.films.fill(true);
        all.shift = {true, false, true, false, true, false, true, true};
        cases.push_back(all);
        // The other extreme: no 1x1 and no FiLM, only the convolution, the mixin and the
        // activation.
        Options bare;
        bare.mode = mode;
        bare.primary = Activation{Activation::Kind::ReLU, 0.0f};
        cases.push_back(bare);
        // No FiLM between the stages: blocks fold the mixin and the residual
        // into the convolutions' stores (a one-channel condition's mixin as a
        // product, a wider one as rows).
        Options plain;
        plain.mode = mode;
        plain.layer1x1 = true;
        plain.q = 1;
        cases.push_back(plain);
        Options wide = plain;
        // The wider condition also comes with a head 1x1 and one FiLM before the activation.
        wide.q = 2;
        wide.head1x1 = true;
        wide.films[k_slot_activation_pre] = true;
        cases.push_back(wide);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Options& o = cases[i];
        const Made m = make(o, 100 + static_cast<unsigned>(i));
        Layer by_block = build(m);
        // The reference runs in blocks of 256, 256 and 188; the splits below then bring in single
        // frames and short blocks.
        const Streamed want = run(by_block, o.c, o.q, head_width_of(o), 700, {256});
        for (const auto& split : std::vector<std::vector<std::size_t>>{{0}, {1, 7, 248}, {5, 0, 0, 3}}) {
            Layer layer = build(m);
            const Streamed got = run(layer, o.c, o.q, head_width_of(o), 700, split);
            EXPECT_TRUE(same_bits(got.output, want.output)) << i << " split " << split[0];
            EXPECT_TRUE(same_bits(got.head, want.head)) << i << " split " << split[0];
        }
        // Reset equals fresh.
        {
            platform::testing::AllocationGuard guard;
            by_block.reset();
        }
        // Runs on the used layer after its reset, again with another block length, so history left
        // behind would change the first frames.
        const Streamed again = run(by_block, o.c, o.q, head_width_of(o), 700, {64});
        EXPECT_TRUE(same_bits(again.output, want.output)) << i;
        EXPECT_TRUE(same_bits(again.head, want.head)) << i;
    }
}

// One frame with hand-picked values through kernel-1 convolutions.
struct Frame {
    std::vector<float> output, head;
};

Frame one_frame(const Made& m, const std::vector<float>& x, const std::vector<float>& cond) {
    Layer layer = build(m);
    // The head starts at zero, so it ends up holding just this layer's contribution.
    Frame f{std::vector<float>(m.dims.channels), std::vector<float>(layer.head_width(), 0.0f)};
    layer.process_sample(x.data(), cond.data(), f.head.data(), f.output.data());
    return f;
}

TEST(Layer, EdgeCases) {
    const std::vector<float> x{0.5f, -1.0f, 2.0f}, cond{0.25f, -0.75f};
    {
        // No FiLM, no 1x1s, mode None: the residual passes, the head gets act(conv + mixin).
        Options o;
        o.k = 1;
        const Made m = make(o, 1);
        const Frame f = one_frame(m, x, cond);
        EXPECT_EQ(f.output, x);
        for (std::size_t i = 0; i < o.b; ++i) {
            // The comparison below is exact, so the sums follow the layer's order: the bias first,
            // then the inputs in turn, with the mixin summed on its own from zero and added once.
            float conv = (*m.weights.conv.bias)[i];
            for (std::size_t c = 0; c < o.c; ++c) conv = conv + m.weights.conv.weight[i * o.c + c] * x[c];
            float mixin = 0.0f;
            for (std::size_t c = 0; c < o.q; ++c) mixin = mixin + m.weights.input_mixin[i * o.q + c] * cond[c];
            EXPECT_EQ(f.head[i], platform::batch_math::tanh_f32(conv + mixin)) << i;
        }
    }
    {
        // Blended with an identity gate: gate input 0 gives z, 1 gives act(z).
        Options o;
        o.k = 1;
        o.c = 2;
        o.q = 1;
        o.b = 2;
        o.mode = GatingMode::Blended;
        o.secondary = k_identity;
        Made m = make(o, 2);
        // With all weights zero the convolution returns its bias and the mixin adds nothing, so
        // the input values do not matter.
        m.weights.conv.weight.assign(2 * 4, 0.0f);
        m.weights.conv.bias = std::vector<float>{0.7f, -1.3f, 0.0f, 1.0f};  // z0, z1, gate0 = 0, gate1 = 1
        m.weights.input_mixin.assign(4, 0.0f);
        const Frame f = one_frame(m, {1.0f, 1.0f}, {1.0f});
        // Blending gives g * act(z) + (1 - g) * z. For g = 0 that is z itself, 0.7, and for g = 1
        // it is act(z).
        EXPECT_EQ(f.head[0], 0.7f);
        EXPECT_EQ(f.head[1], platform::batch_math::tanh_f32(-1.3f));
    }
    {
        // layer1x1_post acts only in Blended; head1x1_post never touches the residual.
        for (const GatingMode mode : {GatingMode::None, GatingMode::Gated, GatingMode::Blended}) {
            Options with;
            with.mode = mode;
            with.layer1x1 = true;
            with.films[k_slot_layer1x1_post] = true;
            Options without = with;
            without.films[k_slot_layer1x1_post] = false;
            // The same seed gives both the same convolution, mixin and 1x1 weights; only the FiLM
            // is extra.
            const Made a = make(with, 3), b = make(without, 3);
            Layer la = build(a), lb = build(b);
            const Streamed ra = run(la, with.c, with.q, head_width_of(with), 50, {16});
            const Streamed rb = run(lb, with.c, with.q, head_width_of(with), 50, {16});
            // Checks both directions: the outputs must be equal in None and Gated and must differ
            // in Blended, so a FiLM that never acted would fail too.
            EXPECT_EQ(same_bits(ra.output, rb.output), mode != GatingMode::Blended) << static_cast<int>(mode);
            EXPECT_TRUE(same_bits(ra.head, rb.head));
        }
        Options with;
        with.layer1x1 = true;
        with.head1x1 = true;
        with.films[k_slot_head1x1_post] = true;
        Options without = with;
        without.films[k_slot_head1x1_post] = false;
        Layer la = build(make(with, 4)), lb = build(make(without, 4));
        const Streamed ra = run(la, with.c, with.q, head_width_of(with), 50, {16});
        const Streamed rb = run(lb, with.c, with.q, head_width_of(with), 50, {16});
        EXPECT_TRUE(same_bits(ra.output, rb.output));
        // The head has to change, or the equal outputs above would also pass with a FiLM that does
        // nothing.
        EXPECT_FALSE(same_bits(ra.head, rb.head));
    }
    {
        // conv_pre modulates the convolution input only: without a layer 1x1
        // the residual stays the unmodulated input.
        Options o;
        o.films[k_slot_conv_pre] = true;
        Layer with = build(make(o, 5));
        Options plain = o;
        plain.films[k_slot_conv_pre] = false;
        Layer without = build(make(plain, 5));
        const Streamed ra = run(with, o.c, o.q, head_width_of(o), 40, {8});
        const Streamed rb = run(without, o.c, o.q, head_width_of(o), 40, {8});
        EXPECT_TRUE(same_bits(ra.output, rb.output));
        // The head shows that the FiLM did reach the convolution.
        EXPECT_FALSE(same_bits(ra.head, rb.head));
    }
    {
        // Slot 7 of a layer whose head 1x1 is off but names 4 outputs: built
        // with width 4 and never applied.
        Options o;
        o.head1x1_out = 4;
        o.films[k_slot_head1x1_post] = true;
        Options plain = o;
        plain.films[k_slot_head1x1_post] = false;
        Layer with = build(make(o, 6));
        Layer without = build(make(plain, 6));
        // The head is passed with the bottleneck width 2 here, not 4, because the head 1x1 is off.
        const Streamed ra = run(with, o.c, o.q, head_width_of(o), 40, {8});
        const Streamed rb = run(without, o.c, o.q, head_width_of(o), 40, {8});
        EXPECT_TRUE(same_bits(ra.output, rb.output));
        EXPECT_TRUE(same_bits(ra.head, rb.head));
    }
}

TEST(Layer, StateCopy) {
    Options o;
    o.layer1x1 = true;
    o.head1x1 = true;
    o.films[k_slot_conv_post] = true;
    const Made m = make(o, 8);
    Layer first = build(m);
    // Runs 77 frames only to fill the history; the output is not needed.
    run(first, o.c, o.q, head_width_of(o), 77, {9});
    Layer second = build(m);
    {
        platform::testing::AllocationGuard guard;
        // False means the state was copied, as the refusal below returns true.
        EXPECT_FALSE(second.copy_state_from(first));
    }
    const Streamed a = run(first, o.c, o.q, head_width_of(o), 60, {0}, 3);
    // The copy runs as one block of 60 while the source goes frame by frame. Seed 3 gives both the
    // same new signal, so equal bits need a complete copy of the history.
    const Streamed b = run(second, o.c, o.q, head_width_of(o), 60, {60}, 3);
    EXPECT_TRUE(same_bits(a.output, b.output));
    EXPECT_TRUE(same_bits(a.head, b.head));

    Options no_head = o;
    no_head.head1x1 = false;
    Layer other = build(make(no_head, 8));
    // The other layer lacks the head 1x1, so its state is refused although the channels,
    // bottleneck, kernel and dilation agree.
    EXPECT_TRUE(second.copy_state_from(other));
}

}  // namespace
