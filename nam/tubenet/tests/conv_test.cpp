/*
 * Holds Conv1d, a causal dilated convolution with groups and an optional bias, to a direct
 * evaluation of its formula and to itself. A Shape and its Built weights go through make into a
 * conv; oracle and run both return y[o][t], so their results compare directly. A conv keeps past
 * frames between calls and run starts from whatever history it finds, so tests build or reset a
 * conv wherever a clean start matters. Some checks ask for equal values, others for equal bits,
 * which also tells +0 from -0. Later tests cover addends, history copies and the constructor's
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "nam/tubenet/conv.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using tubenet::Conv1d;

// Both in and out must be multiples of groups, or create_grouped dies. The brace lists below rely
// on the field order: {6, 10, 3, 2, 2, true} means 6 inputs, 10 outputs, kernel 3, dilation 2, 2
// groups and a bias.
struct Shape {
    std::size_t in, out, kernel, dilation, groups;
    bool bias;
};

// The weights lie as [output][input within its group][tap], the order that oracle indexes. A
// missing bias is nullopt, a different case from a bias of zeros.
struct Built {
    std::vector<float> weight;
    std::optional<std::vector<float>> bias;
};

// Small integers: every sum below is exact.
Built small_integer_weights(const Shape& s, unsigned seed) {
    // Weights are drawn before the bias, so with one seed a shape gets the same weights whether or
    // not it has a bias.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-3, 3);
    Built b;
    // Each output sees only the inputs of its own group: 6 inputs, 10 outputs, kernel 3 and 2
    // groups give 6 * 10 * 3 / 2 = 90 weights, that is 10 outputs times 3 inputs times 3 taps.
    b.weight.resize(s.in * s.out * s.kernel / s.groups);
    for (auto& w : b.weight) w = static_cast<float>(pick(rng));
    if (s.bias) {
        b.bias.emplace(s.out);
        for (auto& v : *b.bias) v = static_cast<float>(pick(rng));
    }
    return b;
}

Conv1d make(const Shape& s, const Built& b) {
    // The spans only view b's vectors, so b must stay alive and keep its size during the call.
    std::optional<std::span<const float>> bias;
    if (b.bias) bias = std::span<const float>(*b.bias);
    return Conv1d::create_grouped(s.in, s.out, s.kernel, s.dilation, s.groups, b.weight, bias);
}

// x[c][t] for the whole signal; y[o][t] by the defining formula with zeros before t = 0.
std::vector<std::vector<float>> oracle(const Shape& s, const Built& b, const std::vector<std::vector<float>>& x) {
    // Takes the length from the first channel, so x needs at least one row and all rows must be
    // equally long.
    const std::size_t frames = x[0].size(), in_pg = s.in / s.groups, out_pg = s.out / s.groups;
    std::vector<std::vector<float>> y(s.out, std::vector<float>(frames));
    for (std::size_t o = 0; o < s.out; ++o) {
        // With 10 outputs in 2 groups out_pg is 5, so output 7 belongs to group 1 and, with 6
        // inputs, reads inputs 3 to 5.
        const std::size_t g = o / out_pg;
        for (std::size_t t = 0; t < frames; ++t) {
            // For the integer shapes the largest possible sum is 16 inputs * 3 taps * 3 * 4 plus a
            // bias of 3, which is 579. Both double and float hold that exactly, so the order of
            // the additions cannot matter here.
            double sum = b.bias ? (*b.bias)[o] : 0.0;
            for (std::size_t c = 0; c < in_pg; ++c) {
                for (std::size_t k = 0; k < s.kernel; ++k) {
                    // The last tap reads the current frame and tap 0 the oldest: kernel 3 and
                    // dilation 2 at t = 5 read frames 1, 3 and 5. The arithmetic is signed because
                    // at t = 1 tap 0 lands on -3, which an unsigned index would wrap to a huge
                    // one.
                    const std::ptrdiff_t at =
                        static_cast<std::ptrdiff_t>(t) - static_cast<std::ptrdiff_t>((s.kernel - 1 - k) * s.dilation);
                    if (at < 0) continue;
                    sum += b.weight[(o * in_pg + c) * s.kernel + k] * x[g * in_pg + c][static_cast<std::size_t>(at)];
                }
            }
            y[o][t] = static_cast<float>(sum);
        }
    }
    return y;
}

// Feeds the signal in pieces (0 = one process_sample), returns y[o][t].
std::vector<std::vector<float>> run(Conv1d& conv, const std::vector<std::vector<float>>& x,
                                    const std::vector<std::size_t>& pieces) {
    // The conv is not reset here, so a second call on the same conv continues the stream. The
    // state copy test depends on that.
    const std::size_t in = x.size(), out = conv.out_channels(), frames = x[0].size();
    std::vector<std::vector<float>> y(out, std::vector<float>(frames));
    // A piece may not exceed k_max_block, or the copies below would run past these buffers.
    std::vector<float> block_in(in * tubenet::k_max_block), block_out(out * tubenet::k_max_block);
    std::size_t t = 0, piece = 0;
    while (t < frames) {
        // The list of pieces repeats until the signal ends: {1, 7, 248} gives 1, 7, 248, 1, 7 and
        // so on.
        const std::size_t want = pieces[piece++ % pieces.size()];
        // Pieces 0 and 1 both advance one frame but enter through different methods, so {0} and
        // {1} are separate cases.
        if (want == 0) {
            std::vector<float> frame(in), result(out);
            for (std::size_t c = 0; c < in; ++c) frame[c] = x[c][t];
            conv.process_sample(frame.data(), result.data());
            for (std::size_t o = 0; o < out; ++o) y[o][t] = result[o];
            ++t;
            continue;
        }
        // The last piece is cut to what is left: 1700 frames in pieces of 256 end with a block of
        // 164.
        const std::size_t n = std::min(want, frames - t);
        // Rows are packed n apart, not k_max_block apart, so a channel's start moves with the
        // block length: for n = 7 channel 2 starts at 14.
        for (std::size_t c = 0; c < in; ++c)
            for (std::size_t i = 0; i < n; ++i) block_in[c * n + i] = x[c][t + i];
        conv.process_block(block_in.data(), block_out.data(), n);
        for (std::size_t o = 0; o < out; ++o)
            for (std::size_t i = 0; i < n; ++i) y[o][t + i] = block_out[o * n + i];
        t += n;
    }
    return y;
}

// Values stay within -4 to 4, which the exactness of the oracle's sums depends on.
std::vector<std::vector<float>> small_integer_signal(std::size_t channels, std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-4, 4);
    std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
    for (auto& row : x)
        for (auto& v : row) v = static_cast<float>(pick(rng));
    return x;
}

// The mixed lists switch between samples and blocks in mid-stream, so each method has to continue
// from history the other one wrote. One round of {3, 0, 0, 11, 0, 256, 2} covers 275 frames.
const std::vector<std::vector<std::size_t>> k_splits = {
    {256}, {0}, {1}, {7}, {248}, {1, 7, 248}, {3, 0, 0, 11, 0, 256, 2}, {2, 5, 0, 1}, {64, 40}};

// The last three shapes' groups of outputs run as one six-output tile, as
// 6 + 4 + 1 and as 6 + 4 in each of two groups.
TEST(Conv1d, ExactOracleInEverySplitAndVersion) {
    // An output reaches back (kernel - 1) * dilation frames. Kernel 3 with dilation 512 reaches
    // 1024, which spans several blocks of 256, while the shapes with kernel 1 need no past frame
    // at all.
    const Shape shapes[] = {
        {3, 2, 1, 1, 1, true},    {3, 2, 1, 4, 1, false}, {2, 3, 3, 2, 1, true},   {2, 2, 5, 1, 1, false},
        {4, 6, 3, 3, 2, true},    {4, 4, 3, 2, 4, false}, {5, 5, 2, 7, 5, true},   {16, 16, 3, 64, 1, true},
        {1, 1, 3, 512, 1, false}, {6, 10, 3, 2, 2, true}, {8, 12, 3, 5, 1, false}, {16, 8, 1, 1, 1, true},
        {4, 6, 1, 1, 2, false},   {6, 6, 3, 3, 1, true},  {5, 11, 2, 3, 1, false}, {4, 20, 1, 1, 2, true},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.in << "->" << s.out << " K" << s.kernel << " d" << s.dilation << " g"
                                        << s.groups);
        const Built b = small_integer_weights(s, 3);
        // The signal is longer than the 1024 frames of the longest reach, so that shape is also
        // read with its history full.
        const auto x = small_integer_signal(s.in, 1700, 5);
        const auto want = oracle(s, b, x);
        for (const auto& kernels : tubenet::available_conv_kernels()) {
            for (const auto& split : k_splits) {
                // A fresh conv for each split, because the run before would leave its last frames
                // in the history.
                Conv1d conv = make(s, b);
                conv.use_kernels(kernels);
                // Vectors of floats compare with ==, under which -0 equals +0. The tests below
                // that compare bits are the stricter ones.
                EXPECT_EQ(run(conv, x, split), want) << kernels.name << " split " << split[0];
            }
        }
    }
}

// Rounding and order probes, constant input 1, read once the history is full.
TEST(Conv1d, SummationOrderAndRounding) {
    // The exact square is 1 + 2^-11 + 2^-24, which rounds to 1 + 2^-11 as a float. Adding the bias
    // -(1 + 2^-11) then gives 0, whereas a fused multiply-add would keep the 2^-24.
    const float one_plus = 1.0f + 0x1p-12f;
    // Neighbouring floats near 1e8 are 8 apart, so 1e8 + 1 stays 1e8. With the bias first, 1 + 1e8
    // - 1e8 gives 0; with the bias last it would give 1. In the same way the ascending taps 1,
    // 1e8, -1e8 give 0, but 1 when added in reverse.
    const struct {
        const char* name;
        Shape shape;
        // For the probe of inputs inside taps the order 1e8, 1, -1e8, 0 ends at 0. Going through
        // all taps of one input first would add 1e8, -1e8, 1, 0 and end at 1.
        std::vector<float> weight;  // file order [o][c][k]
        std::optional<std::vector<float>> bias;
        float input;
        // Bits are needed for the zero start probe: its products are all -0, so a sum that starts
        // at +0 ends at +0, while one that starts from the first product would end at -0.
        std::uint32_t bits;
    } probes[] = {
        {"bias first", {1, 1, 2, 1, 1, true}, {1e8f, -1e8f}, std::vector<float>{1.0f}, 1.0f, 0x00000000u},
        {"taps ascending", {1, 1, 3, 1, 1, false}, {1.0f, 1e8f, -1e8f}, std::nullopt, 1.0f, 0x00000000u},
        // [o][c][k]: (c0,k0) 1e8, (c0,k1) -1e8, (c1,k0) 1, (c1,k1) 0: taps outermost, inputs inside.
        {"inputs inside taps", {2, 1, 2, 1, 1, false}, {1e8f, -1e8f, 1.0f, 0.0f}, std::nullopt, 1.0f, 0x00000000u},
        {"no fused multiply-add",
         {1, 1, 1, 1, 1, true},
         {one_plus},
         std::vector<float>{-(1.0f + 0x1p-11f)},
         one_plus,
         0x00000000u},
        {"zero start", {2, 1, 2, 1, 1, false}, {-0.0f, -0.0f, -0.0f, -0.0f}, std::nullopt, 1.0f, 0x00000000u},
    };
    // One output, and four alike over 40 frames so that the block path's
    // multi-output tiles (and their leftover frames) run on every version.
    constexpr std::size_t k_frames = 40;
    for (const auto& p : probes) {
        for (const std::size_t outputs : {std::size_t{1}, std::size_t{4}}) {
            std::vector<float> weight, bias_values;
            // Outputs are the outermost dimension of the weights, so appending whole copies makes
            // each output compute the same probe.
            for (std::size_t o = 0; o < outputs; ++o) {
                weight.insert(weight.end(), p.weight.begin(), p.weight.end());
                if (p.bias) bias_values.insert(bias_values.end(), p.bias->begin(), p.bias->end());
            }
            std::optional<std::span<const float>> bias;
            if (p.bias) bias = std::span<const float>(bias_values);
            for (const auto& kernels : tubenet::available_conv_kernels()) {
                for (const bool block : {false, true}) {
                    Conv1d conv =
                        Conv1d::create_grouped(p.shape.in, outputs, p.shape.kernel, p.shape.dilation, 1, weight, bias);
                    conv.use_kernels(kernels);
                    const std::vector<float> x(p.shape.in * k_frames, p.input);
                    std::vector<float> y(outputs * k_frames);
                    if (block) {
                        conv.process_block(x.data(), y.data(), k_frames);
                    } else {
                        std::vector<float> frame(outputs);
                        for (std::size_t t = 0; t < k_frames; ++t) {
                            // The input is constant, so the first values of x serve as every
                            // frame.
                            conv.process_sample(x.data(), frame.data());
                            for (std::size_t o = 0; o < outputs; ++o) y[o * k_frames + t] = frame[o];
                        }
                    }
                    for (std::size_t o = 0; o < outputs; ++o) {
                        // The longest probe reaches back 2 frames, so by frame 7 the starting
                        // zeros are gone. Earlier outputs may differ: at frame 0 the bias first
                        // probe gives 1 - 1e8.
                        for (std::size_t t = 7; t < k_frames; ++t) {
                            EXPECT_EQ(std::bit_cast<std::uint32_t>(y[o * k_frames + t]), p.bits)
                                << p.name << " " << kernels.name << " block " << block << " outputs " << outputs
                                << " output " << o << " frame " << t;
                        }
                    }
                }
            }
        }
    }
}

// An addend given to the block path has the bits of the plain block followed
// by a separate pass: rows (also when they are the output buffer itself, or
// lie further apart than the output's rows, which lie further apart than n),
// a per-output weight times a one-channel signal, and rows added to a block
// whose input was written straight into the history, for every version, in
// blocks that fill whole register tiles and blocks with ragged edges.
TEST(Conv1d, AddendsGiveTheBitsOfASeparatePass) {
    const Shape shapes[] = {
        {16, 16, 3, 4, 1, true}, {8, 8, 1, 1, 1, true}, {3, 6, 2, 3, 1, false}, {6, 10, 3, 2, 2, true}};
    // Each kind is one way to hand over the addend or the buffers. Written also takes its rows
    // with a stride but leaves the output packed, and it is the only kind that passes no input
    // pointer to the processing call.
    enum class Kind { Rows, RowsInOutput, Product, StridedRows, Written };
    std::mt19937 rng(21);
    // Unlike small integers, these values round in nearly every step, so a changed order of
    // additions shows up in the bits.
    std::normal_distribution<float> normal;
    const auto values = [&](std::size_t count) {
        std::vector<float> v(count);
        for (auto& x : v) x = normal(rng);
        // Signed zeros: +0 + (-0) and -0 + (+0) must come out as the pass's.
        v[0] = -0.0f;
        if (count > 1) v[1] = 0.0f;
        return v;
    };
    for (const auto& s : shapes) {
        Built b;
        b.weight = values(s.in * s.out * s.kernel / s.groups);
        if (s.bias) b.bias = values(s.out);
        const auto weight = values(s.out);
        for (const auto& kernels : tubenet::available_conv_kernels()) {
            for (const std::size_t n : {std::size_t{64}, std::size_t{256}, std::size_t{7}, std::size_t{45}}) {
                for (const Kind kind :
                     {Kind::Rows, Kind::RowsInOutput, Kind::Product, Kind::StridedRows, Kind::Written}) {
                    // A kernel of 1 reaches back no frames, so writing into the history is tried
                    // only with longer kernels.
                    if (kind == Kind::Written && s.kernel == 1) continue;
                    SCOPED_TRACE(testing::Message()
                                 << s.in << "->" << s.out << " K" << s.kernel << " g" << s.groups << " " << kernels.name
                                 << " n " << n << " kind " << static_cast<int>(kind));
                    // Both convs get equal weights and must be fed the same blocks, since each
                    // builds up its own history.
                    Conv1d plain = make(s, b), fused = make(s, b);
                    plain.use_kernels(kernels);
                    fused.use_kernels(kernels);
                    std::vector<float> want(s.out * n), got(s.out * n);
                    // The strided kind's output and rows, rows these many floats apart.
                    const std::size_t out_stride = n + 3, rows_stride = n + 17;
                    // The 7.0f marks the gaps between output rows; they are checked after each
                    // block for stray writes.
                    std::vector<float> strided_out(s.out * out_stride, 7.0f), spread(s.out * rows_stride);
                    // Two blocks: the second reads history the first left.
                    for (int block = 0; block < 2; ++block) {
                        const auto x = values(s.in * n);
                        const auto rows = values(s.out * n);
                        const auto signal = values(n);
                        // The reference is made in two steps: the plain block here, then the
                        // addend in the switch below.
                        plain.process_block(x.data(), want.data(), n);
                        tubenet::ConvAddend addend;
                        switch (kind) {
                            case Kind::Rows:
                                addend.rows = rows.data();
                                for (std::size_t i = 0; i < want.size(); ++i) want[i] = want[i] + rows[i];
                                break;
                            case Kind::RowsInOutput:
                                // The addend and the output share one buffer here, so each row
                                // value has to be read before the result is stored over it.
                                got = rows;
                                addend.rows = got.data();
                                for (std::size_t i = 0; i < want.size(); ++i) want[i] = want[i] + rows[i];
                                break;
                            case Kind::StridedRows:
                            case Kind::Written:
                                for (std::size_t o = 0; o < s.out; ++o) {
                                    std::copy_n(rows.begin() + o * n, n, spread.begin() + o * rows_stride);
                                }
                                addend.rows = spread.data();
                                // The other rows kinds are packed n apart and leave this field at
                                // its default.
                                addend.rows_stride = rows_stride;
                                for (std::size_t i = 0; i < want.size(); ++i) want[i] = want[i] + rows[i];
                                break;
                            case Kind::Product:
                                addend.weight = weight.data();
                                addend.signal = signal.data();
                                for (std::size_t o = 0; o < s.out; ++o) {
                                    for (std::size_t t = 0; t < n; ++t) {
                                        // Starting from +0 matters for signed zeros: weight[0] is
                                        // -0 and signal[1] is +0, so their product is -0, but m
                                        // becomes +0. Added to a -0 in the block, that gives +0
                                        // instead of -0.
                                        const float m = 0.0f + weight[o] * signal[t];
                                        want[o * n + t] = want[o * n + t] + m;
                                    }
                                }
                                break;
                        }
                        {
                            // The guard's scope holds only the fused conv's calls, as the vectors
                            // around it do allocate.
                            platform::testing::AllocationGuard guard;
                            if (kind == Kind::StridedRows) {
                                fused.process_block(x.data(), strided_out.data(), out_stride, n, addend);
                            } else if (kind == Kind::Written) {
                                // The caller fills the n frames through this pointer, with
                                // channels input_stride() apart rather than n, and must do so
                                // before process_written is called with the same n.
                                float* frames = fused.input_frames(n);
                                for (std::size_t c = 0; c < s.in; ++c) {
                                    std::copy_n(x.begin() + c * n, n, frames + c * fused.input_stride());
                                }
                                fused.process_written(got.data(), n, addend);
                            } else {
                                fused.process_block(x.data(), got.data(), n, addend);
                            }
                        }
                        if (kind == Kind::StridedRows) {
                            for (std::size_t o = 0; o < s.out; ++o) {
                                // The strided rows are packed again so that one comparison below
                                // serves all kinds.
                                std::copy_n(strided_out.begin() + o * out_stride, n, got.begin() + o * n);
                                for (std::size_t t = n; t < out_stride; ++t) {
                                    ASSERT_EQ(strided_out[o * out_stride + t], 7.0f) << "written between rows";
                                }
                            }
                        }
                        for (std::size_t i = 0; i < want.size(); ++i) {
                            // An ASSERT ends the test at the first differing value instead of
                            // listing thousands.
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
                                << "block " << block << " at " << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(Conv1d, StateContinuesIdenticallyResetAndEmptyBlocks) {
    // Kernel 3 with dilation 5 reaches back 10 frames, more than several of the pieces in
    // k_splits, so those outputs depend on frames from earlier calls.
    const Shape s{3, 4, 3, 5, 1, true};
    std::mt19937 rng(9);
    std::normal_distribution<float> normal;
    Built b;
    b.weight.resize(s.in * s.out * s.kernel);
    for (auto& w : b.weight) w = normal(rng);
    b.bias.emplace(s.out);
    for (auto& v : *b.bias) v = normal(rng);
    std::vector<std::vector<float>> x(s.in, std::vector<float>(900));
    for (auto& row : x)
        for (auto& v : row) v = normal(rng);

    Conv1d reference = make(s, b);
    const auto want = run(reference, x, {256});
    for (const auto& split : k_splits) {
        Conv1d conv = make(s, b);
        std::vector<float> nothing;
        {
            platform::testing::AllocationGuard guard;
            // A block of 0 frames must leave the history alone: the run that follows still has to
            // match a fresh conv.
            conv.process_block(nothing.data(), nothing.data(), 0);
        }
        EXPECT_EQ(run(conv, x, split), want) << split[0];
    }
    // A fresh instance fed the second half after a state copy continues identically.
    Conv1d first = make(s, b);
    std::vector<std::vector<float>> head(s.in), tail(s.in);
    for (std::size_t c = 0; c < s.in; ++c) {
        head[c].assign(x[c].begin(), x[c].begin() + 300);
        tail[c].assign(x[c].begin() + 300, x[c].end());
    }
    // The output is dropped; only the history left by the first 300 frames is wanted.
    run(first, head, {7});
    Conv1d second = make(s, b);
    {
        platform::testing::AllocationGuard guard;
        // False means the state was taken; a refused copy returns true.
        EXPECT_FALSE(second.copy_state_from(first));
    }
    // The copy continues in other pieces than the source used, so the history must not depend on
    // how it was fed. Its outputs are compared with the reference from frame 300 on.
    const auto continued = run(second, tail, {0, 13});
    for (std::size_t o = 0; o < s.out; ++o) {
        EXPECT_TRUE(std::equal(continued[o].begin(), continued[o].end(), want[o].begin() + 300)) << o;
    }
    // Reset equals fresh.
    {
        platform::testing::AllocationGuard guard;
        // The conv has processed 600 frames by now, so the run below only matches if the old
        // history is gone.
        second.reset();
    }
    EXPECT_EQ(run(second, x, {31}), want);
}

TEST(Conv1d, StateCopyCompatibility) {
    const std::vector<float> w3(2 * 1 * 3, 0.5f), w5(2 * 1 * 5, 0.25f), w3_other(3 * 1 * 3, 1.0f);
    Conv1d k3d2 = Conv1d::create(2, 1, 3, 2, w3, std::nullopt);
    Conv1d k5d1 = Conv1d::create(2, 1, 5, 1, w5, std::nullopt);
    Conv1d other_in = Conv1d::create(3, 1, 3, 2, w3_other, std::nullopt);
    // The ring holds (kernel - 1) * dilation + 1 frames: 2 * 2 + 1 and 4 * 1 + 1 are both 5. With
    // the same input width, the two convs can exchange histories although their kernels differ.
    EXPECT_EQ(k3d2.ring_length(), 5u);
    EXPECT_EQ(k5d1.ring_length(), 5u);
    std::vector<float> x{1.0f, 2.0f}, y(1);
    for (int i = 0; i < 3; ++i) k3d2.process_sample(x.data(), y.data());
    EXPECT_FALSE(k5d1.copy_state_from(k3d2));
    // Both now hold the same history: a K5 d1 instance with that history
    // gives what a fresh K5 d1 instance fed the same frames gives.
    Conv1d fed = Conv1d::create(2, 1, 5, 1, w5, std::nullopt);
    std::vector<float> a(1), c(1);
    for (int i = 0; i < 3; ++i) fed.process_sample(x.data(), a.data());
    const std::vector<float> next{3.0f, -1.0f};
    fed.process_sample(next.data(), a.data());
    // Worked through: three frames of 1 + 2 and one of 3 - 1, each times 0.25, give 2.25 + 0.5 =
    // 2.75. Without the copied history the result would be 0.5.
    k5d1.process_sample(next.data(), c.data());
    EXPECT_EQ(a, c);

    // A different input width is refused and changes nothing.
    Conv1d untouched = Conv1d::create(2, 1, 5, 1, w5, std::nullopt);
    for (int i = 0; i < 2; ++i) untouched.process_sample(x.data(), y.data());
    Conv1d twin = Conv1d::create(2, 1, 5, 1, w5, std::nullopt);
    for (int i = 0; i < 2; ++i) twin.process_sample(x.data(), y.data());
    // True is the refusal. The twin had the same two frames, so equal outputs afterwards show that
    // the history was neither cleared nor partly overwritten.
    EXPECT_TRUE(untouched.copy_state_from(other_in));
    untouched.process_sample(next.data(), a.data());
    twin.process_sample(next.data(), c.data());
    EXPECT_EQ(a, c);

    std::vector<float> dst(3, 0.0f);
    const std::vector<float> src3{1, 2, 3}, src2{1, 2};
    EXPECT_FALSE(Conv1d::copy_buffer(dst, src3));
    EXPECT_EQ(dst, src3);
    // A length mismatch is refused before anything is written, so dst keeps the three values from
    // the first copy.
    EXPECT_TRUE(Conv1d::copy_buffer(dst, src2));
    EXPECT_EQ(dst, src3);
}

TEST(Conv1dDeathTest, ConstructorChecks) {
    // Twelve weights fit 2 inputs, 2 outputs and kernel 3 in one group. The divisibility cases
    // pass a wrong count as well, so their messages also pin that divisibility is checked before
    // the count.
    const std::vector<float> w(12, 1.0f), b2(2, 0.0f), b3(3, 0.0f);
    EXPECT_DEATH(Conv1d::create_grouped(2, 2, 3, 1, 0, w, std::nullopt), "conv groups must be >= 1");
    EXPECT_DEATH(Conv1d::create_grouped(3, 2, 1, 1, 2, w, std::nullopt), "in_ch must be divisible by groups");
    EXPECT_DEATH(Conv1d::create_grouped(2, 3, 1, 1, 2, w, std::nullopt), "out_ch must be divisible by groups");
    EXPECT_DEATH(Conv1d::create_grouped(2, 2, 2, 1, 1, w, std::nullopt), "grouped conv weight count");
    EXPECT_DEATH(Conv1d::create_grouped(2, 2, 3, 1, 1, w, std::span<const float>(b3)), "conv bias count");
    // The counterpart with matching counts: exit code 0 is reached only if the constructor
    // returns, which shows that the checks let good input through.
    EXPECT_EXIT(
        {
            (void)Conv1d::create_grouped(2, 2, 3, 1, 1, w, std::span<const float>(b2));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
