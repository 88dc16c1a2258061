/*
 * Checks a stereo echo stage and a stereo doubler stage by feeding them impulses, noise and zeros,
 * then reading back audio, counters and internal state. Two factories build ready stages, and run
 * pushes whole signals through them in blocks the stages accept. Rules that both stages share sit
 * in templates, so the echo and the doubler go through identical steps. Several templates compare
 * a used stage with a fresh one, or one block size with another, and demand equal bits, because
 * leftover state could show up as a very small difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/amp_chain/designs.hpp"
#include "effects/amp_chain/doubler.hpp"
#include "effects/amp_chain/echo.hpp"
#include "effects/amp_chain/tests/amp_chain_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_dsp {
namespace {

using orvel_effects::SetterResult;
using testing::bits;

constexpr float k_inf = std::numeric_limits<float>::infinity();

// The stage is moved out of the prepare result, so the caller owns it. The amount must be one that
// FullEchoAmount::create accepts, as its result is dereferenced at once, and block becomes the
// longest block the stage will take.
PreparedFullEcho echo(float amount, std::uint32_t rate = 48000, std::uint64_t block = 1024) {
    auto stage = PreparedFullEcho::prepare(testing::spec(rate, block, 2), *FullEchoAmount::create(amount));
    EXPECT_TRUE(stage.has_value());
    return std::move(*stage);
}

// Works like echo above. The amount is in force from the first frame with no ramp, which is why
// AddsOnlyASideSignal can read a wet gain of 0.4 before any audio has run.
PreparedFullDoubler doubler(float amount, std::uint32_t rate = 48000, std::uint64_t block = 1024) {
    auto stage = PreparedFullDoubler::prepare(testing::spec(rate, block, 2), *FullDoublerAmount::create(amount));
    EXPECT_TRUE(stage.has_value());
    return std::move(*stage);
}

// Runs a stage over whole signals in blocks of at most 1024 frames.
template <typename Stage>
void run(Stage& stage, std::vector<float>& left, std::vector<float>& right, std::size_t block = 1024) {
    // The last callback is empty, so nothing changes part-way through the signal. A failed
    // ASSERT_TRUE leaves only the lambda, not the calling test, which then goes on with whatever
    // the buffers hold.
    testing::in_pieces(
        left.size(), block, 0,
        [&](std::size_t at, std::size_t n) {
            ASSERT_TRUE(stage.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
        },
        [] {});
}

// Comparing bit patterns instead of floats lets a NaN match itself and tells -0.0 from 0.0, which
// == would get wrong for both.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << what << " frame " << i;
}

TEST(EchoAndDoubler, RingLengthsAndSilenceLimitsPerRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t echo_ring, doubler_ring;
        std::uint64_t echo_silence, doubler_silence;
        std::uint32_t ramp;
    };
    // Lengths are in frames and the limits are fixed times: 2 s of silence for the echo, 0.3 s for
    // the doubler and 20 ms for the ramp. At 48000 that gives 96000, 14400 and 960; at 44100 it
    // gives 88200, 13230 and 882.
    const Case cases[] = {
        {44100, 4970, 1055, 88200, 13230, 882},
        {48000, 5410, 1148, 96000, 14400, 960},
        {88200, 9938, 2108, 176400, 26460, 1764},
        {96000, 10817, 2294, 192000, 28800, 1920},
    };
    for (const Case& c : cases) {
        const auto e = echo(0.5f, c.rate);
        const auto d = doubler(0.5f, c.rate);
        // The free function and the ring inside a prepared stage must agree, so both are held
        // against the same expected number.
        EXPECT_EQ(echo_ring_length(c.rate), c.echo_ring);
        EXPECT_EQ(e.mid().ring_length(), c.echo_ring);
        EXPECT_EQ(d.ring().size(), c.doubler_ring);
        EXPECT_EQ(e.silence_limit(), c.echo_silence);
        EXPECT_EQ(d.silence_limit(), c.doubler_silence);
        EXPECT_EQ(e.ramp_frames(), c.ramp);
    }
}

TEST(EchoAndDoubler, RefuseOneLane) {
    const auto e = PreparedFullEcho::prepare(testing::spec(48000, 64, 1), *FullEchoAmount::create(1.0f));
    ASSERT_FALSE(e.has_value());
    // The error carries the lane count that was refused, here 1.
    EXPECT_EQ(e.error(), LaneCountError{1});
    const auto d = PreparedFullDoubler::prepare(testing::spec(48000, 64, 1), *FullDoublerAmount::create(1.0f));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), LaneCountError{1});
}

// What both stages share: the untouched path at amount 0, the ramp rules,
// input repair while running, refused blocks.
template <typename Stage>
void check_common_rules(Stage stage_at_zero, Stage running, float wet_per_amount) {
    // Equal lengths and different seeds keep the channels distinct, so a swap of left and right
    // would show. The special values planted below (NaN, -0.0, infinity and a subnormal) are ones
    // that arithmetic or input repair would be likely to alter.
    std::vector<float> left = testing::noise(700, 5), right = testing::noise(700, 6);
    left[3] = std::nanf("");
    right[4] = -0.0f;
    right[5] = k_inf;
    left[6] = 1e-42f;
    const auto l = left, r = right;
    ASSERT_TRUE(stage_at_zero.process_planar_in_place(left, right).has_value());
    expect_same_bits(left, l, "left at amount 0");
    expect_same_bits(right, r, "right at amount 0");
    // The NaN at frame 3 went through uncounted, so the amount 0 path does not even inspect its
    // input for repair.
    EXPECT_EQ(stage_at_zero.counters().non_finite_left_inputs.value(), 0u);

    // 1.0000001f rounds to the next float above 1, so this pins the upper bound of the range as
    // tightly as a float can.
    EXPECT_EQ(stage_at_zero.try_set_target(1.0000001f), SetterResult::OutOfRange);
    EXPECT_EQ(stage_at_zero.try_set_target(std::nanf("")), SetterResult::NonFinite);
    // Negative zero is accepted and equals the current target of zero, so no ramp may start.
    EXPECT_EQ(stage_at_zero.try_set_target(-0.0f), SetterResult::Success);
    EXPECT_FALSE(stage_at_zero.wet_gain().running());
    EXPECT_EQ(stage_at_zero.try_set_target(1.0f), SetterResult::Success);
    EXPECT_EQ(stage_at_zero.wet_gain().remaining(), 960u);
    left = testing::noise(100, 7);
    right = testing::noise(100, 8);
    ASSERT_TRUE(stage_at_zero.process_planar_in_place(left, right).has_value());
    // Repeating the current target must not restart the ramp: 960 frames less the 100 just
    // processed leaves 860.
    EXPECT_EQ(stage_at_zero.try_set_target(1.0f), SetterResult::Success);
    EXPECT_EQ(stage_at_zero.wet_gain().remaining(), 860u);
    left.assign(860, 0.25f);
    right.assign(860, 0.5f);
    ASSERT_TRUE(stage_at_zero.process_planar_in_place(left, right).has_value());
    // The remaining 860 frames end the ramp on its last step, and the gain must then equal the
    // target exactly, not just come close to it.
    EXPECT_EQ(stage_at_zero.wet_gain().current(), wet_per_amount);
    EXPECT_FALSE(stage_at_zero.wet_gain().running());

    // While running, non-finite inputs are processed as 0 and counted per channel.
    left = testing::noise(400, 9);
    right = testing::noise(400, 10);
    left[100] = std::nanf("");
    left[101] = -k_inf;
    right[200] = k_inf;
    ASSERT_TRUE(running.process_planar_in_place(left, right).has_value());
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    // The left channel held a NaN and a negative infinity, the right one infinity, hence 2 and 1.
    // Repaired inputs are counted apart from faults, which stay at 0.
    EXPECT_EQ(running.counters().non_finite_left_inputs.value(), 2u);
    EXPECT_EQ(running.counters().non_finite_right_inputs.value(), 1u);
    EXPECT_EQ(running.counters().faults.value(), 0u);

    // One frame more than the 1024 the stage was prepared for. The same buffer can stand in for
    // both channels because a refused call must not write to it, which the last check confirms.
    std::vector<float> too_long(1025, 0.5f);
    EXPECT_EQ(running.process_planar_in_place(too_long, too_long).error(),
              orvel_effects::PlanarLengthError::block_too_long(1025, 1024));
    EXPECT_EQ(running.process_planar_in_place(std::span(too_long).first(3), std::span(too_long).first(2)).error(),
              orvel_effects::PlanarLengthError::channel_length_mismatch(3, 2));
    EXPECT_EQ(too_long, std::vector<float>(1025, 0.5f));
}

// The last argument is the wet gain at full amount, 0.5 for the echo and 0.4 for the doubler.
TEST(Echo, CommonRules) { check_common_rules(echo(0.0f), echo(1.0f), 0.5f); }
TEST(Doubler, CommonRules) { check_common_rules(doubler(0.0f), doubler(1.0f), 0.4f); }

// The index and value of the largest |x| in [from, to).
std::pair<std::size_t, float> peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    // The strict comparison keeps the earliest index on a tie. The range must start inside x,
    // since x[from] is read even when the range is empty.
    std::size_t at = from;
    for (std::size_t i = from; i < to; ++i) {
        if (std::fabs(x[i]) > std::fabs(x[at])) at = i;
    }
    return {at, std::fabs(x[at])};
}

TEST(Echo, AnImpulseRepeatsAfter112MillisecondsAndDecays) {
    auto stage = echo(1.0f);
    std::vector<float> left(16384, 0.0f), right(16384, 0.0f);
    left[0] = 0.01f;
    run(stage, left, right);
    // Mid and side carry the same impulse, so the echoes cancel on the right.
    const auto [first_at, first] = peak(left, 1, 8000);
    EXPECT_NEAR(static_cast<double>(first_at), 5376.0, 45.0);
    EXPECT_GT(first, 0.0005f);
    // Starting 2000 frames past the first echo steps over its filtered tail, so the next maximum
    // is the second repeat, near frame 10752.
    const auto [second_at, second] = peak(left, first_at + 2000, 16384);
    EXPECT_NEAR(static_cast<double>(second_at - first_at), 5376.0, 90.0);
    EXPECT_LE(second, 0.45f * first);
    EXPECT_GT(second, 0.05f * first);
    EXPECT_LT(peak(right, 1, 16384).second, 1e-6f);
    // No part of the echo may leak out ahead of the delay, so these frames have to be exactly zero
    // and not merely small.
    for (std::size_t i = 1; i < 5000; ++i) ASSERT_EQ(left[i], 0.0f) << i;
}

TEST(Echo, TheRingStaysWithinFour) {
    auto stage = echo(1.0f);
    // An amplitude of 100 is far above the limit of 4, so the limiting of what is stored in the
    // ring is certain to be exercised.
    std::vector<float> left = testing::noise(30000, 11, 100.0f), right = testing::noise(30000, 12, 100.0f);
    run(stage, left, right);
    // Shows that the ring of 5410 frames is nearly full, so the scan below looks at stored audio
    // and not at cells that were never written.
    EXPECT_GT(stage.mid().fill(), 5000u);
    float largest = 0.0f;
    for (const DelayDomain* domain : {&stage.mid(), &stage.side()}) {
        for (float x : domain->ring()) largest = std::max(largest, std::fabs(x));
    }
    EXPECT_LE(largest, 4.0f);
    // Reaching exactly 4 shows that the limit was really hit; the upper bound alone would also
    // hold for a ring that stayed quiet.
    EXPECT_EQ(largest, 4.0f);
}

// After exactly the silence limit of exact zeros the stage restarts as a
// fresh one would.
template <typename Stage>
void check_silence_restart(Stage used, Stage fresh) {
    const std::uint64_t limit = used.silence_limit();
    std::vector<float> left = testing::noise(3000, 13), right = testing::noise(3000, 14);
    run(used, left, right);
    // One frame short of the limit, the stage must still be awake. The right channel uses -0.0 to
    // show that negative zero counts as silence too.
    left.assign(limit - 1, 0.0f);
    right.assign(limit - 1, -0.0f);
    run(used, left, right);
    EXPECT_FALSE(used.silent());
    EXPECT_EQ(used.silent_frames(), limit - 1);
    left.assign(1, 0.0f);
    right.assign(1, 0.0f);
    run(used, left, right);
    EXPECT_TRUE(used.silent());
    // The counter goes back to zero once the stage idles, so it does not keep growing during a
    // long silence.
    EXPECT_EQ(used.silent_frames(), 0u);
    EXPECT_EQ(left[0], 0.0f);

    std::vector<float> a_left = testing::noise(6000, 15), a_right = testing::noise(6000, 16);
    // A leading zero frame gives both stages one more silent frame before the noise starts, so the
    // wake-up has to happen at frame 1 in the same way for both.
    a_left[0] = 0.0f;
    a_right[0] = 0.0f;
    std::vector<float> b_left = a_left, b_right = a_right;
    run(used, a_left, a_right);
    run(fresh, b_left, b_right);
    expect_same_bits(a_left, b_left, "left after the silence");
    expect_same_bits(a_right, b_right, "right after the silence");
}

TEST(Echo, TwoSecondsOfSilenceClearsTheState) {
    check_silence_restart(echo(0.8f), echo(0.8f));
    auto stage = echo(0.8f);
    std::vector<float> left = testing::noise(2000, 17), right(2000, 0.0f);
    run(stage, left, right);
    left.assign(96000, 0.0f);
    right.assign(96000, 0.0f);
    run(stage, left, right);
    // The echo is checked through its fill count and write position, both of which return to the
    // start, while the doubler test looks at the ring cells themselves.
    EXPECT_EQ(stage.mid().fill(), 0u);
    EXPECT_EQ(stage.side().write_index(), 0u);
}

TEST(Doubler, ThreeHundredMillisecondsOfSilenceIdlesWithAZeroedRing) {
    check_silence_restart(doubler(1.0f), doubler(1.0f));
    auto stage = doubler(1.0f);
    std::vector<float> left = testing::noise(2000, 17), right = testing::noise(2000, 18);
    run(stage, left, right);
    left.assign(14400, 0.0f);
    right.assign(14400, 0.0f);
    run(stage, left, right);
    EXPECT_TRUE(stage.silent());
    // A bit pattern of 0 means positive zero, so a cell left at -0.0 would fail here.
    for (float x : stage.ring()) ASSERT_EQ(bits(x), 0u);
}

template <typename Stage>
void check_reset_equals_fresh(Stage used, Stage fresh) {
    std::vector<float> left = testing::noise(5000, 19), right = testing::noise(5000, 20);
    // The NaN gives the counter something to lose, so the check after reset cannot pass merely
    // because nothing was ever counted.
    left[7] = std::nanf("");
    run(used, left, right);
    ASSERT_GT(used.counters().non_finite_left_inputs.value(), 0u);
    used.reset();
    EXPECT_EQ(used.counters().non_finite_left_inputs.value(), 0u);
    EXPECT_TRUE(used.silent());
    std::vector<float> a_left = testing::noise(8000, 21), a_right = testing::noise(8000, 22);
    std::vector<float> b_left = a_left, b_right = a_right;
    run(used, a_left, a_right);
    run(fresh, b_left, b_right);
    expect_same_bits(a_left, b_left, "left after reset");
    expect_same_bits(a_right, b_right, "right after reset");
}

TEST(Echo, ResetEqualsAFreshStage) { check_reset_equals_fresh(echo(0.7f), echo(0.7f)); }
TEST(Doubler, ResetEqualsAFreshStage) {
    auto used = doubler(0.2f);
    // The new target has to survive the reset, since the stage it is compared with was prepared at
    // 0.9 and not at 0.2.
    ASSERT_EQ(used.try_set_target(0.9f), SetterResult::Success);  // reset lands the glide
    check_reset_equals_fresh(std::move(used), doubler(0.9f));
}

TEST(Doubler, AddsOnlyASideSignal) {
    auto stage = doubler(1.0f);
    EXPECT_EQ(stage.wet_gain().current(), 0.4f);
    const std::vector<float> mono = testing::noise(48000, 23);
    std::vector<float> left = mono, right = mono;
    run(stage, left, right);
    double energy = 0.0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // Subtracting the dry input leaves what the stage added. It must be equal and opposite on
        // the two sides, so that left plus right still gives twice the mono input.
        const float added_left = left[i] - mono[i];
        const float added_right = -(right[i] - mono[i]);
        ASSERT_NEAR(added_left, added_right, 2e-7f) << i;
        ASSERT_NEAR(left[i] + right[i], mono[i] + mono[i], 4e-7f) << i;
        energy += double(added_left) * added_left;
    }
    // Without this, a stage that added nothing would pass the symmetry checks above.
    EXPECT_GT(energy, 1.0);

    // The side signal is the band-passed mono input, delayed by about
    // 14.8 ms with a plus sign and by about 23.6 ms with a minus sign.
    SectionState hp_state, lp_state;
    const SectionCoefficients hp = design_high_pass(48000, 180.0), lp = design_low_pass(48000, 6500.0);
    std::vector<float> band(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        band[i] = run_section(lp, lp_state, run_section(hp, hp_state, mono[i]));
    // 1400 lags reach past the later tap at 23.6 * 48 = 1132.8 frames with room for its tolerance;
    // the earlier tap is expected near 14.8 * 48 = 710.4.
    std::vector<double> correlation(1400, 0.0);
    for (std::size_t lag = 0; lag < correlation.size(); ++lag) {
        for (std::size_t i = lag; i < mono.size(); ++i) correlation[lag] += double(left[i] - mono[i]) * band[i - lag];
    }
    // The tap with a plus sign gives the highest correlation and the one with a minus sign the
    // lowest, so the two extremes locate both delays and their signs.
    const auto most = std::max_element(correlation.begin(), correlation.end()) - correlation.begin();
    const auto least = std::min_element(correlation.begin(), correlation.end()) - correlation.begin();
    EXPECT_NEAR(static_cast<double>(most), 14.8 * 48.0, 10.0);
    EXPECT_NEAR(static_cast<double>(least), 23.6 * 48.0, 14.0);
    EXPECT_GT(correlation[most], 0.0);
    EXPECT_LT(correlation[least], 0.0);
}

// Both stages give the same bits for every host block size, across a ramp
// and across the silence limit, without allocating.
template <typename Stage>
void check_block_splits(Stage (*make)(float, std::uint32_t, std::uint64_t)) {
    auto probe = make(0.3f, 48000, 1024);
    const std::size_t limit = probe.silence_limit();
    std::vector<float> in_left = testing::noise(3000, 31), in_right = testing::noise(3000, 32);
    // The zeros outlast the limit by 700 frames, so the stage falls idle in the gap and the noise
    // added next has to wake it, at places that fall differently within the blocks of each split.
    in_left.resize(3000 + limit + 700, 0.0f);
    in_right.resize(in_left.size(), 0.0f);
    const auto tail_left = testing::noise(2500, 33), tail_right = testing::noise(2500, 34);
    in_left.insert(in_left.end(), tail_left.begin(), tail_left.end());
    in_right.insert(in_right.end(), tail_right.begin(), tail_right.end());

    std::vector<float> reference_left, reference_right;
    for (std::size_t split : {1u, 37u, 512u, 1024u}) {
        auto stage = make(0.3f, 48000, 1024);
        std::vector<float> left = in_left, right = in_right;
        {
            // The guard covers only the processing and the change of target; the buffers and the
            // stage are built before it because they allocate.
            platform::testing::AllocationGuard guard;
            testing::in_pieces(
                left.size(), split, 1000,
                [&](std::size_t at, std::size_t n) {
                    ASSERT_TRUE(
                        stage.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
                },
                [&] { ASSERT_EQ(stage.try_set_target(0.9f), SetterResult::Success); });
        }
        EXPECT_FALSE(stage.silent());
        // The first pass, one frame at a time, supplies the reference for the larger blocks.
        if (reference_left.empty()) {
            reference_left = left;
            reference_right = right;
            continue;
        }
        expect_same_bits(left, reference_left, "left");
        expect_same_bits(right, reference_right, "right");
    }
}

// The factory is called through a function pointer, where default arguments do not apply, so the
// template passes rate and block explicitly.
TEST(Echo, BlockSplitsAgreeWithoutAllocating) { check_block_splits<PreparedFullEcho>(echo); }
TEST(Doubler, BlockSplitsAgreeWithoutAllocating) { check_block_splits<PreparedFullDoubler>(doubler); }

}  // namespace
}  // namespace orvel_full_dsp
