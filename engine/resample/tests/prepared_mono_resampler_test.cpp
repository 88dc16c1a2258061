/*
 * Tests a streaming FIR resampler between 48000 Hz and the other supported rates, including a
 * plain copy from 48000 to 48000. Input is appended to a history that starts with 160 zeros, and
 * an output is emitted whenever the exact rate ratio allows one, using a table row chosen by the
 * fractional position. A drain feeds zeros to push out the tail and ends the stream until reset.
 * The tests check positions and counts against integer formulas, and sample values bit for bit
 * against a second instance or a direct evaluation of the table. Refused calls must leave the
 * state as it was.
 */
#include "engine/resample/prepared_mono_resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/resample/fir_kernel.hpp"
#include "engine/resample/tests/resampler_test_support.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace resampler_testing;
using orvel_resample::direction_info;
using orvel_resample::k_directions;
using orvel_resample::ResamplerPrepareError;
using orvel_resample::ResamplerProcessError;
using orvel_resample::u128;
using PrepareKind = ResamplerPrepareError::Kind;
using ProcessKind = ResamplerProcessError::Kind;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

TEST(PreparedMonoResampler, PreparationRefusesUnsupportedPairsAndBlockSizes) {
    struct Case {
        std::uint32_t in, out;
        std::size_t max;
        std::string expected;
    };
    // Support is by exact pair: 44100 to 44100 is refused although it needs no conversion, and so
    // is 44100 to 96000. Block sizes run from 1 to 1024. The last case is wrong in both respects
    // and reports the pair, which shows that rates are checked before the size.
    const std::vector<Case> cases = {
        {44100, 96000, 64, "UnsupportedRatePair { input_rate_hz: 44100, output_rate_hz: 96000 }"},
        {48000, 48001, 64, "UnsupportedRatePair { input_rate_hz: 48000, output_rate_hz: 48001 }"},
        {44100, 44100, 64, "UnsupportedRatePair { input_rate_hz: 44100, output_rate_hz: 44100 }"},
        {96000, 44100, 64, "UnsupportedRatePair { input_rate_hz: 96000, output_rate_hz: 44100 }"},
        {0, 0, 64, "UnsupportedRatePair { input_rate_hz: 0, output_rate_hz: 0 }"},
        {44100, 48000, 0, "UnsupportedMaximumBlockFrames { frames: 0 }"},
        {48000, 48000, 1025, "UnsupportedMaximumBlockFrames { frames: 1025 }"},
        {32000, 48000, 0, "UnsupportedRatePair { input_rate_hz: 32000, output_rate_hz: 48000 }"},
    };
    for (const auto& c : cases) {
        const auto r = PreparedMonoResampler::prepare(c.in, c.out, c.max);
        ASSERT_FALSE(r.has_value()) << c.expected;
        EXPECT_EQ(to_string(r.error()), c.expected);
    }
    for (const auto& info : k_directions) {
        for (std::size_t max : {1u, 1024u}) {
            auto r = PreparedMonoResampler::prepare(info.input_rate_hz, info.output_rate_hz, max);
            ASSERT_TRUE(r.has_value());
            // The bound is the rounded-up quotient, since a block may inherit a fraction from
            // earlier ones: 1024 frames from 44100 to 48000 give 1114.56, so room for 1115 is
            // needed.
            EXPECT_EQ(r->max_output_frames(),
                      (max * info.output_rate_hz + info.input_rate_hz - 1) / info.input_rate_hz);
            // The identity direction copies samples and has no filter, hence no history; callers
            // must expect a null pointer there.
            EXPECT_EQ(r->history() == nullptr, info.identity);
            EXPECT_TRUE(r->is_coherent());
        }
    }
}

TEST(PreparedMonoResampler, OutputCountsOfTheFirstInputs) {
    struct Case {
        ResampleDirection direction;
        std::vector<std::size_t> outputs_per_input;
    };
    // The count per call is the growth of floor(inputs x output rate / input rate). From 96000 to
    // 48000 the total goes 0, 1, 1, 2, so the calls yield 0, 1, 0, 1.
    const std::vector<Case> cases = {
        {ResampleDirection::From44100To48000, {1, 1}},
        {ResampleDirection::From96000To48000, {0, 1, 0, 1, 0, 1}},
        {ResampleDirection::From48000To96000, {2, 2, 2}},
        {ResampleDirection::Identity48000, {1, 1}},
    };
    for (const auto& c : cases) {
        auto r = prepared(c.direction);
        std::vector<float> out(4);
        for (std::size_t i = 0; i < c.outputs_per_input.size(); ++i) {
            const float x = 0.25f;
            EXPECT_EQ(*r.process(std::span(&x, 1), out), c.outputs_per_input[i]) << name_of(c.direction) << " #" << i;
        }
    }
}

TEST(PreparedMonoResampler, ImpulsePositions) {
    // 44100 -> 48000: the largest output lies 80 input periods after the
    // impulse. Where an output falls exactly on the impulse it is row 0's
    // centre tap, exactly.
    {
        auto r = prepared(ResampleDirection::From44100To48000);
        std::vector<float> input(400, 0.0f);
        input[0] = 1.0f;
        const auto out = run_fixed(r, input, 64);
        const auto peak =
            std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        // 80 input periods are 80 x 160 / 147 = 87.07 output periods, so the nearest output is
        // number 87 and it falls slightly beside the impulse.
        EXPECT_EQ(peak - out.begin(), 87);
    }
    struct Exact {
        ResampleDirection direction;
        std::size_t output_index;
    };
    // In these directions the delay of 80 input periods is a whole number of outputs: 80 / 2 = 40,
    // 80 x 2 = 160 and 80 x 147 / 80 = 147. The impulse is then weighted by a single tap with no
    // interpolation between positions.
    for (const Exact& c :
         {Exact{ResampleDirection::From96000To48000, 40}, Exact{ResampleDirection::From48000To96000, 160},
          Exact{ResampleDirection::From48000To88200, 147}}) {
        auto r = prepared(c.direction);
        std::vector<float> input(400, 0.0f);
        input[0] = 1.0f;
        const auto out = run_fixed(r, input, 1024);
        ASSERT_GT(out.size(), c.output_index);
        // A row has 161 taps, so index 80 is the middle of the first row.
        const float centre = orvel_resample::built_in_coefficient_table(c.direction).taps[80];
        EXPECT_EQ(out[c.output_index], centre) << name_of(c.direction);
    }
}

TEST(PreparedMonoResampler, RefusedBlocksChangeNothing) {
    for (const auto& info : k_directions) {
        auto r = prepared(info.direction, 100);
        // The twin receives the same accepted calls as r, so it can reveal the size of the next
        // output without r being touched.
        auto twin = prepared(info.direction, 100);
        const auto input = noise(300, 11);
        std::vector<float> out(r.max_output_frames() + 1);
        ASSERT_TRUE(r.process(std::span(input).first(37), out));
        ASSERT_TRUE(twin.process(std::span(input).first(37), out));
        const State before = state_of(r);

        const auto too_long = r.process(std::span(input).first(101), out);
        ASSERT_FALSE(too_long);
        EXPECT_EQ(to_string(too_long.error()), "InputTooLong { frames: 101, maximum: 100 }");
        EXPECT_EQ(state_of(r), before);

        // The output count of the next 100-frame block, from the twin.
        const std::size_t needed = *twin.process(std::span(input).subspan(37, 100), out);
        // One slot too few must be refused before any input is taken in. The subtraction cannot
        // wrap, as 100 input frames give at least 50 outputs in every direction.
        std::vector<float> short_out(needed - 1);
        const auto too_short = r.process(std::span(input).subspan(37, 100), short_out);
        ASSERT_FALSE(too_short);
        EXPECT_EQ(too_short.error().kind, ProcessKind::OutputTooShort);
        EXPECT_EQ(too_short.error().required, needed);
        EXPECT_EQ(too_short.error().available, needed - 1);
        EXPECT_EQ(state_of(r), before);

        // Then it goes on exactly as if the refused calls never happened.
        auto fresh = prepared(info.direction, 100);
        ASSERT_TRUE(fresh.process(std::span(input).first(37), out));
        const auto a = run_fixed(r, std::vector<float>(input.begin() + 37, input.end()), 100);
        const auto b = run_fixed(fresh, std::vector<float>(input.begin() + 37, input.end()), 100);
        EXPECT_TRUE(same_bits(a, b)) << name_of(info.direction);
        // Draining both compares the histories left behind, not just the samples emitted so far.
        EXPECT_TRUE(same_bits(drain_all(r), drain_all(fresh)));
    }
}

TEST(PreparedMonoResampler, DrainLifecycle) {
    for (const auto& info : k_directions) {
        SCOPED_TRACE(name_of(info.direction));
        // Without input a drain writes nothing but still ends the stream.
        {
            auto r = prepared(info.direction);
            std::vector<float> out(400, 7.0f);
            EXPECT_EQ(*r.drain(out), 0u);
            EXPECT_TRUE(r.drained());
            // The fill value of 7 survives, so the buffer was not cleared either.
            EXPECT_EQ(out[0], 7.0f);
            EXPECT_TRUE(r.is_coherent());
        }
        // The lengths include a single frame, less than a filter length, and 147 and 160, the
        // terms of the 44100 to 48000 ratio, so the drain starts from different fractional
        // positions.
        for (std::size_t n : {1u, 2u, 147u, 160u, 999u, 2001u}) {
            auto r = prepared(info.direction);
            (void)run_fixed(r, noise(n, static_cast<std::uint32_t>(n)), 256);
            const u128 before = r.timeline_input_frames();
            const auto drained = drain_all(r);
            // The zeros fed by the drain count as timeline input, so the difference in this
            // counter is their number.
            const u128 zeros = r.timeline_input_frames() - before;
            if (info.identity) {
                EXPECT_EQ(drained.size(), 0u);
                EXPECT_EQ(zeros, 0u);
            } else {
                // The filter spans 161 frames, so 160 zeros carry the last real frame from the
                // newest tap to the oldest.
                EXPECT_GE(zeros, 160u);
                EXPECT_LE(zeros, 162u);
                EXPECT_LE(drained.size(), info.largest_drain_output_frames);
                EXPECT_GT(drained.size(), 0u);
            }
            EXPECT_TRUE(r.is_coherent());
            std::vector<float> out(400);
            EXPECT_EQ(*r.drain(out), 0u) << "a second drain writes nothing";
            const float x = 1.0f;
            // Real input after the tail would follow made-up zeros, so it is refused until a reset
            // starts a new stream.
            const auto refused = r.process(std::span(&x, 1), out);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, ProcessKind::Drained);
            r.reset();
            EXPECT_TRUE(r.process(std::span(&x, 1), out).has_value());
        }
    }
}

TEST(PreparedMonoResampler, DrainEmitsEveryRealFrame) {
    // After the drain, the output covers the input's whole span: the last
    // output's position (80 periods behind the newest history sample) reaches
    // the last real frame.
    for (auto direction : fir_directions()) {
        const auto& info = direction_info(direction);
        for (u128 n : {u128{1}, u128{500}, u128{12345}}) {
            const auto zeros = orvel_resample::required_drain_zero_input_frames(n, direction);
            ASSERT_TRUE(zeros.has_value());
            // The number of outputs emitted once n real frames and the zeros have gone in, rounded
            // down to whole frames.
            const u128 outputs = (n + *zeros) * info.phases / info.step;
            // Output k interpolates timeline position k x step / phases - 80.
            EXPECT_GE((outputs - 1) * info.step, (n - 1 + 80) * info.phases) << name_of(direction);
        }
    }
    EXPECT_EQ(*orvel_resample::required_drain_zero_input_frames(5, ResampleDirection::Identity48000), 0u);
    // 100 frames remain before the 128-bit counter ends, fewer than the 160 zeros a drain needs,
    // so the sum would wrap and must be reported instead.
    const u128 near_end = ~u128{0} - 100;
    EXPECT_EQ(
        orvel_resample::required_drain_zero_input_frames(near_end, ResampleDirection::From44100To48000).error().kind,
        ProcessKind::TimelineOverflow);
}

TEST(PreparedMonoResampler, IdentityCopiesAndZeroesNonFiniteSamples) {
    auto r = prepared(ResampleDirection::Identity48000, 8);
    const std::vector<float> input = {1.0f, k_nan, -2.5f, std::numeric_limits<float>::infinity(), 0.125f};
    // The buffer is longer than the input, so the returned count of 5 reflects the frames given
    // and not the space available.
    std::vector<float> out(8, 9.0f);
    ASSERT_EQ(*r.process(input, out), 5u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{1.0f, 0.0f, -2.5f, 0.0f, 0.125f}));
    EXPECT_EQ(r.nonfinite_input_count(), 2u);
    EXPECT_EQ(*r.drain(out), 0u);
    EXPECT_TRUE(r.is_coherent());
}

TEST(PreparedMonoResampler, NonFiniteInputActsAsZeroAndIsCounted) {
    for (auto direction : fir_directions()) {
        auto a = prepared(direction);
        auto b = prepared(direction);
        auto input = noise(700, 5);
        auto zeroed = input;
        // The positions cover the early part, the middle and the very last frame of the 700.
        for (std::size_t i : {3u, 200u, 699u}) {
            input[i] = i == 200 ? -std::numeric_limits<float>::infinity() : k_nan;
            zeroed[i] = 0.0f;
        }
        EXPECT_TRUE(same_bits(run_fixed(a, input, 64), run_fixed(b, zeroed, 64)));
        // Up to 161 taps read a frame in more than one output, yet each bad frame counts once,
        // because the check is made where input enters.
        EXPECT_EQ(a.nonfinite_input_count(), 3u);
        EXPECT_EQ(b.nonfinite_input_count(), 0u);
        EXPECT_TRUE(a.is_coherent());
    }
}

TEST(PreparedMonoResampler, OverflowingOutputIsZeroedAndCounted) {
    // 96000 -> 48000 has one row; output 80 reads input frames 0..160, so
    // input that follows the taps' signs at full scale sums to about twice
    // the f32 range there.
    auto r = prepared(ResampleDirection::From96000To48000);
    const auto taps = orvel_resample::built_in_coefficient_table(ResampleDirection::From96000To48000).taps;
    std::vector<float> input(400, 0.0f);
    // Giving each sample the sign of its tap makes all 161 products non-negative, so nothing
    // cancels and the sum is as large as finite input can make it.
    for (std::size_t j = 0; j < 161; ++j) { input[j] = std::copysign(std::numeric_limits<float>::max(), taps[j]); }
    const auto out = run_fixed(r, input, 400);
    ASSERT_GT(out.size(), 80u);
    // An output that does not fit a float becomes 0, neither clipped to the maximum nor left
    // infinite.
    EXPECT_EQ(out[80], 0.0f);
    // Only a lower bound is tested, since neighbouring outputs may overflow too.
    EXPECT_GE(r.numeric_fault_count(), 1u);
    for (float y : out) EXPECT_TRUE(std::isfinite(y));
    EXPECT_TRUE(r.is_coherent());
}

TEST(PreparedMonoResampler, OutputDoesNotDependOnTheBlockPartition) {
    const auto input = noise(6000, 99);
    for (const auto& info : k_directions) {
        SCOPED_TRACE(name_of(info.direction));
        auto reference = prepared(info.direction);
        // Single-frame blocks serve as the reference because they exercise the state hand-over
        // after every frame.
        const auto expected = run_fixed(reference, input, 1);
        const auto expected_drain = drain_all(reference);
        for (std::size_t block : {7u, 160u, 1024u}) {
            auto r = prepared(info.direction);
            EXPECT_TRUE(same_bits(run_fixed(r, input, block), expected)) << "block " << block;
            EXPECT_TRUE(same_bits(drain_all(r), expected_drain));
        }
        std::mt19937 gen(3);
        // The range starts at 0, so empty blocks are mixed in and must not disturb the stream.
        std::uniform_int_distribution<std::size_t> size(0, 1024);
        auto r = prepared(info.direction);
        EXPECT_TRUE(same_bits(run_blocks(r, input, [&] { return size(gen); }), expected)) << "random blocks";
        EXPECT_TRUE(same_bits(drain_all(r), expected_drain));
    }
}

TEST(PreparedMonoResampler, OutputsFollowTheSequentialDefinition) {
    // Each output against one frame at a time straight from the table and
    // the zero-primed signal.
    for (auto direction : fir_directions()) {
        const auto& info = direction_info(direction);
        const auto& table = orvel_resample::built_in_coefficient_table(direction);
        auto r = prepared(direction);
        const auto input = noise(900, 21);
        const auto out = run_fixed(r, input, 333);
        // These 160 zeros stand for the history a fresh instance starts with, which lets the first
        // output read a full window of 161 frames.
        std::vector<float> padded(160, 0.0f);
        padded.insert(padded.end(), input.begin(), input.end());
        for (std::size_t k = 0; k < out.size(); ++k) {
            // Output k starts k x step / phases frames into the padded signal; the whole part
            // selects the window and the remainder the row. With phases 160 and step 147, output 1
            // uses start 0 and row 147, and output 2 (294) uses start 1 and row 134.
            const std::uint64_t advanced = k * info.step;
            const auto row = static_cast<std::uint32_t>(advanced % info.phases);
            const auto start = static_cast<std::uint32_t>(advanced / info.phases);
            double sum = 0.0;
            // The sum is accumulated in double and rounded to float once at the end. The
            // comparison is bitwise, so a kernel that rounds differently along the way would fail
            // here.
            orvel_resample::fir_sums_sequential(table.taps.data(), padded.data(), &start, &row, 1, &sum);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(static_cast<float>(sum)))
                << name_of(direction) << " output " << k;
        }
    }
}

TEST(PreparedMonoResampler, ResetEqualsFreshPreparation) {
    for (const auto& info : k_directions) {
        auto r = prepared(info.direction, 256);
        auto input = noise(1500, 8);
        // The NaN leaves a nonzero fault counter and the drain leaves the stream ended, so the
        // reset has both to clear besides the history and position.
        input[10] = k_nan;
        (void)run_fixed(r, input, 256);
        (void)drain_all(r);
        {
            platform::testing::AllocationGuard guard;
            r.reset();
        }
        auto fresh = prepared(info.direction, 256);
        EXPECT_EQ(state_of(r), state_of(fresh)) << name_of(info.direction);
        // After the drain r would refuse input, so this run also shows that the reset reopened the
        // stream.
        EXPECT_TRUE(same_bits(run_fixed(r, input, 100), run_fixed(fresh, input, 100)));
    }
}

TEST(PreparedMonoResampler, StateCopyContinuesIdentically) {
    for (const auto& info : k_directions) {
        SCOPED_TRACE(name_of(info.direction));
        auto source = prepared(info.direction, 512);
        const auto input = noise(3000, 17);
        (void)run_fixed(source, std::vector<float>(input.begin(), input.begin() + 1001), 512);
        // The target has processed a different signal, so any field the copy missed would make the
        // states or the outputs differ.
        auto copy = prepared(info.direction, 512);
        (void)run_fixed(copy, noise(77, 1), 512);
        {
            platform::testing::AllocationGuard guard;
            EXPECT_EQ(copy.copy_state_from(source), orvel_core::StateCopy::Copied);
        }
        EXPECT_EQ(state_of(copy), state_of(source));
        const std::vector<float> rest(input.begin() + 1001, input.end());
        // Both continue from frame 1001 with a new block size, and the drains afterwards compare
        // what is still in the histories.
        EXPECT_TRUE(same_bits(run_fixed(copy, rest, 300), run_fixed(source, rest, 300)));
        EXPECT_TRUE(same_bits(drain_all(copy), drain_all(source)));

        // Another maximum or another direction is refused with nothing changed.
        auto other_max = prepared(info.direction, 511);
        const State before = state_of(other_max);
        EXPECT_EQ(other_max.copy_state_from(source), orvel_core::StateCopy::Refused);
        EXPECT_EQ(state_of(other_max), before);
        // The choice always differs from the direction under test: 44100 to 48000 is paired with
        // its reverse, and everything else with 44100 to 48000. The maximum stays 512, so
        // direction is the sole difference.
        const auto other_direction = info.direction == ResampleDirection::From44100To48000
                                         ? ResampleDirection::From48000To44100
                                         : ResampleDirection::From44100To48000;
        auto other = prepared(other_direction, 512);
        const State other_before = state_of(other);
        EXPECT_EQ(other.copy_state_from(source), orvel_core::StateCopy::Refused);
        EXPECT_EQ(state_of(other), other_before);
    }
}

TEST(PreparedMonoResampler, CountersKeepTheirClosedForms) {
    for (auto direction : fir_directions()) {
        const auto& info = direction_info(direction);
        auto r = prepared(direction);
        std::mt19937 gen(static_cast<std::uint32_t>(info.phases));
        std::uniform_int_distribution<std::size_t> size(0, 1024);
        std::vector<float> out(r.max_output_frames());
        // Adding up the returned counts separately catches a counter that agrees with the formula
        // but not with what the caller received.
        u128 emitted_by_blocks = 0;
        for (int block = 0; block < 60; ++block) {
            const auto input = noise(size(gen), static_cast<std::uint32_t>(block));
            emitted_by_blocks += *r.process(input, out);
            // The state is a function of the total input alone. From 44100 to 48000 after one
            // frame, 160 / 147 gives 1 emitted with remainder 13, scaled by 44100 / 147 = 300 to
            // 3900, which is 48000 - 44100. The phase is 147, no input is consumed yet, and the
            // history holds 160 + 1 = 161 frames.
            const u128 timeline = r.timeline_input_frames();
            const u128 emitted = r.emitted_output_frames();
            EXPECT_EQ(emitted, emitted_by_blocks);
            EXPECT_EQ(emitted, timeline * info.phases / info.step);
            EXPECT_EQ(r.rate_remainder(), (timeline * info.phases % info.step) * (info.input_rate_hz / info.step));
            EXPECT_EQ(r.filter_phase(), emitted * info.step % info.phases);
            EXPECT_EQ(r.consumed_input_frames(), emitted * info.step / info.phases);
            // Consumed frames leave the history as the window moves on, so its fill is the initial
            // zeros plus all input less what was consumed.
            EXPECT_EQ(r.history()->fill(), 160 + timeline - r.consumed_input_frames());
            ASSERT_TRUE(r.is_coherent());
        }
    }
}

TEST(PreparedMonoResampler, ProcessingAllocatesNothing) {
    for (const auto& info : k_directions) {
        auto r = prepared(info.direction);
        auto other = prepared(info.direction);
        const auto input = noise(1024, 4);
        std::vector<float> out(r.max_output_frames());
        std::vector<float> drained(400);
        // Input and output buffers are built first, so the guard covers just the calls that have
        // to work without allocating.
        platform::testing::AllocationGuard guard;
        (void)r.process(input, out);
        (void)other.copy_state_from(r);
        (void)r.drain(drained);
        // The drain above ended this stream, so the reset must come before the next process call
        // for real work to be measured.
        r.reset();
        (void)r.process(std::span(input).first(100), out);
    }
}

TEST(PreparedMonoResampler, ErrorTextForms) {
    EXPECT_EQ(to_string(ResamplerPrepareError{PrepareKind::CoefficientTableIntegrity}), "CoefficientTableIntegrity");
    ResamplerPrepareError history{PrepareKind::HistoryAllocation};
    history.capacity = 163;
    EXPECT_EQ(to_string(history), "HistoryAllocation { capacity: 163 }");
    EXPECT_EQ(to_string(ResamplerProcessError{ProcessKind::Drained}), "Drained");
    EXPECT_EQ(to_string(ResamplerProcessError{ProcessKind::IncoherentState}), "IncoherentState");
    EXPECT_EQ(to_string(ResamplerProcessError{ProcessKind::TimelineOverflow}), "TimelineOverflow");
    ResamplerProcessError short_out{ProcessKind::OutputTooShort};
    short_out.required = 12;
    short_out.available = 11;
    EXPECT_EQ(to_string(short_out), "OutputTooShort { required: 12, available: 11 }");
    // This is 2^128 - 1, the largest value of the counters' type, so the conversion has to produce
    // all 39 digits without overflowing.
    EXPECT_EQ(orvel_resample::to_text(~u128{0}), "340282366920938463463374607431768211455");
}

}  // namespace
