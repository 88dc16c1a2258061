#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "effects/suite/modulation_v2.hpp"
#include "effects/suite/tests/effects_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_effects_suite {
namespace {

using namespace testing;
using Id = FullEffectsParameterId;
using Child = ModulationChild;

constexpr std::uint32_t only(Child c) { return 1u << (8 * static_cast<unsigned>(c)); }

TEST(ModulationV2, SizesRampLengthAndStartingChild) {
    struct Case {
        std::uint32_t rate;
        std::size_t buffer;
        std::uint32_t ramp;
    };
    const Case cases[] = {{44100, 1768, 882}, {48000, 1924, 960}, {88200, 3532, 1764}, {96000, 3844, 1920}};
    for (const Case& c : cases) {
        PreparedModulationV2 unit(c.rate, FullEffectsParameters::default_parameters());
        EXPECT_EQ(modulation_buffer_frames(c.rate), c.buffer);
        EXPECT_EQ(unit.chorus_buffer().length(), c.buffer);
        EXPECT_EQ(unit.flanger_buffer().length(), c.buffer);
        EXPECT_EQ(unit.ramp_frames(), c.ramp);
    }
    struct Mode {
        float value;
        Child enabled;
    };
    for (const Mode& m : {Mode{0.0f, Child::Chorus}, Mode{1.0f / 3.0f, Child::Phaser},
                          Mode{2.0f / 3.0f, Child::Flanger}, Mode{1.0f, Child::Tremolo}}) {
        PreparedModulationV2 unit(48000, with({{Id::ModMode, m.value}}));
        for (Child c : {Child::Chorus, Child::Phaser, Child::Flanger, Child::Tremolo})
            EXPECT_TRUE(unit.enable_ramp(c).at_rest_at(c == m.enabled ? 1.0f : 0.0f)) << m.value;
    }
}

TEST(ModulationV2DeathTest, RefusesAnUnsupportedRate) {
    EXPECT_DEATH(PreparedModulationV2(32000, FullEffectsParameters::default_parameters()), "supported rate");
}

TEST(ModulationV2, IdleWhileTheMixesRestAtZero) {
    auto p = FullEffectsParameters::default_parameters();
    PreparedModulationV2 unit(48000, p);
    EXPECT_FALSE(unit.begin_block());  // mod_enabled 0: every mix rests at 0

    ASSERT_TRUE(p.set_normalized(Id::ModEnabled, 1.0f).has_value());
    unit.set_parameters(p);
    EXPECT_TRUE(unit.begin_block());
    for (int i = 0; i < 2000; ++i) unit.process_sample(0.1f, 0.1f);

    ASSERT_TRUE(p.set_normalized(Id::ModEnabled, 0.0f).has_value());
    unit.set_parameters(p);
    EXPECT_TRUE(unit.begin_block());  // the mixes fade out over R frames first
    for (std::uint32_t i = 0; i < unit.ramp_frames(); ++i) unit.process_sample(0.1f, 0.1f);
    EXPECT_FALSE(unit.begin_block());
    EXPECT_TRUE(unit.idle());
}

// The tremolo has no memory: compare with the formula computed here.
TEST(ModulationV2, TremoloAgainstDirectComputation) {
    const std::uint32_t rate = 48000;
    const auto p = with({{Id::ModEnabled, 1.0f},
                         {Id::ModMode, 1.0f},
                         {Id::ModDepth, 0.7f},
                         {Id::ModStereo, 0.3f},
                         {Id::ModRate, 0.6f},
                         {Id::ModMix, 0.9f}});
    PreparedModulationV2 unit(rate, p);
    ASSERT_TRUE(unit.begin_block());
    const float r = p.mod_rate_hz_voice(3), d = 0.7f, m = 0.8f * 0.9f;
    float phase = 0.0f;
    for (int n = 0; n < 20000; ++n) {
        const float x_l = 0.5f * std::sin(0.01f * n), x_r = -0.25f;
        float phase_r = phase + 0.5f * 0.3f;
        if (phase_r >= 1.0f) phase_r -= 1.0f;
        const float y_l =
            x_l *
            std::sqrt(std::max(0.0f, 1.0f - d * (0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * phase))));
        const float y_r =
            x_r *
            std::sqrt(std::max(0.0f, 1.0f - d * (0.5f + 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * phase_r))));
        const auto [l, rr] = unit.process_sample(x_l, x_r);
        ASSERT_NEAR(l, x_l + (y_l - x_l) * m, 1e-6f) << n;
        ASSERT_NEAR(rr, x_r + (y_r - x_r) * m, 1e-6f) << n;
        phase += r / static_cast<float>(rate);
        if (phase >= 1.0f) phase -= 1.0f;
    }
}

TEST(ModulationV2, TremoloDepthEndsAndEnvelopePeriod) {
    const std::uint32_t rate = 48000;
    const std::size_t frames = 30000;
    // Depth 0: gain 1, the input passes exactly.
    {
        PreparedModulationV2 unit(rate, with({{Id::ModEnabled, 1.0f}, {Id::ModMode, 1.0f}, {Id::ModDepth, 0.0f}}));
        const Stereo in = noise(frames, 7);
        const Stereo out = run(unit, in);
        for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(bits(out.left[i]), bits(in.left[i])) << i;
    }
    // Depth 1 at rate 8 Hz: the gain reaches 0 (output x (1 - m)) once per 6000 frames.
    PreparedModulationV2 unit(rate, with({{Id::ModEnabled, 1.0f},
                                          {Id::ModMode, 1.0f},
                                          {Id::ModDepth, 1.0f},
                                          {Id::ModRate, 1.0f},
                                          {Id::ModMix, 1.0f}}));
    const Stereo out = run(unit, constant(frames, 0.5f));
    std::vector<std::size_t> minima;
    for (std::size_t i = 1; i + 1 < frames; ++i)
        if (out.left[i] < out.left[i - 1] && out.left[i] <= out.left[i + 1]) minima.push_back(i);
    ASSERT_GE(minima.size(), 4u);
    const float lowest = *std::min_element(out.left.begin(), out.left.end());
    EXPECT_NEAR(lowest, 0.5f * (1.0f - 0.8f), 1e-3f);
    EXPECT_NEAR(minima.front(), 1500.0, 2.0);  // sin = 1 a quarter period in
    for (std::size_t k = 1; k < minima.size(); ++k) EXPECT_NEAR(minima[k] - minima[k - 1], 6000.0, 2.0);
}

TEST(ModulationV2, ChorusOfAConstantIsTheConstant) {
    PreparedModulationV2 unit(48000, with({{Id::ModEnabled, 1.0f}, {Id::ModMix, 1.0f}, {Id::ModDepth, 1.0f}}));
    const Stereo out = run(unit, constant(48000, 0.3f));
    for (std::size_t i = 2000; i < 48000; ++i) {
        ASSERT_NEAR(out.left[i], 0.3f, 4 * 3e-8f) << i;
        ASSERT_NEAR(out.right[i], 0.3f, 4 * 3e-8f) << i;
    }
}

// Two children with equal mixes: x + ((w1 + w2) / 2 - x) m. The chorus of a
// constant is the constant, so w1 = x.
TEST(ModulationV2, TwoChildrenWithEqualMixesAverage) {
    const float d = 0.8f, m = 0.8f * 0.6f;
    PreparedModulationV2 unit(
        48000, with({{Id::ModEnabled, 1.0f}, {Id::ModDepth, d}, {Id::ModMix, 0.6f}, {Id::ModRate, 1.0f}}));
    unit.set_child_enables(only(Child::Chorus) | only(Child::Tremolo));
    const Stereo out = run(unit, constant(20000, 0.4f));  // the tremolo fades in over R = 960 frames
    for (std::size_t i = 2000; i < 20000; ++i) {
        const float lowest_gain = std::sqrt(1.0f - d), w = 0.4f;
        const float trem_min = w * lowest_gain;
        EXPECT_GE(out.left[i], w + ((w + trem_min) / 2.0f - w) * m - 1e-6f) << i;
        EXPECT_LE(out.left[i], w + 1e-6f) << i;
    }
    const float lowest = *std::min_element(out.left.begin() + 2000, out.left.end());
    EXPECT_NEAR(lowest, 0.4f + ((0.4f + 0.4f * std::sqrt(1.0f - d)) / 2.0f - 0.4f) * m, 1e-5f);
}

TEST(ModulationV2, FlangerBufferStaysWithinFour) {
    PreparedModulationV2 unit(
        48000,
        with({{Id::ModEnabled, 1.0f}, {Id::ModMode, 2.0f / 3.0f}, {Id::ModFeedback, 0.0f}, {Id::ModDepth, 0.3f}}));
    ASSERT_TRUE(unit.begin_block());
    float held = 0.0f;
    for (int n = 0; n < 20000; ++n) {
        const float x = 100.0f * std::sin(0.05f * n);
        unit.process_sample(x, -x);
        const auto& b = unit.flanger_buffer();
        const std::size_t newest = (b.write_index() + b.length() - 1) % b.length();
        held = std::max({held, std::fabs(b.left()[newest]), std::fabs(b.right()[newest])});
    }
    EXPECT_LE(held, 4.0f);
    EXPECT_EQ(held, 4.0f);
}

TEST(ModulationV2, ChorusDelayLiesInItsWindow) {
    const std::uint32_t rate = 48000;
    const float depth = 0.4f;
    PreparedModulationV2 unit(rate, with({{Id::ModEnabled, 1.0f}, {Id::ModMix, 1.0f}, {Id::ModDepth, depth}}));
    const std::size_t frames = 96000;
    const Stereo in = noise(frames, 99);
    const Stereo out = run(unit, in);
    // wet = x + (out - x) / m
    std::vector<float> wet(frames);
    for (std::size_t i = 0; i < frames; ++i) wet[i] = in.left[i] + (out.left[i] - in.left[i]) / 0.8f;
    std::size_t best_lag = 0;
    double best = 0.0;
    for (std::size_t lag = 1; lag < 2000; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 4000; i < frames; ++i) sum += wet[i] * in.left[i - lag];
        if (sum > best) {
            best = sum;
            best_lag = lag;
        }
    }
    const double ms = 1000.0 * static_cast<double>(best_lag) / rate;
    EXPECT_GE(ms, 15.0);
    EXPECT_LE(ms, 15.0 + (1.0 + 5.0 * depth));
}

// Constant 0.5 through the tremolo alone (depth 1, mix 0.8), driven block by
// block: the child is switched off, and once the unit has idled, on again.
struct SwitchRun {
    std::vector<float> out;
    std::size_t off_at = 0;    // first frame after the switch-off
    std::size_t fade_end = 0;  // first frame of the first idle block
    std::size_t on_at = 0;     // first frame after the switch-on
    std::uint32_t ramp = 0;
};

SwitchRun switch_tremolo_off_and_on() {
    PreparedModulationV2 unit(
        48000, with({{Id::ModEnabled, 1.0f}, {Id::ModMode, 1.0f}, {Id::ModDepth, 1.0f}, {Id::ModMix, 1.0f}}));
    const std::size_t block = 64;
    SwitchRun run;
    run.ramp = unit.ramp_frames();
    for (std::size_t b = 0; b < 2000; ++b) {
        if (b == 500) {
            unit.set_child_enables(0);
            run.off_at = run.out.size();
        }
        if (b == 500 + 2 * run.ramp / block) {
            EXPECT_TRUE(unit.idle());
            unit.set_child_enables(only(Child::Tremolo));
            run.on_at = run.out.size();
        }
        const bool runs = unit.begin_block();
        if (run.off_at > 0 && !runs && run.fade_end == 0) run.fade_end = run.out.size();
        for (std::size_t i = 0; i < block; ++i) run.out.push_back(runs ? unit.process_sample(0.5f, 0.5f).first : 0.5f);
    }
    return run;
}

float largest_step(const std::vector<float>& out, std::size_t from, std::size_t to) {
    float largest = 0.0f;
    for (std::size_t i = from + 1; i < to; ++i) largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
    return largest;
}

// While the enables sum to less than 1 the dry term fades with them, so the
// level does not jump when the last child's enable reaches 0.
TEST(ModulationV2, LastChildFadesOutWithoutALevelJump) {
    const SwitchRun run = switch_tremolo_off_and_on();
    ASSERT_GT(run.fade_end, run.off_at);
    EXPECT_LT(largest_step(run.out, 0, run.on_at), 0.01f);
    // Once the enable has reached 0 the output is the input, bit for bit.
    for (std::size_t i = run.off_at + run.ramp; i < run.on_at; ++i) ASSERT_EQ(bits(run.out[i]), bits(0.5f)) << i;
}

// Waking from idle lets the enable ramps glide, so a child switched on fades in.
TEST(ModulationV2, ChildSwitchedOnFromIdleFadesIn) {
    const SwitchRun run = switch_tremolo_off_and_on();
    EXPECT_LT(largest_step(run.out, run.on_at - 1, run.out.size()), 0.01f);
    EXPECT_NE(run.out[run.on_at + run.ramp / 2], 0.5f);
    EXPECT_LT(*std::min_element(run.out.end() - 48000, run.out.end()), 0.2f);  // the tremolo is back
}

TEST(ModulationV2, ResetEqualsAFreshUnit) {
    const std::uint32_t rate = 44100;
    auto p = with({{Id::ModEnabled, 1.0f}, {Id::ModMode, 2.0f / 3.0f}});
    PreparedModulationV2 unit(rate, p);
    const Stereo in = noise(44100, 3);
    run(unit, in);
    ASSERT_TRUE(p.set_normalized(Id::ModDepth, 0.9f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::ModFlangerFeedback, 0.95f).has_value());
    ASSERT_TRUE(p.set_normalized(Id::ModMix, 0.7f).has_value());
    unit.set_parameters(p);
    run(unit, in);
    unit.reset(p);
    PreparedModulationV2 fresh(rate, p);
    const Stereo a = run(unit, in), b = run(fresh, in);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        ASSERT_EQ(bits(a.left[i]), bits(b.left[i])) << i;
        ASSERT_EQ(bits(a.right[i]), bits(b.right[i])) << i;
    }
}

TEST(ModulationV2, ProcessingDoesNotAllocate) {
    auto p = with({{Id::ModEnabled, 1.0f}});
    PreparedModulationV2 unit(48000, p);
    ASSERT_TRUE(p.set_normalized(Id::ModRate, 0.9f).has_value());
    platform::testing::AllocationGuard guard;
    unit.set_child_enables(0x01010101u);
    unit.set_parameters(p);
    for (int b = 0; b < 100; ++b) {
        if (!unit.begin_block()) continue;
        for (int i = 0; i < 64; ++i) unit.process_sample(0.1f * std::sin(0.1f * i), 0.2f);
    }
}

// Announcing each block's length lets the unit work ahead (ramps, LFO
// sines, phaser coefficients and the chorus's reads for many frames at once),
// and process_block runs each child over a stretch of frames (the flanger's
// reads as far ahead as its writes allow); the output must be that of
// frame-by-frame processing bit for bit: every child on while the histories
// fill, across glides that start between blocks and a reset in the middle of
// a block.
TEST(ModulationV2, WorkingAheadEqualsFrameByFrame) {
    for (const auto& [rate, calls] : {std::pair{48000u, AheadCalls::PerFrame},
                                      {88200u, AheadCalls::PerFrame},
                                      {44100u, AheadCalls::PerBlock},
                                      {96000u, AheadCalls::PerBlock}}) {
        SCOPED_TRACE(rate);
        const auto p = with({{Id::ModEnabled, 1.0f}, {Id::ModMix, 0.8f}, {Id::ModFeedback, 0.7f}});
        PreparedModulationV2 ahead(rate, p), frame_by_frame(rate, p);
        ahead.set_child_enables(0x01010101u);
        frame_by_frame.set_child_enables(0x01010101u);
        auto changed = p;
        for (const auto& [id, v] :
             {std::pair{Id::ModRate, 0.9f}, {Id::ModDepth, 1.0f}, {Id::ModStereo, 0.3f}, {Id::ModFeedback, 0.2f}})
            ASSERT_TRUE(changed.set_normalized(id, v).has_value());
        constexpr std::size_t k_block = 333;
        expect_working_ahead_equals_frame_by_frame(ahead, frame_by_frame, noise(rate / 2, rate), changed, k_block,
                                                   20 * k_block, 50 * k_block + 7, calls);
    }
}

// At the defaults every child runs the same LFO, so the unit working ahead
// takes each distinct row of sines once and copies it to the children that
// share it. A child leaving the shared LFO mid-run (its rows then match the
// others' in their first frames only), or a child whose two sides share one
// row, must still get its own sines: the output stays that of frame-by-frame
// processing bit for bit.
TEST(ModulationV2, ChildrenSharingAnLfoKeepTheirOwnSines) {
    using Change = std::vector<std::pair<Id, float>>;
    for (const auto& [name, change] :
         {std::pair{"chorus leaves", Change{{Id::ModChorusRate, 0.9f}}},
          {"tremolo leaves, flanger sides meet", Change{{Id::ModTremoloRate, 0.1f}, {Id::ModFlangerStereo, 0.0f}}},
          {"phaser sides meet", Change{{Id::ModPhaserStereo, 0.0f}}}}) {
        SCOPED_TRACE(name);
        expect_child_change_keeps_frame_by_frame<PreparedModulationV2>(
            with({{Id::ModEnabled, 1.0f}, {Id::ModMix, 0.8f}, {Id::ModDepth, 0.9f}}), change);
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite
