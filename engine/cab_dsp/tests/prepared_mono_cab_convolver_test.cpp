/*
 * Checks the convolver against a direct double-precision convolution and against its own behaviour
 * under other block sizes, after reset and with non-finite input. Most signal tests build a
 * convolver with prepared, feed it seeded noise and collect output plus tail through run. Results
 * that must be identical are compared bit by bit, while comparisons with exact arithmetic use a
 * tolerance. The remaining tests cover the drain states, the errors with their texts, and
 * allocation.
 */
#include "engine/cab_dsp/prepared_mono_cab_convolver.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_cab_dsp::CabConvolverPrepareError;
using orvel_cab_dsp::PreparedMonoCabConvolver;
using Kind = CabConvolverPrepareError::Kind;

// The result is dereferenced unchecked, so the arguments must form a valid spec. The block value
// is the largest block that process_in_place accepts.
orvel_core::AudioSpec mono(std::uint32_t rate = 48000, std::uint64_t block = 1024) {
    return *orvel_core::AudioSpec::create(rate, block, 1);
}

// The same seed gives the same samples within a run, so two convolvers can be fed equal signals. A
// decay of 0 means no envelope; otherwise the amplitude bound falls to 1/e after decay_frames
// samples.
std::vector<float> noise(std::size_t n, std::uint32_t seed, float decay_frames = 0.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float envelope = decay_frames > 0 ? std::exp(-static_cast<float>(i) / decay_frames) : 1.0f;
        v[i] = dist(gen) * envelope;
    }
    return v;
}

// The rate is fixed at 48000 Hz, so h may hold at most 48000 frames. The expectation prints the
// error, but the dereference after it still needs a value.
PreparedMonoCabConvolver prepared(std::size_t p, const std::vector<float>& h, std::uint64_t block = 1024) {
    auto c = PreparedMonoCabConvolver::prepare(mono(48000, block), p, h);
    EXPECT_TRUE(c.has_value()) << (c ? "" : to_string(c.error()));
    return std::move(*c);
}

// Processes x in blocks of the given size; then drains.
std::vector<float> run(PreparedMonoCabConvolver& c, std::vector<float> x, std::size_t block) {
    // The last block may be shorter: 2500 samples in blocks of 128 make 19 full blocks and one of
    // 68.
    for (std::size_t at = 0; at < x.size(); at += block) {
        const std::size_t n = std::min(block, x.size() - at);
        EXPECT_TRUE(c.process_in_place(std::span(x).subspan(at, n)).has_value());
    }
    std::vector<float> tail(c.maximum_drain_frames());
    const auto drained = c.drain(tail);
    EXPECT_TRUE(drained.has_value());
    // After a failed drain nothing is appended, and the result is then too short for the callers'
    // comparisons.
    x.insert(x.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(drained.value_or(0)));
    return x;
}

// Comparing bit patterns tells 0.0 from -0.0 and accepts equal NaN patterns, neither of which ==
// on floats would do.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

TEST(PreparedMonoCabConvolver, MatchesDirectConvolutionDelayedByOnePartition) {
    const auto x = noise(2500, 1);
    for (std::size_t p : {16u, 128u, 1024u}) {
        // The lengths surround the partition boundaries: a single frame, one below, equal to and
        // one above P, four partitions with only 5 frames in the last, and the longest impulse
        // allowed at this rate.
        for (std::size_t length : {std::size_t{1}, p - 1, p, p + 1, 3 * p + 5, std::size_t{48000}}) {
            const auto h = noise(length, static_cast<std::uint32_t>(length), static_cast<float>(length) / 4 + 1);
            // Input samples stay within -1 to 1, so no output can exceed the sum of |h|. The
            // tolerance scales with that sum and suits short and long impulses alike.
            double abs_sum = 0.0;
            for (float v : h) abs_sum += std::fabs(v);
            auto c = prepared(p, h);
            const auto y = run(c, x, 128);
            ASSERT_EQ(y.size(), x.size() + p + length - 1);
            double worst = 0.0;
            for (std::size_t n = 0; n < y.size(); ++n) {
                double expected = 0.0;
                if (n >= p) {
                    const std::size_t m = n - p;  // index into x * h
                    // Keeps m - j inside x. With 2500 inputs and m = 2600, j starts at 101, which
                    // reads x[2499].
                    const std::size_t j_begin = m >= x.size() ? m - x.size() + 1 : 0;
                    for (std::size_t j = j_begin; j < length && j <= m; ++j) {
                        expected += static_cast<double>(h[j]) * x[m - j];
                    }
                }
                worst = std::max(worst, std::fabs(y[n] - expected));
            }
            EXPECT_LE(worst, 1e-5 * abs_sum) << "P " << p << ", length " << length;
        }
    }
}

// Partitions run when enough samples have arrived, wherever the block borders fall. Blocks of 7
// and 1000 do not line up with these partition sizes, and single frames serve as the reference.
TEST(PreparedMonoCabConvolver, HostBlockSizeDoesNotChangeABit) {
    const auto x = noise(5000, 2);
    const auto h = noise(700, 3, 150.0f);
    for (std::size_t p : {16u, 128u, 1024u}) {
        auto reference = prepared(p, h);
        const auto expected = run(reference, x, 1);
        for (std::size_t block : {7u, 128u, 1000u}) {
            auto c = prepared(p, h);
            EXPECT_TRUE(same_bits(run(c, x, block), expected)) << "P " << p << ", block " << block;
        }
    }
}

TEST(PreparedMonoCabConvolver, UnitImpulseIsAPartitionDelay) {
    auto c = prepared(16, {1.0f});
    auto x = noise(100, 4);
    const auto input = x;
    ASSERT_TRUE(c.process_in_place(x));
    // The first 16 outputs are the latency; after them the input reappears 16 frames late, within
    // rounding of the transforms.
    for (std::size_t n = 0; n < 100; ++n) { EXPECT_NEAR(x[n], n < 16 ? 0.0f : input[n - 16], 1e-6f) << n; }
    std::vector<float> tail(16);
    EXPECT_EQ(*c.drain(tail), 16u);
    // After 100 frames in and out, inputs 84 to 99 are still inside and form the whole tail, since
    // 16 + 1 - 1 = 16.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(tail[k], input[84 + k], 1e-6f);
    EXPECT_TRUE(c.drained());
}

TEST(PreparedMonoCabConvolver, DrainLifecycle) {
    auto c = prepared(16, noise(40, 5));
    std::vector<float> out(100, 3.0f);
    // Nothing was processed yet, so draining succeeds with 0 frames and still closes the convolver
    // to further input.
    EXPECT_EQ(*c.drain(out), 0u);
    EXPECT_TRUE(c.drained());
    std::vector<float> block(8);
    const auto refused = c.process_in_place(block);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "Drained");

    c.reset();
    // The block holds zeros, but it is not empty and so counts as received input.
    ASSERT_TRUE(c.process_in_place(block));
    // One frame less than the 16 + 40 - 1 = 55 required. The refusal must not mark the convolver
    // as drained, so the next call can succeed.
    std::vector<float> short_out(16 + 40 - 2);
    EXPECT_EQ(to_string(c.drain(short_out).error()), "CabConvolverDrainError { required: 55, available: 54 }");
    EXPECT_FALSE(c.drained());
    EXPECT_EQ(*c.drain(out), 55u);
    EXPECT_EQ(*c.drain(out), 0u);

    // This spec allows blocks of 64 frames, so 65 is the smallest size that is refused.
    auto small = PreparedMonoCabConvolver::prepare(mono(48000, 64), 16, std::vector<float>{1.0f}).value();
    std::vector<float> long_block(65);
    EXPECT_EQ(to_string(small.process_in_place(long_block).error()), "InputTooLong { frames: 65, maximum: 64 }");
}

TEST(PreparedMonoCabConvolver, ResetEqualsFreshPreparation) {
    const auto h = noise(300, 6, 60.0f);
    auto used = prepared(128, h);
    auto x = noise(1000, 7);
    // The NaN raises the input counter, so the test also sees whether reset clears it.
    x[3] = std::numeric_limits<float>::quiet_NaN();
    (void)run(used, x, 100);
    {
        // The inner scope limits the guard to reset, because preparing the fresh convolver has to
        // allocate.
        platform::testing::AllocationGuard guard;
        used.reset();
    }
    auto fresh = prepared(128, h);
    // The texts compare counters and flags. The buffers and positions are left out there, so the
    // bitwise comparison of new output below covers them.
    EXPECT_EQ(to_string(used), to_string(fresh));
    const auto y = noise(900, 8);
    EXPECT_TRUE(same_bits(run(used, y, 64), run(fresh, y, 64)));
}

TEST(PreparedMonoCabConvolver, NonFiniteInputActsAsZeroAndCountsOnce) {
    const auto h = noise(200, 9, 40.0f);
    auto a = prepared(16, h);
    auto b = prepared(16, h);
    auto x = noise(400, 10);
    auto zeroed = x;
    // One bad sample in one convolver, a plain zero at the same place in the other: the outputs
    // must match bit for bit and only the counters differ.
    x[50] = std::numeric_limits<float>::quiet_NaN();
    zeroed[50] = 0.0f;
    EXPECT_TRUE(same_bits(run(a, x, 33), run(b, zeroed, 33)));
    EXPECT_EQ(a.nonfinite_input_count(), 1u);
    EXPECT_EQ(b.nonfinite_input_count(), 0u);
}

TEST(PreparedMonoCabConvolver, PreparationChecks) {
    const std::vector<float> one(1, 1.0f);
    auto nan_at_7 = noise(20, 11);
    nan_at_7[7] = std::numeric_limits<float>::quiet_NaN();
    // A second bad value after the first shows that the lowest index is the one reported.
    nan_at_7[9] = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        orvel_core::AudioSpec spec;
        std::size_t p;
        std::vector<float> h;
        std::string expected;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"stereo spec", *orvel_core::AudioSpec::create(48000, 64, 2), 16, one, "NotMono"},
        {"P = 8", mono(), 8, one, "InvalidPartitionFrames { partition_frames: 8 }"},
        {"P = 96", mono(), 96, one, "InvalidPartitionFrames { partition_frames: 96 }"},
        {"P = 2048", mono(), 2048, one, "InvalidPartitionFrames { partition_frames: 2048 }"},
        {"P = 16", mono(), 16, one, ""},
        {"P = 1024", mono(), 1024, one, ""},
        {"empty impulse", mono(), 16, {}, "EmptyImpulse"},
        {"one second", mono(44100), 128, std::vector<float>(44100, 0.5f), ""},
        {"one frame more", mono(44100), 128, std::vector<float>(44101, 0.5f),
         "ImpulseTooLong { impulse_frames: 44101, maximum_frames: 44100 }"},
        {"NaN at 7", mono(), 16, nan_at_7, "NonFiniteImpulse { index: 7 }"},
    };
    for (const auto& c : cases) {
        const auto r = PreparedMonoCabConvolver::prepare(c.spec, c.p, c.h);
        EXPECT_EQ(r ? std::string() : to_string(r.error()), c.expected) << c.name;
    }
    const auto second = prepared(128, std::vector<float>(48000, 0.1f));
    // 48000 / 128 is exactly 375, so rounding up must not add an empty partition.
    EXPECT_EQ(second.partition_count(), 375u);
    EXPECT_EQ(second.maximum_drain_frames(), 128u + 48000 - 1);
    EXPECT_EQ(to_string(second),
              "PreparedMonoCabConvolver { spec: " + orvel_core::to_string(mono()) +
                  ", impulse_frames: 48000, partition_frames: 128, fft_frames: 256, partition_count: 375, "
                  "maximum_drain_frames: 48127, nonfinite_input_count: 0, numeric_fault_count: 0, "
                  "received_input: false, drained: false, buffers: <omitted> }");
}

TEST(PreparedMonoCabConvolver, ProcessingAllocatesNothing) {
    auto c = prepared(128, noise(5000, 12, 1000.0f));
    auto x = noise(1024, 13);
    // The tail is sized before the guard starts, since creating this vector allocates.
    std::vector<float> tail(c.maximum_drain_frames());
    platform::testing::AllocationGuard guard;
    (void)c.process_in_place(x);
    (void)c.drain(tail);
    // The reset reopens the drained convolver, so the last call goes through processing again and
    // not through the refusal.
    c.reset();
    (void)c.process_in_place(std::span(x).first(100));
}

}  // namespace
