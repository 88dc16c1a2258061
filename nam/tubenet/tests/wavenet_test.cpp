/*
 * Checks that the WaveNet gives identical output bits however its input is cut into calls, and
 * that its results match hand-computed and pinned values. Models are built from seeded random
 * weights, so building twice with the same arguments gives twins with equal weights and separate
 * histories. The tests run such twins over one signal, frame by frame, in blocks or mixed, and
 * compare the outputs bit by bit. Processing, reset and state copies run under an allocation
 * guard. Since a model keeps its history between calls, a comparison needs a fresh, reset or
 * state-copied model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "nam/tubenet/wavenet.hpp"
#include "platform/batch_math_f32.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace tubenet;

// Advances the caller's generator, so the order of the calls decides which weights get which
// values. Adding, removing or swapping a call changes the later weights too, and with them the
// pinned hashes.
std::vector<float> random_values(std::size_t count, std::mt19937& rng, float sigma = 0.4f) {
    std::normal_distribution<float> normal(0.0f, sigma);
    std::vector<float> v(count);
    for (auto& x : v) x = normal(rng);
    return v;
}

struct ArraySpec {
    std::size_t input_size, channels, head_size;
    std::vector<std::size_t> dilations;
    GatingMode mode = GatingMode::None;
    std::size_t kernel = 3;
};

// An array whose layers have bottleneck = channels, a layer 1x1 and no head 1x1.
LayerArray make_array(const ArraySpec& s, std::mt19937& rng) {
    std::vector<Layer> layers;
    const std::size_t c = s.channels;
    // A gated layer's convolution produces two values per channel, so its outputs, biases and
    // mixin weights double: 4 channels give z = 8, and with kernel 3 the convolution has 4 * 8 * 3
    // = 96 weights.
    const std::size_t z = s.mode == GatingMode::None ? c : 2 * c;
    for (const std::size_t d : s.dilations) {
        LayerDims dims;
        dims.channels = c;
        dims.bottleneck = c;
        dims.condition_size = 1;
        dims.kernel_size = s.kernel;
        dims.dilation = d;
        LayerWeights w;
        // The elements of a braced list are evaluated from left to right, so the weights are drawn
        // before the biases on every compiler. Arguments of a plain function call have no such
        // order.
        w.conv = {random_values(c * z * s.kernel, rng), random_values(z, rng)};
        w.input_mixin = random_values(z, rng);
        w.layer1x1 = WeightsAndBias{random_values(c * c, rng), random_values(c, rng)};
        const Gating gating{Activation{Activation::Kind::Tanh, 0.0f}, Activation{Activation::Kind::Sigmoid, 0.0f}, c,
                            s.mode};
        layers.push_back(Layer::create(dims, gating, w));
    }
    // Drawn into named variables before the create call, as the order in which function arguments
    // are evaluated is not fixed and would change the weights between compilers.
    const auto rechannel = random_values(s.input_size * c, rng);
    const auto head = random_values(c * s.head_size, rng);
    const auto bias = random_values(s.head_size, rng);
    return LayerArray::create(s.input_size, c, c, s.head_size, 1, rechannel, std::move(layers), head,
                              std::span<const float>(bias));
}

// Two arrays (the second reading the first's channels), optionally a
// post-stack head.
WaveNet make_wavenet(unsigned seed, GatingMode mode, std::size_t last_head, bool post_stack) {
    // One generator runs through both arrays and the head. The head draws last, so a model with a
    // post-stack head has the same array weights as one without.
    std::mt19937 rng(seed);
    std::vector<LayerArray> arrays;
    arrays.push_back(make_array({1, 4, 3, {1, 2, 4, 8}, mode}, rng));
    // The sizes must fit the array before: its input size 4 is the first array's channel count,
    // and its 3 channels match the first array's head size.
    arrays.push_back(make_array({4, 3, last_head, {1, 3, 9}, mode}, rng));
    std::unique_ptr<PostStackHead> head;
    if (post_stack) {
        std::vector<PostStackStage> stages;
        // Sized as inputs * outputs * taps: last_head channels in, 2 out, 3 taps. The second stage
        // brings the 2 down to 1 with a single tap, so the model ends in one channel.
        const auto w1 = random_values(last_head * 2 * 3, rng);
        const auto b1 = random_values(2, rng);
        stages.push_back({Activation{Activation::Kind::Tanh, 0.0f},
                          Conv1d::create(last_head, 2, 3, 1, w1, std::span<const float>(b1))});
        const auto w2 = random_values(2, rng);
        stages.push_back({Activation{Activation::Kind::ReLU, 0.0f}, Conv1d::create(2, 1, 1, 1, w2, std::nullopt)});
        head = std::make_unique<PostStackHead>(std::move(stages), last_head, 1);
    }
    return WaveNet(std::move(arrays), std::move(head), 0.75f, 0);
}

std::vector<float> signal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    return random_values(n, rng, 0.6f);
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, while two NaNs with the same bits are
// equal.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

// Feeds x in pieces: 0 = process_sample, otherwise process_buffer of that many.
std::vector<float> stream(WaveNet& net, const std::vector<float>& x, const std::vector<std::size_t>& pieces) {
    // A copy of the input that is overwritten in place. Frames from t onward still hold input, and
    // those before it hold output.
    std::vector<float> y = x;
    std::size_t t = 0, piece = 0;
    while (t < y.size()) {
        // The list is repeated until the signal ends, so {0, 77} alternates single frames with
        // blocks of 77. It must not be empty.
        const std::size_t want = pieces[piece++ % pieces.size()];
        // Lives for one piece only, which leaves the copy of x above outside the guard.
        platform::testing::AllocationGuard guard;
        if (want == 0) {
            y[t] = net.process_sample(y[t]);
            ++t;
        } else {
            // The last block is cut to what remains of the signal.
            const std::size_t n = std::min(want, y.size() - t);
            net.process_buffer(std::span<float>(y.data() + t, n));
            t += n;
        }
    }
    return y;
}

// Layers that take their input written into their history and layers that
// take it by copy (a FiLM before the convolution, no layer 1x1, a kernel of
// one tap), in any order, give in blocks of any length and between single
// frames the bits of the frame path.
TEST(LayerArray, WrittenAndCopiedLayersGiveTheFramePathsBits) {
    enum class Kind { Written, FilmBefore, NoLayer1x1, OneTap };
    const std::vector<std::vector<Kind>> orders = {
        {Kind::Written, Kind::Written, Kind::Written},
        {Kind::FilmBefore, Kind::Written, Kind::Written},
        {Kind::Written, Kind::FilmBefore, Kind::Written},
        {Kind::Written, Kind::Written, Kind::NoLayer1x1},
        {Kind::NoLayer1x1, Kind::Written, Kind::OneTap, Kind::Written},
        {Kind::OneTap, Kind::Written},
    };
    constexpr std::size_t c = 3, heads = 2, frames = 700;
    for (std::size_t which = 0; which < orders.size(); ++which) {
        SCOPED_TRACE(testing::Message() << "order " << which);
        // Seeds a new generator on each call, so the runs of one order get equal weights and start
        // with an empty history.
        const auto build = [&] {
            std::mt19937 rng(static_cast<unsigned>(40 + which));
            std::vector<Layer> layers;
            std::size_t dilation = 1;
            for (const Kind kind : orders[which]) {
                LayerDims dims;
                dims.channels = c;
                dims.bottleneck = c;
                dims.condition_size = 1;
                dims.kernel_size = kind == Kind::OneTap ? 1 : 3;
                dims.dilation = dilation;
                // The dilations grow as 1, 5, 25, 125. A three-tap layer at 125 looks back 2 * 125
                // = 250 frames, well within the 700, so old history does reach the compared
                // output.
                dilation *= 5;
                LayerWeights w;
                w.conv = {random_values(c * c * dims.kernel_size, rng), random_values(c, rng)};
                w.input_mixin = random_values(c, rng);
                if (kind != Kind::NoLayer1x1) w.layer1x1 = WeightsAndBias{random_values(c * c, rng), std::nullopt};
                if (kind == Kind::FilmBefore) {
                    w.films[k_slot_conv_pre] = WeightsAndBias{random_values(c, rng), random_values(c, rng)};
                }
                const Gating gating{Activation{Activation::Kind::Tanh, 0.0f}, Activation{}, c, GatingMode::None};
                layers.push_back(Layer::create(dims, gating, w));
            }
            const auto rechannel = random_values(c, rng);
            const auto head = random_values(c * heads, rng);
            return LayerArray::create(1, c, c, heads, 1, rechannel, std::move(layers), head, std::nullopt);
        };
        const auto x = signal(frames, 3);
        const auto condition = signal(frames, 4);
        // The array adds its head to an incoming one. Zeros stand for having no array before it.
        const std::vector<float> no_head(c * frames, 0.0f);
        // Heads and layer outputs, channel-major over all frames.
        const auto run = [&](const std::vector<std::size_t>& pieces) {
            LayerArray array = build();
            std::vector<float> head(heads * frames), out(c * frames);
            std::vector<float> head_block(heads * k_max_block), out_block(c * k_max_block);
            std::size_t t = 0, piece = 0;
            while (t < frames) {
                // A piece of 0 still advances by one frame, but goes through the frame path below.
                // The other pieces must fit k_max_block, the size of the output buffers.
                const std::size_t n = std::min(std::max<std::size_t>(pieces[piece++ % pieces.size()], 1), frames - t);
                platform::testing::AllocationGuard guard;
                // The index has already moved on, so this looks back at the piece just chosen. A
                // piece of 1 therefore takes the block path and a 0 the frame path, though both
                // have n = 1.
                if (pieces[(piece - 1) % pieces.size()] == 0) {
                    array.process_sample(x.data() + t, condition.data() + t, no_head.data(), head_block.data(),
                                         out_block.data());
                } else {
                    array.process_block(x.data() + t, condition.data() + t, no_head.data(), head_block.data(),
                                        out_block.data(), n);
                }
                // Within a block the channels lie n values apart, not k_max_block. With n = 64 the
                // second head starts at 64 in the block but goes to 700 + t in the collected
                // result.
                for (std::size_t h = 0; h < heads; ++h) {
                    std::copy_n(head_block.begin() + h * n, n, head.begin() + h * frames + t);
                }
                for (std::size_t ch = 0; ch < c; ++ch) {
                    std::copy_n(out_block.begin() + ch * n, n, out.begin() + ch * frames + t);
                }
                t += n;
            }
            return std::pair{head, out};
        };
        // The frame path alone sets the expected bits. The last list of pieces below also switches
        // between both paths on one array, so each must leave a history the other can continue
        // from.
        const auto want = run({0});
        for (const auto& pieces :
             std::vector<std::vector<std::size_t>>{{64}, {256}, {1, 7, 200}, {0, 64, 0, 13, 256, 0, 0, 33}}) {
            const auto got = run(pieces);
            EXPECT_TRUE(same_bits(got.first, want.first)) << "head, pieces from " << pieces[0];
            EXPECT_TRUE(same_bits(got.second, want.second)) << "output, pieces from " << pieces[0];
        }
    }
}

TEST(WaveNet, LinearModelFromParts) {
    LayerDims dims;
    dims.channels = 1;
    dims.bottleneck = 1;
    dims.condition_size = 1;
    dims.kernel_size = 2;
    dims.dilation = 2;
    LayerWeights w;
    w.conv = {{0.5f, 0.25f}, std::vector<float>{0.0f}};
    // A zero mixin keeps the condition signal out of the result.
    w.input_mixin = {0.0f};
    // A leaky ReLU with slope 1 passes negative values unchanged, so the layer is linear.
    const Gating identity{Activation{Activation::Kind::LeakyReLU, 1.0f}, Activation{Activation::Kind::Sigmoid, 0.0f}, 1,
                          GatingMode::None};
    const auto make = [&](float scale) {
        std::vector<Layer> layers;
        layers.push_back(Layer::create(dims, identity, w));
        const std::vector<float> one{1.0f};
        std::vector<LayerArray> arrays;
        arrays.push_back(LayerArray::create(1, 1, 1, 1, 1, one, std::move(layers), one, std::nullopt));
        return WaveNet(std::move(arrays), nullptr, scale, 3);
    };
    WaveNet net = make(1.0f);
    std::vector<float> impulse(6, 0.0f);
    impulse[0] = 1.0f;
    net.process_buffer(impulse);
    // The impulse meets the second weight at once and the first weight two frames later: the
    // weights are stored from the oldest tap to the newest.
    EXPECT_EQ(impulse, (std::vector<float>{0.25f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}));

    const auto x = signal(700, 3);
    std::vector<float> doubled = x;
    for (auto& v : doubled) v *= 2.0f;
    WaveNet a = make(1.0f), b = make(1.0f);
    const auto ya = stream(a, x, {256});
    const auto yb = stream(b, doubled, {256});
    // Exact equality is justified because doubling a float only changes its exponent, so each
    // product and sum in this linear model doubles without new rounding.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(yb[i], 2.0f * ya[i]) << i;

    // The head scale comes before a Tanh post-stack head: tanh(s h).
    std::vector<Layer> layers;
    layers.push_back(Layer::create(dims, identity, w));
    const std::vector<float> one{1.0f};
    std::vector<LayerArray> arrays;
    arrays.push_back(LayerArray::create(1, 1, 1, 1, 1, one, std::move(layers), one, std::nullopt));
    std::vector<PostStackStage> stages;
    stages.push_back({Activation{Activation::Kind::Tanh, 0.0f}, Conv1d::create(1, 1, 1, 1, one, std::nullopt)});
    WaveNet headed(std::move(arrays), std::make_unique<PostStackHead>(std::move(stages), 1, 1), 2.0f, 3);
    // The first frame gives h = 0.25 * 1, and the scale 2 makes it 0.5 before the Tanh. Scaling
    // afterwards would give 2 * tanh(0.25), a different value.
    EXPECT_EQ(headed.process_sample(1.0f), platform::batch_math::tanh_f32(0.5f));
}

TEST(WaveNet, EveryPathGivesTheSameBits) {
    for (const GatingMode mode : {GatingMode::None, GatingMode::Gated}) {
        for (const bool post : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " post " << post);
            const auto x = signal(1500, 7);
            WaveNet reference = make_wavenet(11, mode, 1, post);
            // One call with the whole signal sets the expected bits, and the lists below cut it
            // into frames, small blocks and mixtures. The same model is reused after the reset
            // further down.
            const auto want = stream(reference, x, {1500});
            for (const auto& pieces :
                 std::vector<std::vector<std::size_t>>{{0}, {1, 7, 248}, {257}, {0, 0, 300, 5, 0, 1000}}) {
                WaveNet net = make_wavenet(11, mode, 1, post);
                EXPECT_TRUE(same_bits(stream(net, x, pieces), want)) << pieces[0];
            }
            // Reset equals fresh; an empty buffer changes nothing.
            {
                platform::testing::AllocationGuard guard;
                reference.reset();
                reference.process_buffer({});
            }
            EXPECT_TRUE(same_bits(stream(reference, x, {64}), want));
        }
    }
}

// The bits of a small model's output in 64-frame calls, fixed when the
// convolutions ran one output at a time over a copied history: faster
// kernels and history layouts must keep every bit.
TEST(WaveNet, OutputBitsStayFixed) {
    const struct {
        GatingMode mode;
        bool post;
        std::uint64_t hash;
    } cases[] = {
    // The seeded weights come through std::normal_distribution, whose
    // logarithm is the C runtime's and rounds differently in glibc and in the
    // Windows runtime: each platform pins its own bits.
#if defined(_WIN32)
        {GatingMode::None, false, 0x924b6069e29a5f1fu},
        {GatingMode::Gated, true, 0xc4658ad520b9c959u},
#else
        {GatingMode::None, false, 0x5d6e81fee6d99998u},
        {GatingMode::Gated, true, 0xbdb84a2cb662a21bu},
#endif
    };
    for (const auto& c : cases) {
        WaveNet net = make_wavenet(11, c.mode, 1, c.post);
        // 3000 frames make 46 full calls and a last one of 56, so the hash also covers a short
        // block.
        const auto y = stream(net, signal(3000, 7), {64});
        std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a over the output bits
        for (const float v : y) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            // Takes the bytes from the lowest up by shifting, so the hash does not depend on the
            // machine's byte order.
            for (int byte = 0; byte < 4; ++byte) { hash = (hash ^ ((bits >> (8 * byte)) & 0xFFu)) * 0x100000001b3u; }
        }
        // Prints the computed hash in hex, ready to compare with the table.
        EXPECT_EQ(hash, c.hash) << "mode " << static_cast<int>(c.mode) << " post " << c.post << std::hex << " hash 0x"
                                << hash;
    }
}

TEST(WaveNet, OutputChannels) {
    WaveNet net = make_wavenet(5, GatingMode::None, 2, false);
    // Without a post-stack head the model has as many outputs as the last array's head size, here
    // 2 or 4. With one, the head's own output count 1 applies.
    EXPECT_EQ(net.num_output_channels(), 2u);
    EXPECT_EQ(make_wavenet(5, GatingMode::None, 4, false).num_output_channels(), 4u);
    EXPECT_EQ(make_wavenet(5, GatingMode::None, 4, true).num_output_channels(), 1u);
    WaveNet multi = make_wavenet(5, GatingMode::None, 2, false);
    WaveNet single = make_wavenet(5, GatingMode::None, 2, false);
    const auto x = signal(100, 9);
    // Channel-major: the first channel fills 0 to 99 and the second 100 to 199.
    std::vector<float> both(2 * 100);
    {
        platform::testing::AllocationGuard guard;
        multi.process_block_multi(x.data(), both.data(), 100);
    }
    auto y = x;
    net.process_buffer(y);
    for (std::size_t t = 0; t < 100; ++t) {
        // The calls with a single output return the first channel, by block and by frame alike.
        // Three twin models are used because each call advances the history of its own model.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(both[t]), std::bit_cast<std::uint32_t>(y[t])) << t;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(single.process_sample(x[t])), std::bit_cast<std::uint32_t>(y[t])) << t;
    }
    // The two channels must differ, or a model that merely repeated the first would pass.
    EXPECT_FALSE(same_bits(std::vector<float>(both.begin(), both.begin() + 100),
                           std::vector<float>(both.begin() + 100, both.end())));
}

// Moves the running state to a second model in mid-signal and expects it to continue as if one
// model had run throughout.
TEST(WaveNet, StateCopy) {
    const auto x = signal(800, 13);
    WaveNet reference = make_wavenet(21, GatingMode::Gated, 1, true);
    const auto want = stream(reference, x, {256});
    WaveNet first = make_wavenet(21, GatingMode::Gated, 1, true);
    const std::vector<float> head(x.begin(), x.begin() + 333), tail(x.begin() + 333, x.end());
    // Run only for the state it leaves, so the output is dropped. The 333 frames go as three calls
    // of 100 and one of 33.
    stream(first, head, {100});
    WaveNet second = make_wavenet(21, GatingMode::Gated, 1, true);
    {
        platform::testing::AllocationGuard guard;
        // False is the result for a model of the same shape; the mismatched sources at the end
        // give true. Read it as a report of a difference, not of success.
        EXPECT_FALSE(second.copy_state_from(first));
    }
    // Continues with other piece sizes than the first model used, so the copied state must not
    // depend on how the earlier frames were cut.
    const auto continued = stream(second, tail, {0, 77});
    EXPECT_TRUE(same_bits(continued, std::vector<float>(want.begin() + 333, want.end())));

    WaveNet without_head = make_wavenet(21, GatingMode::Gated, 1, false);
    // The arrays agree here and only the post-stack head is absent from the source, which is
    // enough for true.
    EXPECT_TRUE(second.copy_state_from(without_head));
    std::mt19937 rng(1);
    std::vector<LayerArray> one_array;
    one_array.push_back(make_array({1, 4, 1, {1}}, rng));
    // Here the source has one array instead of two, and again true is expected.
    WaveNet shorter(std::move(one_array), nullptr, 1.0f, 0);
    EXPECT_TRUE(second.copy_state_from(shorter));
}

}  // namespace
