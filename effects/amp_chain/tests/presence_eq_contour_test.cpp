/*
 * Tests two prepared filter stages at 48 kHz: a two-lane presence filter processed in place, and a
 * one-lane chain whose sections 0 to 3 serve the four bands and 4 to 6 the contour. Control values
 * become section targets, which are checked as frequency responses, and the same values then drive
 * a stage through which audio is passed. A changed target glides for 960 frames; if it is a bypass
 * target, the section runs 960 more at a 0 dB design before it becomes a pass-through. Many checks
 * compare bit patterns or exact frame counts, so block lengths and the order of calls inside a
 * test matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "effects/amp_chain/eq_contour.hpp"
#include "effects/amp_chain/presence.hpp"
#include "effects/amp_chain/tests/amp_chain_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_dsp {
namespace {

using orvel_effects::SetterResult;
using testing::bits;
using Channel = PreparedFullPresence::Channel;

// Must match the integer 48000 given to the prepare and target functions, or the responses would
// be evaluated at the wrong frequencies.
constexpr double k_rate = 48000.0;

// The result is dereferenced unchecked, so callers pass valid values only. Tests of bad values
// hand raw floats to the stage's own setter instead.
FullPresenceControl control(float v) { return *FullPresenceControl::create(v); }

// Needs five valid values. A failed EXPECT is recorded but does not stop the function, and ASSERT
// cannot be used in a function that returns a value.
FullEqContourParameters eq(float low, float low_mid, float high_mid, float high, float contour) {
    auto p = make_eq_contour_parameters(low, low_mid, high_mid, high, contour);
    EXPECT_TRUE(p.has_value());
    return *p;
}

// The block argument is the longest block the stage will accept, not a length that calls must use.
// The lane count is fixed at two here and at one in contour_stage.
PreparedFullPresence presence(float v, std::uint64_t block = 1024) {
    auto stage = PreparedFullPresence::prepare(testing::spec(48000, block, 2), control(v));
    EXPECT_TRUE(stage.has_value());
    return *stage;
}

PreparedFullEqContour contour_stage(const FullEqContourParameters& p, std::uint64_t block = 1024) {
    auto stage = PreparedFullEqContour::prepare(testing::spec(48000, block, 1), p);
    EXPECT_TRUE(stage.has_value());
    return *stage;
}

// The response of the whole chain of targets at f, in dB.
double chain_db(const PreparedFullEqContour::Targets& targets, double f) {
    // The sections run in series, so their gains multiply and their decibels add.
    double db = 0.0;
    for (const SectionTarget& t : targets) db += testing::response_db(t.coefficients, f, k_rate);
    return db;
}

// An identity target, bypass-targeted, whose 0 dB design has equal numerator
// and denominator (a flat response at every frequency).
bool rests_at_identity(const SectionTarget& t) {
    // With b1 equal to a1 and b2 equal to a2, numerator and denominator cancel. The nonzero a1
    // demands a real filter design at 0 dB, so a plain pass-through stored as the rest design
    // would fail.
    const SectionCoefficients& r = t.rest;
    return t.coefficients == SectionCoefficients{} && t.bypass_target && r.b0 == 1.0f && r.b1 == r.a1 && r.b2 == r.a2 &&
           r.a1 != 0.0f;
}

TEST(AmpChainStages, RefuseTheOtherLaneCount) {
    // Each stage is offered the lane count that the other one needs, and the error carries the
    // count that was given.
    const auto p = PreparedFullPresence::prepare(testing::spec(48000, 64, 1), control(0.5f));
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), LaneCountError{1});
    const auto e = PreparedFullEqContour::prepare(testing::spec(48000, 64, 2), FullEqContourParameters::neutral());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), LaneCountError{2});
}

TEST(Presence, HalfIsBypassedBitForBitAndRepairsNan) {
    auto stage = presence(0.5f);
    EXPECT_TRUE(stage.section().bypassed());
    // The values are ones that filter arithmetic could alter even at unity gain: adding +0.0 to
    // -0.0 loses the sign, and a subnormal such as 1e-40 may be flushed to zero.
    std::vector<float> left = {0.3f, -0.0f, 1e-40f, std::nanf(""), 7.5f};
    std::vector<float> right = {std::numeric_limits<float>::infinity(), 0.125f, -3.0f, 2e-39f, -1e30f};
    const auto l = left, r = right;
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Comparing bits tells -0.0 from +0.0, which a float comparison would not. A non-finite
        // input must come out as +0.0, whose bits are 0.
        EXPECT_EQ(bits(left[i]), std::isnan(l[i]) ? 0u : bits(l[i])) << i;
        EXPECT_EQ(bits(right[i]), std::isinf(r[i]) ? 0u : bits(r[i])) << i;
    }
    // One NaN went in on the left and one infinity on the right, so each channel counts its own. A
    // repaired input must not count as a bad output as well.
    EXPECT_EQ(stage.counters(Channel::Left).non_finite_inputs.value(), 1u);
    EXPECT_EQ(stage.counters(Channel::Right).non_finite_inputs.value(), 1u);
    EXPECT_EQ(stage.counters(Channel::Left).non_finite_outputs.value(), 0u);
}

TEST(Presence, EndsAreFourDecibelsAtTheCentreAndASineAgrees) {
    struct Case {
        float control;
        double db;
    };
    // The cases follow 8 dB times the distance from 0.5: 0.75 gives 8 * 0.25 = 2 dB, and 0 gives
    // -4 dB.
    for (const Case c : {Case{1.0f, 4.0}, Case{0.0f, -4.0}, Case{0.75f, 2.0}}) {
        const SectionTarget target = presence_target(48000, control(c.control));
        EXPECT_FALSE(target.bypass_target);
        const double designed = testing::response_db(target.coefficients, 3200.0, k_rate);
        EXPECT_NEAR(designed, c.db, 0.0005) << c.control;
        // Gains away from the centre are smaller in magnitude.
        EXPECT_LT(std::fabs(testing::response_db(target.coefficients, 800.0, k_rate)), std::fabs(c.db) / 2.0);

        // A steady 3200 Hz sine (15 frames a period) through the stage.
        auto stage = presence(c.control, 960);
        std::vector<float> left = testing::sine(9600, 3200.0, k_rate), right = left;
        // The stage was prepared for blocks of at most 960 frames, so the 9600 frames go through
        // in ten calls.
        for (std::size_t at = 0; at < left.size(); at += 960) {
            ASSERT_TRUE(
                stage.process_planar_in_place(std::span(left).subspan(at, 960), std::span(right).subspan(at, 960)));
        }
        // The first 4800 frames are dropped so that the filter's starting transient does not
        // disturb the measurement. The 4800 that remain hold exactly 320 periods of 15 frames.
        const std::span<const float> settled = std::span<const float>(left).subspan(4800);
        // Dividing by 0.5, the amplitude of the input sine, turns the measured amplitude into a
        // gain that can be set against the designed one.
        const double measured = 20.0 * std::log10(testing::amplitude_at(settled, 3200.0, k_rate) / 0.5);
        EXPECT_NEAR(measured, designed, 0.01) << c.control;
        EXPECT_EQ(left, right);
    }
}

TEST(Presence, GlidesToBypassAndClearsStates) {
    auto stage = presence(1.0f);
    EXPECT_FALSE(stage.section().bypassed());
    std::vector<float> left = testing::noise(1000, 3), right = testing::noise(1000, 4);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    // Refused values must not start a glide, which the zero frame count below confirms.
    EXPECT_EQ(stage.try_set_target(std::nanf("")), SetterResult::NonFinite);
    EXPECT_EQ(stage.try_set_target(-0.01f), SetterResult::OutOfRange);
    EXPECT_EQ(stage.section().frames_remaining(), 0u);
    EXPECT_EQ(stage.try_set_target(0.5f), SetterResult::Success);
    // 960 frames are 20 ms at 48 kHz.
    EXPECT_EQ(stage.section().frames_remaining(), 960u);
    EXPECT_EQ(stage.try_set_target(0.5f), SetterResult::Success);  // no second glide
    // 960 frames of glide to the 0 dB design, 960 more at it, then bypassed.
    for (const std::size_t frames : {959, 960}) {
        left.assign(frames, 0.25f);
        right.assign(frames, -0.25f);
        ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
        EXPECT_FALSE(stage.section().bypassed());
        // The states must hold something here, or finding them cleared at the end would prove
        // nothing.
        if (frames == 959) { EXPECT_NE(stage.state(Channel::Left), SectionState{}); }
    }
    EXPECT_EQ(stage.section().frames_remaining(), 0u);
    EXPECT_EQ(stage.section().settle_frames_remaining(), 1u);
    // The first of these two frames uses up the last of the settling count, and both must already
    // equal the input exactly.
    left.assign(2, 0.25f);
    right.assign(2, -0.25f);
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    EXPECT_TRUE(stage.section().bypassed());
    EXPECT_EQ(stage.state(Channel::Left), SectionState{});
    EXPECT_EQ(stage.state(Channel::Right), SectionState{});
    EXPECT_EQ(left, (std::vector<float>{0.25f, 0.25f}));
}

TEST(Presence, OverflowWritesZeroAndRestartsThatChannel) {
    auto stage = presence(1.0f);
    // 3e38 is still finite, below the float maximum of about 3.4e38, so it passes as an input. The
    // boost is what carries the result out of range.
    std::vector<float> left = {3e38f, 3e38f, 0.5f}, right = {0.5f, 0.25f, 0.0f};
    ASSERT_TRUE(stage.process_planar_in_place(left, right).has_value());
    EXPECT_EQ(left[0], 0.0f);
    // At least one, because the second 3e38 may overflow too.
    EXPECT_GE(stage.counters(Channel::Left).non_finite_outputs.value(), 1u);
    EXPECT_EQ(stage.counters(Channel::Right).non_finite_outputs.value(), 0u);
    // An infinity kept in the filter's feedback would spoil later samples, so a finite third
    // output shows that the state was restarted. The right channel must carry on undisturbed.
    EXPECT_TRUE(std::isfinite(left[2]));
    EXPECT_NE(right[1], 0.0f);
}

TEST(Presence, RefusedBlocksTouchNothing) {
    auto stage = presence(0.9f, 32);
    std::vector<float> left(33, 0.5f), right(33, 0.5f);
    // The error holds the given length first and the limit second.
    ASSERT_EQ(stage.process_planar_in_place(left, right).error(),
              orvel_effects::PlanarLengthError::block_too_long(33, 32));
    std::vector<float> shorter(32, 0.5f);
    ASSERT_EQ(stage.process_planar_in_place(std::span(left).first(32), shorter).has_value(), true);
    ASSERT_EQ(stage.process_planar_in_place(std::span(left).first(3), std::span(shorter).first(4)).error(),
              orvel_effects::PlanarLengthError::channel_length_mismatch(3, 4));
    // Frame 32 was part of the refused 33-frame block but not of the accepted 32-frame one, so it
    // must still hold its first value.
    EXPECT_EQ(left[32], 0.5f);
    // Both channels started alike and took the same 32 samples. Unequal states would mean that the
    // mismatched call had advanced one of them.
    EXPECT_EQ(stage.state(Channel::Left), stage.state(Channel::Right));
}

TEST(EqContour, NeutralBypassesEverySectionBitExactly) {
    auto stage = contour_stage(FullEqContourParameters::neutral());
    for (std::size_t i = 0; i < PreparedFullEqContour::k_sections; ++i) EXPECT_TRUE(stage.section(i).bypassed()) << i;
    EXPECT_FALSE(stage.is_smoothing());
    std::vector<float> block = testing::noise(1024, 9, 3.0f);
    // A subnormal and a negative zero are planted because a chain that still computed might change
    // them while ordinary samples came through intact.
    block[5] = 1e-42f;
    block[6] = -0.0f;
    const auto in = block;
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bits(block[i]), bits(in[i])) << i;
}

TEST(EqContour, LowBandAloneIsANineDecibelShelf) {
    const auto targets = PreparedFullEqContour::section_targets(48000, eq(1.0f, 0.5f, 0.5f, 0.5f, 0.0f));
    EXPECT_FALSE(targets[0].bypass_target);
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_TRUE(rests_at_identity(targets[i])) << i;
    // 1 Hz stands in for the flat low end of the shelf, where the gain is 18 dB times (1.0 - 0.5)
    // = 9 dB. At 120 Hz the shelf is halfway, at 4.5 dB.
    EXPECT_NEAR(testing::response_db(targets[0].coefficients, 1.0, k_rate), 9.0, 0.01);
    EXPECT_NEAR(testing::response_db(targets[0].coefficients, 120.0, k_rate), 4.5, 0.01);
    EXPECT_NEAR(testing::response_db(targets[0].coefficients, 8000.0, k_rate), 0.0, 0.05);

    auto stage = contour_stage(eq(1.0f, 0.5f, 0.5f, 0.5f, 0.0f));
    EXPECT_FALSE(stage.section(0).bypassed());
    for (std::size_t i = 1; i < PreparedFullEqContour::k_sections; ++i) EXPECT_TRUE(stage.section(i).bypassed());

    // The other ends: a cut of 9 dB for every band at 0, a high shelf at 4 kHz.
    const auto cut = PreparedFullEqContour::section_targets(48000, eq(0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(testing::response_db(cut[0].coefficients, 1.0, k_rate), -9.0, 0.01);
    EXPECT_NEAR(testing::response_db(cut[1].coefficients, 500.0, k_rate), -9.0, 0.001);
    EXPECT_NEAR(testing::response_db(cut[2].coefficients, 1600.0, k_rate), -9.0, 0.001);
    EXPECT_NEAR(testing::response_db(cut[3].coefficients, 4000.0, k_rate), -4.5, 0.01);
    // 23 kHz is just below the 24 kHz Nyquist limit, where the high shelf has nearly reached its
    // full cut.
    EXPECT_NEAR(testing::response_db(cut[3].coefficients, 23000.0, k_rate), -9.0, 0.05);
}

TEST(EqContour, ContourLiftsScoopsAndLifts) {
    const auto targets = PreparedFullEqContour::section_targets(48000, eq(0.5f, 0.5f, 0.5f, 0.5f, 1.0f));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(targets[i].bypass_target);
    struct Case {
        std::size_t section;
        double frequency, own_db, chain_db;
    };
    // Overlapping neighbours pull each section's own gain back in the chain. At 900 Hz the scoop
    // gives -10.2 dB and the two lifts add about 6.24 dB, which leaves -3.96 dB.
    for (const Case c : {Case{4, 500.0, 6.2, 3.00}, Case{5, 900.0, -10.2, -3.96}, Case{6, 1600.0, 6.1, 3.04}}) {
        EXPECT_FALSE(targets[c.section].bypass_target);
        EXPECT_NEAR(testing::response_db(targets[c.section].coefficients, c.frequency, k_rate), c.own_db, 0.001);
        EXPECT_NEAR(chain_db(targets, c.frequency), c.chain_db, 0.01) << c.frequency;
    }
    // Either zero bypasses all three.
    const auto off = PreparedFullEqContour::section_targets(48000, eq(0.5f, 0.5f, 0.5f, 0.5f, -0.0f));
    for (const SectionTarget& t : off) EXPECT_TRUE(rests_at_identity(t));
    // A small contour still runs all three.
    const auto small = PreparedFullEqContour::section_targets(48000, eq(0.5f, 0.5f, 0.5f, 0.5f, 1e-6f));
    for (std::size_t i = 4; i < 7; ++i) EXPECT_FALSE(small[i].bypass_target);
}

TEST(EqContour, BadValuesAreRefusedWithTheirIndex) {
    auto stage = contour_stage(FullEqContourParameters::neutral());
    struct Case {
        std::array<float, 5> values;
        EqParameterError error;
    };
    // The lowest bad index is reported: the second case has a NaN at 0 and 1.5 at 2, and the
    // answer is 0. Minus infinity is also below the range, but NonFinite takes precedence.
    const Case cases[] = {
        {{0.5f, 0.5f, 1.5f, 0.5f, 0.0f}, {2, ControlValueError::OutOfRange}},
        {{std::nanf(""), 0.5f, 1.5f, 0.5f, 0.0f}, {0, ControlValueError::NonFinite}},
        {{0.5f, 0.5f, 0.5f, 0.5f, -0.5f}, {4, ControlValueError::OutOfRange}},
        {{0.5f, -std::numeric_limits<float>::infinity(), 0.5f, 2.0f, 0.0f}, {1, ControlValueError::NonFinite}},
    };
    // All cases use the same stage, so a refusal that applied the valid values beside the bad one
    // would show as changed parameters or a started glide.
    for (const Case& c : cases) {
        const auto& v = c.values;
        const auto result = stage.try_set_parameters(v[0], v[1], v[2], v[3], v[4]);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(stage.parameters(), FullEqContourParameters::neutral());
        EXPECT_FALSE(stage.is_smoothing());
    }
    EXPECT_EQ(to_string(cases[0].error), "InvalidParameter { index: 2, kind: OutOfRange }");
    // A valid call after the refusals must still work, and 0.9 in the high band starts a glide.
    ASSERT_TRUE(stage.try_set_parameters(0.5f, 0.5f, 0.5f, 0.9f, 0.0f).has_value());
    EXPECT_TRUE(stage.is_smoothing());
}

TEST(EqContour, ABandReturnedToHalfGlidesSettlesThenBypassesAndClears) {
    auto stage = contour_stage(eq(1.0f, 0.5f, 0.5f, 0.5f, 0.0f));
    std::vector<float> block = testing::noise(500, 11);
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    EXPECT_NE(stage.section_state(0), SectionState{});

    stage.set_parameters(FullEqContourParameters::neutral());
    EXPECT_EQ(stage.section(0).frames_remaining(), 960u);
    EXPECT_FALSE(stage.section(0).bypassed());
    // Sections resting at identity are left alone.
    for (std::size_t i = 1; i < PreparedFullEqContour::k_sections; ++i) {
        // Their targets are the same before and after the change, so they must not begin a glide
        // of their own.
        EXPECT_TRUE(stage.section(i).bypassed());
        EXPECT_FALSE(stage.section(i).gliding());
    }
    // One frame short of the 960-frame glide, so the section is still moving when it is checked.
    block = testing::noise(959, 12);
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    EXPECT_TRUE(stage.is_smoothing());
    EXPECT_FALSE(stage.section(0).bypassed());
    EXPECT_NE(stage.section_state(0), SectionState{});
    // Then 960 frames at the 0 dB design of the shelf, its transient dying away.
    block = testing::noise(960, 14);
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    EXPECT_TRUE(stage.is_smoothing());
    EXPECT_FALSE(stage.section(0).bypassed());
    // The glide ends on the section's own 0 dB design, not on plain pass-through coefficients.
    // Those replace it only once the section is bypassed, as checked further down.
    EXPECT_EQ(stage.section(0).current(),
              PreparedFullEqContour::section_targets(48000, FullEqContourParameters::neutral())[0].rest);
    block = testing::noise(100, 13);
    const auto in = block;
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    EXPECT_FALSE(stage.is_smoothing());
    EXPECT_TRUE(stage.section(0).bypassed());
    EXPECT_EQ(stage.section_state(0), SectionState{});
    EXPECT_EQ(stage.section(0).current(), SectionCoefficients{});
    // From the 1920th frame on the stage passes its input exactly.
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(bits(block[i]), bits(in[i])) << i;
}

// The largest sample-to-sample step of a 100 Hz sine of amplitude 0.5
// through a stage at `from`, over the half second after `to` is set (the
// stage first settles for 0.2 s on `from`; with from == to nothing is set).
float largest_step(const FullEqContourParameters& from, const FullEqContourParameters& to) {
    // 9600 frames are 0.2 s and 24000 are half a second. Both must be multiples of the 480-frame
    // block, or the test for k_settle in the loop would never match and the change would not be
    // made.
    constexpr std::size_t k_settle = 9600, k_frames = 9600 + 24000;
    auto stage = contour_stage(from, 480);
    std::vector<float> y(k_frames);
    for (std::size_t n = 0; n < k_frames; ++n) {
        y[n] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / k_rate));
    }
    for (std::size_t at = 0; at < k_frames; at += 480) {
        if (at == k_settle) stage.set_parameters(to);
        stage.process_block(std::span(y).subspan(at, 480));
    }
    float step = 0.0f;
    // Starting at k_settle compares the first frame after the change with the last one before it,
    // so a jump at the seam counts. For scale, the unfiltered sine steps by at most about 0.5 * 2
    // * pi * 100 / 48000 = 0.0065.
    for (std::size_t n = k_settle; n < k_frames; ++n) step = std::max(step, std::fabs(y[n] - y[n - 1]));
    return step;
}

// Every jump of one control between its minimum, maximum, a middle value and
// flat, and all five controls between their maxima and neutral, moves the
// output no faster than 1.5 times the faster of the two settings' own steady
// output: no glide, and no switch to pass-through, throws a transient.
TEST(EqContour, JumpsBetweenSettingsDoNotClick) {
    const FullEqContourParameters flat = FullEqContourParameters::neutral();
    std::vector<std::pair<FullEqContourParameters, FullEqContourParameters>> jumps;
    for (std::size_t control = 0; control < 5; ++control) {
        // Index 4 is the contour, which is flat at 0, while the bands are flat at 0.5.
        const float flat_value = control == 4 ? 0.0f : 0.5f;
        const float middle = control == 4 ? 0.5f : 0.25f;
        const float values[] = {0.0f, 1.0f, middle, flat_value};
        for (const float a : values) {
            for (const float b : values) {
                // Equal values make no jump. Each band gives 12 ordered pairs; for the contour the
                // minimum is also the flat value, so it gives 10 pairs, some of them repeated.
                if (a == b) continue;
                std::array<float, 5> from = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f}, to = from;
                from[control] = a;
                to[control] = b;
                jumps.emplace_back(eq(from[0], from[1], from[2], from[3], from[4]),
                                   eq(to[0], to[1], to[2], to[3], to[4]));
            }
        }
    }
    const auto maxima = eq(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    jumps.emplace_back(maxima, flat);
    jumps.emplace_back(flat, maxima);
    for (const auto& [from, to] : jumps) {
        // The limit scales with the settings because a boosted output has larger steps even when
        // nothing changes. Passing the same setting twice measures that steady output.
        const float own = std::max(largest_step(from, from), largest_step(to, to));
        const float step = largest_step(from, to);
        EXPECT_LE(step, 1.5f * own) << "from (" << from.low.get() << ", " << from.low_mid.get() << ", "
                                    << from.high_mid.get() << ", " << from.high.get() << ", " << from.contour.get()
                                    << ") to (" << to.low.get() << ", " << to.low_mid.get() << ", " << to.high_mid.get()
                                    << ", " << to.high.get() << ", " << to.contour.get() << ")";
    }
}

TEST(EqContour, ResetDuringAGlideEqualsAFreshStage) {
    const auto target = eq(0.8f, 0.2f, 0.6f, 0.3f, 0.7f);
    auto stage = contour_stage(FullEqContourParameters::neutral());
    stage.set_parameters(target);
    std::vector<float> block = testing::noise(300, 21);
    // The NaN gives the input counter something for the reset to clear.
    block[10] = std::nanf("");
    ASSERT_TRUE(stage.try_process_block(block).has_value());
    EXPECT_EQ(stage.non_finite_inputs(), 1u);
    ASSERT_TRUE(stage.is_smoothing());
    // Reset jumps forward to the target last set, not back to where the glide began, and it also
    // clears the counter.
    stage.reset();
    EXPECT_FALSE(stage.is_smoothing());
    EXPECT_EQ(stage.non_finite_inputs(), 0u);
    const auto targets = PreparedFullEqContour::section_targets(48000, target);
    for (std::size_t i = 0; i < PreparedFullEqContour::k_sections; ++i) {
        EXPECT_TRUE(same_bits(stage.section(i).current(), targets[i].coefficients)) << i;
        EXPECT_EQ(stage.section(i).bypassed(), targets[i].bypass_target) << i;
    }

    auto fresh = contour_stage(target);
    std::vector<float> a = testing::noise(2048, 22), b = a;
    testing::in_pieces(
        a.size(), 1024, 0,
        [&](std::size_t at, std::size_t n) {
            stage.process_block(std::span(a).subspan(at, n));
            fresh.process_block(std::span(b).subspan(at, n));
        },
        [] {});
    // Equal bits over 2048 frames show that no filter state or part of the glide outlived the
    // reset, beyond what the coefficient checks can tell.
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << i;
}

TEST(EqContour, TooLongBlocksAreRefusedOrZeroed) {
    auto stage = contour_stage(eq(1.0f, 0.5f, 0.5f, 0.5f, 0.0f), 256);
    // Starts a glide before the block is refused, so its untouched count of 960 shows that no time
    // passed.
    stage.set_parameters(eq(0.0f, 0.5f, 0.5f, 0.5f, 1.0f));
    std::vector<float> block(257, 0.5f);
    const auto result = stage.try_process_block(block);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (MonoBlockTooLongError{257, 256}));
    EXPECT_EQ(block, std::vector<float>(257, 0.5f));
    EXPECT_EQ(stage.section(0).frames_remaining(), 960u);
    EXPECT_EQ(stage.section_state(0), SectionState{});

    // This call returns no error, so it silences the whole block instead, all 257 frames, and
    // still does not advance the glide.
    stage.process_block(block);
    EXPECT_EQ(block, std::vector<float>(257, 0.0f));
    EXPECT_EQ(stage.section(0).frames_remaining(), 960u);
}

TEST(EqContour, OverflowCountsAFaultAndClearsEveryState) {
    auto stage = contour_stage(eq(1.0f, 1.0f, 1.0f, 1.0f, 1.0f));
    std::vector<float> block = testing::noise(200, 31);
    block[100] = 3e38f;
    // The block ends on the bad sample, at index 100, so the cleared states can be seen before
    // later samples fill them again.
    ASSERT_TRUE(stage.try_process_block(std::span(block).first(101)).has_value());
    EXPECT_EQ(block[100], 0.0f);
    // The chain counts a single fault for the frame, however many sections the bad value could
    // have reached.
    EXPECT_EQ(stage.faults(), 1u);
    for (std::size_t i = 0; i < PreparedFullEqContour::k_sections; ++i)
        EXPECT_EQ(stage.section_state(i), SectionState{});
    // The 99 frames left over run on from the cleared states, and the stage must recover without a
    // reset.
    ASSERT_TRUE(stage.try_process_block(std::span(block).subspan(101)).has_value());
    for (float x : block) EXPECT_TRUE(std::isfinite(x));
}

// Every stage gives the same bits whatever the host's block size, across a
// glide that a second change interrupts, and allocates nothing.
TEST(AmpChainStages, BlockSplitsAgreeAcrossAGlideWithoutAllocating) {
    const std::vector<float> in_left = testing::noise(4000, 41), in_right = testing::noise(4000, 42);
    std::vector<float> reference_presence_left, reference_presence_right, reference_eq;
    // 37 divides neither 700 nor 4000, so pieces fall unevenly around the change and at the end.
    // The run with a split of 1 becomes the reference for the others.
    for (std::size_t split : {1u, 37u, 512u, 1024u}) {
        auto p = presence(0.2f);
        auto e = contour_stage(eq(0.7f, 0.5f, 0.2f, 0.5f, 0.0f));
        std::vector<float> left = in_left, right = in_right, mono = in_left;
        {
            // The vectors are built before the guard and saved after it, so only the setters, the
            // processing and the reset are held to allocating nothing.
            platform::testing::AllocationGuard guard;
            ASSERT_EQ(p.try_set_target(0.9f), SetterResult::Success);
            // One call covers several paths: the low band returns to bypass, the low-mid and high
            // bands and the contour leave it, and the high-mid band stays at 0.2.
            ASSERT_TRUE(e.try_set_parameters(0.5f, 0.1f, 0.2f, 0.9f, 0.6f).has_value());
            testing::in_pieces(
                left.size(), split, 700,
                [&](std::size_t at, std::size_t n) {
                    ASSERT_TRUE(
                        p.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
                    e.process_block(std::span(mono).subspan(at, n));
                },
                [&] {
                    // Frame 700 falls inside the first 960-frame glide, so this change interrupts
                    // it. The 3300 frames left exceed the 1920 of a glide and its settling, so the
                    // switch to bypass is compared as well.
                    p.set_target(control(0.5f));
                    e.set_parameters(FullEqContourParameters::neutral());
                });
            // The output is already in mono, so this reset cannot affect the comparison; it is
            // here to run under the guard.
            e.reset();
        }
        if (reference_eq.empty()) {
            reference_presence_left = left;
            reference_presence_right = right;
            reference_eq = mono;
            continue;
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(bits(left[i]), bits(reference_presence_left[i])) << split << " " << i;
            ASSERT_EQ(bits(right[i]), bits(reference_presence_right[i])) << split << " " << i;
            ASSERT_EQ(bits(mono[i]), bits(reference_eq[i])) << split << " " << i;
        }
    }
}

}  // namespace
}  // namespace orvel_full_dsp
