#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "pitch/capo_stream/capo_drop_set.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_capo::CapoStreamConfig;
using orvel_capo::PreparedCapoDropSet;
using orvel_capo::PreparedCapoStream;

CapoStreamConfig config_for(std::uint64_t n, std::uint64_t h, std::int8_t shift) {
    CapoStreamConfig c;
    c.max_block_frames = 1024;
    c.analysis_frames = n;
    c.hop_frames = h;
    c.sample_rate_hz = 48000;
    c.shift = shift;
    return c;
}

// Noise, then a decaying chord with an onset in the middle, then silence:
// peaks that continue, restart and vanish.
std::vector<float> material(std::size_t length) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> out(length, 0.0f);
    const std::size_t third = length / 3;
    for (std::size_t i = 0; i < third; ++i) out[i] = d(rng);
    for (std::size_t i = third; i < 2 * third; ++i) {
        const double t = static_cast<double>(i - third) / 48000.0;
        double v = 0.0;
        for (const double hz : {98.0, 146.83, 196.0, 246.94, 392.0})
            v += 0.15 * std::sin(2.0 * std::numbers::pi * hz * t);
        out[i] = static_cast<float>(v * std::exp(-3.0 * t));
    }
    return out;
}

constexpr std::size_t k_drops = PreparedCapoDropSet::k_drops;

// Drop d's output of the set, every drop in one call per block.
std::vector<std::vector<float>> run_set(PreparedCapoDropSet& set, const std::vector<float>& input, std::size_t block) {
    std::vector<std::vector<float>> out(k_drops, std::vector<float>(input.size()));
    std::vector<float> scratch(k_drops * block);
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        set.process(std::span<const float>(input).subspan(at, n), scratch, block);
        for (std::size_t d = 0; d < k_drops; ++d) {
            for (std::size_t i = 0; i < n; ++i) out[d][at + i] = scratch[d * block + i];
        }
    }
    return out;
}

std::vector<float> run_stream(const CapoStreamConfig& config, std::uint64_t offset, const std::vector<float>& input) {
    auto stream = PreparedCapoStream::prepare_with_hop_offset(config, offset).value();
    std::vector<float> out(input.size());
    for (std::size_t at = 0; at < input.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, input.size() - at);
        EXPECT_TRUE(stream.process(std::span<const float>(input).subspan(at, n), std::span<float>(out).subspan(at, n)));
    }
    return out;
}

// Each drop of the set against a capo stream of that shift and the set's hop
// offset on the same samples. The set turns a region by a product where the
// stream takes the sine and cosine of each bin's phase, so the double sums
// may differ in their last bits: a sample may round to the neighbouring
// float, no more. Offsets 0, inside a hop, and beyond one (taken mod H).
TEST(PreparedCapoDropSet, EachDropIsItsCapoStreamAtTheSetsHopOffset) {
    struct Case {
        std::uint64_t n, h, offset;
    };
    for (const Case c : {Case{2048, 512, 0}, Case{4096, 1024, 0}, Case{2048, 512, 256}, Case{2048, 512, 512 + 64},
                         Case{4096, 1024, 1023}}) {
        const std::vector<float> input = material(6 * c.n);
        auto set = PreparedCapoDropSet::prepare_with_hop_offset(config_for(c.n, c.h, 0), c.offset).value();
        EXPECT_EQ(set.latency_frames(), c.n);
        EXPECT_EQ(set.hop_offset(), c.offset % c.h);
        const auto drops = run_set(set, input, 1024);
        for (std::size_t d = 0; d < k_drops; ++d) {
            SCOPED_TRACE(::testing::Message() << "N " << c.n << ", offset " << c.offset << ", drop " << d + 1);
            const auto expected =
                run_stream(config_for(c.n, c.h, static_cast<std::int8_t>(-static_cast<int>(d + 1))), c.offset, input);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                if (std::bit_cast<std::uint32_t>(drops[d][i]) == std::bit_cast<std::uint32_t>(expected[i])) continue;
                ASSERT_NEAR(drops[d][i], expected[i], 1.2e-7f * std::fabs(expected[i]) + 1e-12f) << i;
                // The rounding residue of frames that fade into silence
                // (around 1e-20) differs freely; only audible samples count.
                if (std::fabs(expected[i]) > 1e-12f) differing += 1;
            }
            EXPECT_LE(differing, input.size() / 1000);
        }
    }
}

// Any split into blocks gives the same bits; reset equals a fresh set (its
// hop offset primed again); no allocation while processing or resetting.
TEST(PreparedCapoDropSet, BlockSplitsResetAndNoAllocation) {
    const std::vector<float> input = material(5 * 2048);
    auto prepare = [] { return PreparedCapoDropSet::prepare_with_hop_offset(config_for(2048, 512, 0), 200).value(); };
    auto fresh = prepare();
    const auto reference = run_set(fresh, input, 1024);
    auto used = prepare();
    (void)run_set(used, material(3000), 700);
    std::vector<float> scratch(k_drops * 333);
    {
        platform::testing::AllocationGuard guard;
        used.reset();
        used.process(std::span<const float>(input).first(333), scratch, 333);
        used.reset();
    }
    EXPECT_EQ(run_set(used, input, 333), reference);
    auto split = prepare();
    EXPECT_EQ(run_set(split, input, 1), reference);
}

}  // namespace
