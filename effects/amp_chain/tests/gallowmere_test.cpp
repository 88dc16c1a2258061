/*
 * Checks a stage that synthesises a low octave from a sidechain and adds it to a main stereo pair,
 * with or without compression, and a separate dynamics stage that works on a pair in place. The
 * run helper feeds one sidechain signal to both sidechain inputs and picks one of the stage's two
 * process entries. With a silent main pair the output is the synthesis alone; with a silent
 * sidechain or amount 0 it shows what happens to the main pair. Other tests cover refused input,
 * gate state, latency, reset and block size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/amp_chain/gallowmere.hpp"
#include "effects/amp_chain/gallowmere_dynamics.hpp"
#include "effects/amp_chain/tests/amp_chain_test_util.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_dsp {
namespace {

using orvel_effects::SetterResult;
using testing::bits;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// Latency is the number of frames by which the synthesis is held back, and block is the longest
// block the stage will accept. The amount must be valid, because the result of create is
// dereferenced directly.
PreparedFullGallowmere low_end(float amount, std::uint64_t latency = 0, std::uint64_t block = 1024) {
    auto stage = PreparedFullGallowmere::prepare_with_main_path_latency(testing::spec(48000, block, 2),
                                                                        *FullDepthAmount::create(amount), latency);
    EXPECT_TRUE(stage.has_value());
    return std::move(*stage);
}

PreparedFullGallowmereDynamics dynamics() {
    auto stage = PreparedFullGallowmereDynamics::prepare(testing::spec(48000, 1024, 2));
    EXPECT_TRUE(stage.has_value());
    return std::move(*stage);
}

struct Pair {
    std::vector<float> left, right;
};

// Runs a whole sidechain and main pair through one entry in blocks.
Pair run(PreparedFullGallowmere& stage, const std::vector<float>& sidechain, Pair main, bool compressor,
         std::size_t block = 1024) {
    // Only the left length is checked here, so main.right must be just as long for its subspans to
    // stay in range. The pair is taken by value, so the caller's signals stay intact for
    // comparison with the returned output.
    EXPECT_EQ(sidechain.size(), main.left.size());
    testing::in_pieces(
        sidechain.size(), block, 0,
        [&](std::size_t at, std::size_t n) {
            const auto sc = std::span(sidechain).subspan(at, n);
            const auto l = std::span(main.left).subspan(at, n);
            const auto r = std::span(main.right).subspan(at, n);
            // Both entries take the same four spans; the flag decides only whether the main pair
            // is compressed as well.
            const auto result = compressor ? stage.process_sidechain_planar_in_place(sc, sc, l, r)
                                           : stage.process_synthesis_only_sidechain_planar_in_place(sc, sc, l, r);
            ASSERT_TRUE(result.has_value());
        },
        [] {});
    return main;
}

Pair silent(std::size_t frames) { return {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)}; }

// Bits are compared because float equality would reject matching NaNs and accept -0.0 for 0.0.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << what << " " << i;
}

const std::vector<float>& e2_sidechain() {
    // Built once and shared between tests: 1.5 s at 48 kHz of the note E2, with an amplitude of
    // 0.3.
    static const std::vector<float> e2 = testing::sine(72000, 82.41, 48000.0, 0.3f);
    return e2;
}

TEST(Gallowmere, PrepareRefusals) {
    const auto mono = PreparedFullGallowmere::prepare(testing::spec(48000, 64, 1), *FullDepthAmount::create(1.0f));
    ASSERT_FALSE(mono.has_value());
    EXPECT_EQ(mono.error(), (GallowmerePrepareError{GallowmerePrepareError::Kind::UnsupportedLanes, 1, 0}));
    const auto late = PreparedFullGallowmere::prepare_with_main_path_latency(testing::spec(48000, 64, 2),
                                                                             *FullDepthAmount::create(1.0f), 4097);
    // 4097 is refused and 4096 accepted, so the maximum itself is allowed. The error carries the
    // requested latency first and the limit second.
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), (GallowmerePrepareError{GallowmerePrepareError::Kind::LatencyTooLong, 4097, 4096}));
    EXPECT_EQ(to_string(late.error()), "LatencyTooLong { latency: 4097, maximum: 4096 }");
    EXPECT_TRUE(PreparedFullGallowmere::prepare_with_main_path_latency(testing::spec(48000, 64, 2),
                                                                       *FullDepthAmount::create(1.0f), 4096)
                    .has_value());
    EXPECT_EQ(PreparedFullGallowmereDynamics::prepare(testing::spec(48000, 64, 1)).error(), LaneCountError{1});
    // The embedded engine runs the low-end tuning.
    EXPECT_EQ(low_end(1.0f).depth().tuning(), FullDepthTuning::low_end());
}

TEST(Gallowmere, RefusedBlocksInTheirOrderTouchNothing) {
    using Kind = GallowmereProcessError::Kind;
    auto stage = low_end(1.0f, 0, 64);
    // The lengths sit around the prepared block of 64, and the constant 0.5 makes any write to a
    // refused buffer visible.
    std::vector<float> a(65, 0.5f), b(64, 0.5f), c(63, 0.5f), d(64, 0.5f), e(65, 0.5f);
    struct Case {
        std::span<const float> sl, sr;
        std::span<float> ml, mr;
        GallowmereProcessError error;
    };
    // Several cases break more than one rule, which fixes the order of the checks. The first has
    // sidechains of 65 and 63 and also main channels of 63 and 64, yet must report the sidechain.
    // The third has a main pair that is also over 64 frames, but the mismatch with the sidechain
    // is reported first. Only the last, with 65 throughout, gets as far as the block limit.
    const Case cases[] = {
        {a, c, c, b, {Kind::SidechainLengthMismatch, 65, 63}},
        {b, d, c, a, {Kind::MainLengthMismatch, 63, 65}},
        {b, d, a, e, {Kind::SidechainMainMismatch, 64, 65}},
        {a, e, a, e, {Kind::BlockTooLong, 65, 64}},
    };
    for (bool compressor : {true, false}) {
        for (const Case& k : cases) {
            const auto result = compressor
                                    ? stage.process_sidechain_planar_in_place(k.sl, k.sr, k.ml, k.mr)
                                    : stage.process_synthesis_only_sidechain_planar_in_place(k.sl, k.sr, k.ml, k.mr);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), k.error) << to_string(result.error());
        }
    }
    for (const auto* v : {&a, &b, &c, &d, &e}) {
        for (float x : *v) ASSERT_EQ(x, 0.5f);
    }
    // A refused block must not advance the state either, so the envelope and the frame counter
    // remain at their starting values.
    EXPECT_EQ(stage.gate_envelope(), 0.0f);
    EXPECT_EQ(stage.counters().gate_below_half.value(), 0u);
}

TEST(Gallowmere, MixZeroReturnsTheMainPairBitForBit) {
    auto stage = low_end(1.0f);
    stage.set_enabled(false);
    // Disabling fades the mix out over 960 frames, or 20 ms, so exactly that many are run before
    // the mix is expected to be 0.
    EXPECT_EQ(stage.mix().remaining(), 960u);
    run(stage, std::vector<float>(e2_sidechain().begin(), e2_sidechain().begin() + 960), silent(960), true);
    EXPECT_EQ(stage.mix().current(), 0.0f);
    Pair main{testing::noise(4000, 1), testing::noise(4000, 2)};
    // At mix 0 the input is not repaired: the NaN and the negative zero must come out with the
    // bits they went in with, although the compressing entry is used.
    main.left[7] = k_nan;
    main.right[8] = -0.0f;
    const Pair out = run(stage, std::vector<float>(e2_sidechain().begin(), e2_sidechain().begin() + 4000), main, true);
    expect_same_bits(out.left, main.left, "left");
    expect_same_bits(out.right, main.right, "right");
}

TEST(Gallowmere, TheLowOctaveOfAnE2) {
    auto stage = low_end(1.0f);
    const Pair out = run(stage, e2_sidechain(), silent(e2_sidechain().size()), false);
    EXPECT_TRUE(stage.gate_open());
    EXPECT_TRUE(stage.depth().tracker().locked);
    expect_same_bits(out.left, out.right, "left against right");
    // The first 14400 frames, 0.3 s, are left out so that the tracker and the gate have time to
    // settle.
    const std::span<const float> late = std::span<const float>(out.left).subspan(14400);
    std::size_t upward = 0, first = 0, last = 0;
    for (std::size_t i = 1; i < late.size(); ++i) {
        // Counts upward zero crossings, one for each period, and remembers the first and the last
        // of them.
        if (late[i - 1] < 0.0f && late[i] >= 0.0f) {
            if (upward == 0) first = i;
            last = i;
            ++upward;
        }
    }
    // Having more than ten crossings makes the average meaningful and also keeps the unsigned
    // upward - 1 and the divisor below from reaching zero.
    ASSERT_GT(upward, 10u);
    // n crossings enclose n - 1 periods. The expected 41.2 Hz is half of 82.41 Hz, a period of
    // about 1165 frames.
    EXPECT_NEAR(48000.0 * static_cast<double>(upward - 1) / static_cast<double>(last - first), 41.2, 0.5);
    EXPECT_GT(testing::amplitude_at(late, 41.205, 48000.0), 1e-3);
}

TEST(Gallowmere, LatencyDelaysTheSynthesisExactly) {
    auto prompt = low_end(1.0f, 0);
    auto late = low_end(1.0f, 480);
    const std::vector<float> sc(e2_sidechain().begin(), e2_sidechain().begin() + 20000);
    const Pair a = run(prompt, sc, silent(sc.size()), false);
    const Pair b = run(late, sc, silent(sc.size()), false);
    // The delayed stage must give exact positive zeros until the 480 frames of latency have
    // passed; from there it repeats the prompt one bit for bit.
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(bits(b.left[i]), 0u) << i;
    for (std::size_t i = 480; i < sc.size(); ++i) {
        ASSERT_EQ(bits(b.left[i]), bits(a.left[i - 480])) << i;
        ASSERT_EQ(bits(b.right[i]), bits(a.right[i - 480])) << i;
    }
    float largest = 0.0f;
    for (float x : a.left) largest = std::max(largest, std::fabs(x));
    // Guards against a pass in which two silent outputs are compared.
    EXPECT_GT(largest, 1e-3f);
}

TEST(Gallowmere, AmountZeroSynthesisesNothingButStillCompresses) {
    auto stage = low_end(0.0f);
    std::vector<float> sc = testing::noise(3000, 3);
    sc[5] = k_nan;
    Pair main{testing::noise(3000, 4, 0.3f), testing::noise(3000, 5, 0.3f)};
    main.left[10] = k_nan;
    const Pair out = run(stage, sc, main, false);
    // At amount 0 the pitch analysis is not even started, though the sidechain is still checked
    // for non-finite samples.
    EXPECT_EQ(stage.depth().analyses_started(), 0u);
    EXPECT_EQ(stage.counters().non_finite_sidechain.value(), 2u);  // on both sidechain channels
    for (std::size_t i = 0; i < sc.size(); ++i) {
        // With the mix at full the main pair is repaired: the NaN at frame 10 becomes positive
        // zero, and the other samples keep their bits because nothing is added to them.
        ASSERT_EQ(bits(out.left[i]), i == 10 ? 0u : bits(main.left[i])) << i;
        ASSERT_EQ(bits(out.right[i]), bits(main.right[i])) << i;
    }
    // A loud main pair through the compressor comes out lower.
    const std::vector<float> loud = testing::sine(24000, 100.0, 48000.0, 0.9f);
    const Pair squeezed = run(stage, std::vector<float>(24000, 0.0f), Pair{loud, loud}, true);
    // The first 12000 frames are skipped so that the measurement, from 0.9 at the input to below
    // 0.6, is taken after the compressor has settled.
    const std::span<const float> tail = std::span<const float>(squeezed.left).subspan(12000);
    EXPECT_LT(testing::amplitude_at(tail, 100.0, 48000.0), 0.6);
}

TEST(Gallowmere, GateHysteresisHoldsEitherState) {
    // 0.0045 lies between the closing and opening levels of the gate, so the state it ends in
    // depends on where it came from. A constant works as a test signal because the envelope
    // settles on its level.
    const std::vector<float> middle(48000, 0.0045f);
    auto from_below = low_end(0.0f);
    run(from_below, middle, silent(middle.size()), false);
    EXPECT_NEAR(from_below.gate_envelope(), 0.0045f, 1e-6f);
    EXPECT_FALSE(from_below.gate_open());
    // The gate never opened, so the counter rises once for each of the 48000 frames.
    EXPECT_EQ(from_below.counters().gate_below_half.value(), 48000u);

    auto from_loud = low_end(0.0f);
    // 0.1 s at 0.2 opens the gate; the same middle level that could not open it above must then
    // fail to close it.
    run(from_loud, std::vector<float>(4800, 0.2f), silent(4800), false);
    EXPECT_TRUE(from_loud.gate_open());
    run(from_loud, middle, silent(middle.size()), false);
    EXPECT_NEAR(from_loud.gate_envelope(), 0.0045f, 1e-6f);
    EXPECT_TRUE(from_loud.gate_open());
    EXPECT_GT(from_loud.gate_gain(), 0.999f);
}

TEST(Gallowmere, CrossoversReconstructBelowTheThresholds) {
    // Noise at 0.02 is too quiet for any compression, so what remains is the split into bands and
    // their sum, which has to give the input back.
    const Pair quiet{testing::noise(20000, 6, 0.02f), testing::noise(20000, 7, 0.02f)};
    auto stage = low_end(0.0f);
    const Pair out = run(stage, std::vector<float>(20000, 0.0f), quiet, true);
    for (std::size_t i = 0; i < quiet.left.size(); ++i) {
        ASSERT_NEAR(out.left[i], quiet.left[i], 4e-9f) << i;
        ASSERT_NEAR(out.right[i], quiet.right[i], 4e-9f) << i;
    }
    auto dyn = dynamics();
    Pair d = quiet;
    // Steps of 1000 stay under the prepared 1024 and divide 20000 exactly, so no subspan runs past
    // the end.
    for (std::size_t at = 0; at < d.left.size(); at += 1000) {
        ASSERT_TRUE(
            dyn.process_planar_in_place(std::span(d.left).subspan(at, 1000), std::span(d.right).subspan(at, 1000)));
    }
    for (std::size_t i = 0; i < quiet.left.size(); ++i) {
        // The dynamics stage differs from its input only by its make-up gain. The tolerance is a
        // millionth of the noise amplitude, scaled by roughly that gain, about 3.4e-8.
        ASSERT_NEAR(d.left[i], PreparedFullGallowmereDynamics::k_make_up * quiet.left[i], 1e-6f * 0.02f * 1.7f) << i;
    }
}

TEST(Gallowmere, StaticCurvesOnAConstantHalf) {
    auto dyn = dynamics();
    Pair d{std::vector<float>(48000, 0.5f), std::vector<float>(48000, 0.5f)};
    // A single bad sample must be counted on channel 0 and must not keep the left output from
    // settling at the right level.
    d.left[100] = k_nan;
    for (std::size_t at = 0; at < d.left.size(); at += 1000) {
        ASSERT_TRUE(
            dyn.process_planar_in_place(std::span(d.left).subspan(at, 1000), std::span(d.right).subspan(at, 1000)));
    }
    EXPECT_EQ(dyn.counters(0).non_finite_inputs.value(), 1u);
    EXPECT_NEAR(d.left.back(), 0.317107f, 1e-4f);
    // Above 0.1 the excess is divided by 4.5, then the make-up gain is applied: 0.1 + 0.4 / 4.5 =
    // 0.18889, and times 1.678804 that is 0.31711, the value expected on the left.
    EXPECT_NEAR(d.right.back(), 1.678804 * (0.1 + 0.4 / 4.5), 1e-4);

    auto stage = low_end(0.0f);
    const Pair out = run(stage, std::vector<float>(48000, 0.0f),
                         Pair{std::vector<float>(48000, 0.5f), std::vector<float>(48000, 0.5f)}, true);
    // The compressor in the main stage divides the excess by 3.5 and adds no make-up gain: 0.1 +
    // 0.4 / 3.5 = 0.2142857.
    EXPECT_NEAR(out.left.back(), 0.1 + 0.4 / 3.5, 1e-4);
    EXPECT_NEAR(out.right.back(), 0.2142857f, 1e-4f);
}

TEST(Gallowmere, ResetEqualsPrepareAndSplitsAgreeWithoutAllocating) {
    std::vector<float> sc(e2_sidechain().begin(), e2_sidechain().begin() + 30000);
    // The gap of 4000 zeros makes the sidechain level drop and return within the run, so block
    // edges fall at different places around it for each split.
    for (std::size_t i = 20000; i < 24000; ++i) sc[i] = 0.0f;
    const Pair main{testing::noise(30000, 8, 0.4f), testing::noise(30000, 9, 0.4f)};
    Pair reference;
    for (std::size_t split : {1u, 37u, 512u, 1024u}) {
        auto stage = low_end(0.6f, 300);
        auto dyn = dynamics();
        Pair out = main;
        bool compressor = true;
        {
            platform::testing::AllocationGuard guard;
            testing::in_pieces(
                sc.size(), split, 9000,
                [&](std::size_t at, std::size_t n) {
                    const auto s = std::span<const float>(sc).subspan(at, n);
                    const auto l = std::span(out.left).subspan(at, n);
                    const auto r = std::span(out.right).subspan(at, n);
                    ASSERT_TRUE(compressor ? stage.process_sidechain_planar_in_place(s, s, l, r)
                                           : stage.process_synthesis_only_sidechain_planar_in_place(s, s, l, r));
                    // The dynamics stage works on what the main stage has just written to the same
                    // block, so a difference in either one reaches the final comparison.
                    ASSERT_TRUE(dyn.process_planar_in_place(l, r));
                },
                [&] {
                    ASSERT_EQ(stage.try_set_amount(1.0f), SetterResult::Success);
                    // Turning the stage off and on again between two blocks leaves it enabled, and
                    // together with the new amount and the switch of entry this has to give the
                    // same result at every split.
                    stage.set_enabled(false);
                    stage.set_enabled(true);
                    compressor = false;
                });
        }
        // The run with single-frame blocks comes first and becomes the reference.
        if (reference.left.empty()) {
            reference = out;
            continue;
        }
        expect_same_bits(out.left, reference.left, "left");
        expect_same_bits(out.right, reference.right, "right");
    }

    auto used = low_end(0.8f);
    auto used_dyn = dynamics();
    // Fills the filters, envelopes and delay with real signal first, so that reset has something
    // to clear.
    Pair warm = run(used, sc, main, true);
    ASSERT_TRUE(used_dyn.process_planar_in_place(std::span(warm.left).first(1000), std::span(warm.right).first(1000)));
    used.reset();
    used_dyn.reset();
    auto fresh = low_end(0.8f);
    auto fresh_dyn = dynamics();
    Pair a = run(used, sc, main, true);
    Pair b = run(fresh, sc, main, true);
    expect_same_bits(a.left, b.left, "after reset");
    // a and b were just shown to match on the left, so a difference in the left output after this
    // step would point to state that the reset left behind in the dynamics stage.
    ASSERT_TRUE(used_dyn.process_planar_in_place(std::span(a.left).first(1000), std::span(a.right).first(1000)));
    ASSERT_TRUE(fresh_dyn.process_planar_in_place(std::span(b.left).first(1000), std::span(b.right).first(1000)));
    expect_same_bits(a.left, b.left, "dynamics after reset");
    EXPECT_EQ(used.try_set_target(k_nan), SetterResult::NonFinite);
    EXPECT_EQ(used.try_set_amount(-0.0f), SetterResult::Success);
    // Negative zero is accepted but stored as positive zero, which only a look at the bits can
    // show.
    EXPECT_EQ(bits(used.amount()), 0u);
}

}  // namespace
}  // namespace orvel_full_dsp
