#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "effects/suite/doubler_v2.hpp"
#include "effects/suite/tests/effects_test_util.hpp"

namespace orvel_full_effects_suite {
namespace {

using namespace testing;
using Id = FullEffectsParameterId;

TEST(DoublerV2, BufferSizes) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
    };
    for (const Case& c : {Case{44100, 1857}, Case{48000, 2020}, Case{88200, 3709}, Case{96000, 4036}}) {
        EXPECT_EQ(doubler_buffer_frames(c.rate), c.frames);
        EXPECT_EQ(PreparedDoublerV2(c.rate, FullEffectsParameters::default_parameters()).buffer_length(), c.frames);
    }
}

TEST(DoublerV2DeathTest, RefusesAnUnsupportedRate) {
    EXPECT_DEATH(PreparedDoublerV2(10, FullEffectsParameters::default_parameters()), "supported rate");
}

// A character change while sounding: fade out over R, switch with a cleared
// history, fade back in over R.
TEST(DoublerV2, CharacterChangeWhileSoundingFadesOutSwitchesAndFadesIn) {
    const std::uint32_t rate = 48000;
    auto p = with({{Id::DoublerEnabled, 1.0f}, {Id::DoublerAmount, 0.8f}});
    PreparedDoublerV2 unit(rate, p);
    const std::uint32_t r = rack_ramp_frames(rate);
    ASSERT_TRUE(unit.begin_block());
    for (int i = 0; i < 4000; ++i) unit.process_sample(0.3f * std::sin(0.05f * i), 0.1f);

    ASSERT_TRUE(p.set_normalized(Id::DoublerCharacter, 1.0f).has_value());
    unit.set_parameters(p);
    EXPECT_EQ(unit.pending_character(), std::optional<bool>(true));
    EXPECT_TRUE(unit.begin_block());
    for (std::uint32_t i = 0; i < r; ++i) unit.process_sample(0.3f, 0.1f);
    EXPECT_TRUE(unit.amount_ramp().at_rest_at(0.0f));
    EXPECT_FALSE(unit.character());  // the switch happens on the next frame
    unit.process_sample(0.3f, 0.1f);
    EXPECT_TRUE(unit.character());
    EXPECT_FALSE(unit.pending_character().has_value());
    EXPECT_EQ(unit.amount_ramp().remaining, r - 1);
    EXPECT_EQ(unit.history_frames(), 1u);  // cleared at the switch, then this frame's write
    for (std::uint32_t i = 1; i < r; ++i) unit.process_sample(0.3f, 0.1f);
    EXPECT_TRUE(unit.amount_ramp().at_rest_at(0.65f * 0.8f));
}

TEST(DoublerV2, CharacterSwitchesAtOnceWhileDisabled) {
    auto p = with({{Id::DoublerAmount, 0.8f}});
    PreparedDoublerV2 unit(44100, p);
    EXPECT_FALSE(unit.begin_block());
    ASSERT_TRUE(p.set_normalized(Id::DoublerCharacter, 1.0f).has_value());
    unit.set_parameters(p);
    EXPECT_TRUE(unit.pending_character().has_value());
    EXPECT_FALSE(unit.begin_block());
    EXPECT_TRUE(unit.character());
    EXPECT_FALSE(unit.pending_character().has_value());
    EXPECT_TRUE(unit.amount_ramp().at_rest_at(0.0f));
}

// The lags at which (out - in) correlates most with the mono input.
std::vector<double> strongest_lags_ms(bool character) {
    const std::uint32_t rate = 48000;
    PreparedDoublerV2 unit(rate, with({{Id::DoublerEnabled, 1.0f},
                                       {Id::DoublerAmount, 1.0f},
                                       {Id::DoublerWidth, 0.0f},
                                       {Id::DoublerTone, 1.0f},
                                       {Id::DoublerCharacter, character ? 1.0f : 0.0f}}));
    Stereo in = noise(rate, 21);
    in.right = in.left;
    const Stereo out = run(unit, in);
    std::vector<double> correlation(2000, 0.0);
    for (std::size_t lag = 1; lag < correlation.size(); ++lag)
        for (std::size_t i = 4000; i < in.left.size(); ++i)
            correlation[lag] += static_cast<double>(out.left[i] - in.left[i]) * in.left[i - lag];
    std::vector<double> lags;
    for (int k = 0; k < 2; ++k) {
        const auto best = std::max_element(correlation.begin(), correlation.end(),
                                           [](double a, double b) { return std::fabs(a) < std::fabs(b); });
        const std::size_t at = static_cast<std::size_t>(best - correlation.begin());
        lags.push_back(1000.0 * static_cast<double>(at) / rate);
        for (std::size_t j = at > 48 ? at - 48 : 0; j < std::min(correlation.size(), at + 48); ++j)
            correlation[j] = 0.0;
    }
    std::sort(lags.begin(), lags.end());
    return lags;
}

TEST(DoublerV2, TapDelaysOfBothCharacters) {
    const auto first = strongest_lags_ms(false);
    EXPECT_NEAR(first[0], 12.8, 0.3);
    EXPECT_NEAR(first[1], 20.4, 0.35);
    const auto second = strongest_lags_ms(true);
    EXPECT_NEAR(second[0], 17.2, 0.5);
    EXPECT_NEAR(second[1], 29.6, 0.65);
}

TEST(DoublerV2, ResetEqualsAFreshUnit) {
    auto p = with({{Id::DoublerEnabled, 1.0f}, {Id::DoublerAmount, 0.5f}});
    PreparedDoublerV2 unit(96000, p);
    run(unit, noise(20000, 1));
    ASSERT_TRUE(p.set_normalized(Id::DoublerTone, 0.1f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::DoublerWidth, 0.9f).has_value());
    unit.set_parameters(p);
    run(unit, noise(3000, 2));
    unit.reset(p);
    PreparedDoublerV2 fresh(96000, p);
    const Stereo in = noise(30000, 3);
    expect_bit_identical(run(unit, in), run(fresh, in));
}

// Announcing each block's length lets the doubler work ahead (ramps, LFO
// sines and tap reads for many frames at once); the output must be that of
// frame-by-frame processing bit for bit, also through process_block (each
// stage over the planned frames): while the history fills, across
// glides that start between blocks, a character switch that falls inside a
// block (the amount fades out, the taps switch with a cleared history) and a
// reset in the middle of a block.
TEST(DoublerV2, WorkingAheadEqualsFrameByFrame) {
    for (const auto& [rate, calls] : {std::pair{44100u, AheadCalls::PerFrame},
                                      {96000u, AheadCalls::PerFrame},
                                      {48000u, AheadCalls::PerBlock},
                                      {88200u, AheadCalls::PerBlock}}) {
        SCOPED_TRACE(rate);
        const auto p = with({{Id::DoublerEnabled, 1.0f}, {Id::DoublerAmount, 0.9f}});
        PreparedDoublerV2 ahead(rate, p), frame_by_frame(rate, p);
        auto changed = p;
        for (const auto& [id, v] :
             {std::pair{Id::DoublerCharacter, 1.0f}, {Id::DoublerWidth, 0.9f}, {Id::DoublerTone, 0.1f}})
            ASSERT_TRUE(changed.set_normalized(id, v).has_value());
        constexpr std::size_t k_block = 333;
        expect_working_ahead_equals_frame_by_frame(ahead, frame_by_frame, noise(rate / 2, rate), changed, k_block,
                                                   20 * k_block, 50 * k_block + 7, calls);
        EXPECT_TRUE(ahead.character());
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite
