/*
 * Runs signals through ExperimentalLiveStream and judges it mainly by its output. Many tests
 * prepare two streams alike, treat one differently (a refused call, a reset, a state copy) and
 * require equal samples, bit for bit. Shift zero and a lone impulse have outputs known in advance,
 * so those tests compare with the delayed input within a small tolerance. Others look at per-frame
 * results through LiveStreamAccess or make storage requests fail. Streams are local to each test,
 * but a pending storage refusal lives outside them and has to be switched off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "pitch/live_stream/experimental_live_stream.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "pitch/live_stream/tests/live_stream_support.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace experimental_live {
namespace {

using test::make_stream;
using test::noise;
using test::run;
using test::sine;
using Access = testing::LiveStreamAccess;

// latency is the expected delay in samples: three hops when a frame's work runs at once and four
// when it is amortized, so 384 or 512 with a hop of 128.
struct Geometry {
    std::uint32_t rate;
    bool amortized;
    std::size_t latency;
};
constexpr Geometry k_geometries[] = {
    {48000, true, 512}, {48000, false, 384}, {96000, true, 1024}, {44100, false, 384}, {88200, true, 1024},
};

// With no shift the stream must act as a pure delay, so each impulse has to come out at its own
// position plus the latency, at full height and with nothing around it.
TEST(ExperimentalLiveStream, ShiftZeroDelaysByExactlyTheLatency) {
    // Impulses at several positions relative to the frame starts.
    const std::size_t positions[] = {0, 1, 1200, 2777, 4100};
    for (const Geometry& geometry : k_geometries) {
        SCOPED_TRACE(::testing::Message() << geometry.rate << " amortized " << geometry.amortized);
        auto stream = make_stream(geometry.rate, 0, geometry.amortized);
        EXPECT_EQ(stream.latency_frames(), geometry.latency);
        // 6000 samples leave room for the last impulse at the longest latency: 4100 + 1024 = 5124.
        std::vector<float> input(6000, 0.0f);
        std::vector<float> expected(6000, 0.0f);
        for (std::size_t position : positions) {
            input[position] = 1.0f;
            expected[position + geometry.latency] = 1.0f;
        }
        const std::vector<float> output = run(stream, input);
        for (std::size_t i = 0; i < output.size(); ++i) ASSERT_NEAR(output[i], expected[i], 1e-6f) << "sample " << i;
    }
}

// Noise fills the whole spectrum, unlike a few impulses. Blocks of 333 do not divide the hop of
// 128, so frames also start in the middle of a block.
TEST(ExperimentalLiveStream, ShiftZeroPassesAnySignalDelayed) {
    auto stream = make_stream(48000, 0, true);
    const std::vector<float> input = noise(4000, 3);
    const std::vector<float> output = run(stream, input, 333);
    // Before the latency has passed the output must be exactly zero, not merely small; the
    // tolerance applies only once signal arrives.
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(output[i], 0.0f);
    for (std::size_t i = 512; i < output.size(); ++i) ASSERT_NEAR(output[i], input[i - 512], 2e-6f) << i;
}

// A single nonzero sample in the window has the same magnitude in every bin, so no bin stands out
// as a peak to be moved. Even at shift -12 the impulse must therefore come out unshifted, delayed
// by the latency alone.
TEST(ExperimentalLiveStream, IsolatedImpulseHasNoPeaksAndPassesUnshifted) {
    for (const Geometry& geometry : k_geometries) {
        SCOPED_TRACE(::testing::Message() << geometry.rate << " amortized " << geometry.amortized);
        auto stream = make_stream(geometry.rate, -12, geometry.amortized);
        std::vector<float> input(2500, 0.0f);
        input[300] = 0.75f;
        const std::vector<float> output = run(stream, input);
        for (std::size_t i = 0; i < output.size(); ++i) {
            const float expected = i == 300 + geometry.latency ? 0.75f : 0.0f;
            ASSERT_NEAR(output[i], expected, 1e-6f) << "sample " << i;
        }
    }
}

// The order of the checks is block size, then output length, then finite samples. A refusal must
// leave both the output and the stream's state untouched; the twin, which never sees the refused
// calls, proves the second part.
TEST(ExperimentalLiveStream, ProcessRefusesInOrderWithoutSideEffects) {
    auto stream = make_stream(48000, -5, true);
    auto twin = make_stream(48000, -5, true);
    const std::vector<float> lead = sine(220.0, 48000.0, 700);
    run(stream, lead, 100);
    run(twin, lead, 100);

    // The output has the same 1025 samples, so only the size limit and the NaN compete in this
    // case.
    std::vector<float> too_long(1025, 0.1f);
    std::vector<float> out_1025(1025, 9.0f);
    too_long[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> ten(10, 0.1f), nine(9, 9.0f), ten_out(10, 9.0f);
    ten[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite(10, 0.1f);
    infinite[7] = -std::numeric_limits<float>::infinity();

    struct Case {
        std::span<const float> input;
        std::span<float> output;
        CapoStreamProcessError error;
    };
    // The reported index is the first bad sample within the block: 3 for the NaN and 7 for the
    // infinity.
    const Case cases[] = {
        // Too long wins over the NaN at index 3.
        {too_long, out_1025, CapoStreamProcessError::input_block_too_large(1025, 1024)},
        // A length mismatch wins over the NaN.
        {ten, nine, CapoStreamProcessError::output_length_mismatch(10, 9)},
        {ten, ten_out, CapoStreamProcessError::non_finite_input(3)},
        {infinite, ten_out, CapoStreamProcessError::non_finite_input(7)},
    };
    for (const Case& c : cases) {
        auto result = stream.process(c.input, c.output);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error) << to_string(result.error());
        // 9.0 was put there beforehand, so a refusal that first cleared or partly filled the
        // output would be seen.
        for (float v : c.output) EXPECT_EQ(v, 9.0f) << "output written on refusal";
    }
    std::vector<float> empty_out;
    // An empty block is valid input and succeeds, rather than counting as a length error. It must
    // not advance the stream either, since the comparison with the twin follows it.
    EXPECT_TRUE(stream.process({}, empty_out).has_value());

    // Nothing was consumed: the refused stream continues exactly like its twin.
    const std::vector<float> tail = sine(220.0, 48000.0, 1500, 0.5, 1.0);
    EXPECT_EQ(run(stream, tail, 128), run(twin, tail, 128));
}

// Walks through the life of a drain in order: a refused call that changes nothing, one full flush,
// a second call that writes nothing, refused processing, and reset, which makes the stream usable
// again.
TEST(ExperimentalLiveStream, DrainFlushesOnceThenRefusesUntilReset) {
    struct Case {
        std::uint32_t rate;
        bool amortized;
        std::uint64_t required;
    };
    const Case cases[] = {{48000, true, 4608}, {48000, false, 4480}, {96000, true, 9216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " amortized " << c.amortized);
        auto stream = make_stream(c.rate, -3, c.amortized);
        auto twin = make_stream(c.rate, -3, c.amortized);
        const std::vector<float> input = sine(330.0, c.rate, 900);
        run(stream, input, 256);
        run(twin, input, 256);

        // One sample short is already refused: there is no partial drain. Had the refusal consumed
        // anything, the full drain below would no longer match the twin.
        std::vector<float> short_output(c.required - 1, 9.0f);
        auto refused = stream.drain(short_output);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), CapoStreamProcessError::drain_output_too_small(c.required, c.required - 1));
        for (float v : short_output) ASSERT_EQ(v, 9.0f);

        // The drain writes what processing the same number of zeros would.
        std::vector<float> drained(c.required + 100, 9.0f);
        auto written = stream.drain(drained);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, c.required);
        const std::vector<float> zeros(c.required, 0.0f);
        const std::vector<float> expected = run(twin, zeros, 512);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), drained.begin()));
        // The buffer is 100 samples longer than required, and the first sample past the required
        // count must keep its old value.
        EXPECT_EQ(drained[c.required], 9.0f);

        // A repeated drain is a success with a count of 0, not an error, whereas process on a
        // drained stream reports StreamDrained.
        EXPECT_EQ(stream.drain(drained).value(), 0u);
        std::vector<float> one(1, 0.0f), one_out(1, 9.0f);
        auto after = stream.process(one, one_out);
        ASSERT_FALSE(after.has_value());
        EXPECT_EQ(after.error(), CapoStreamProcessError::stream_drained());
        EXPECT_EQ(one_out[0], 9.0f);

        stream.reset();
        EXPECT_TRUE(stream.process(one, one_out).has_value());
    }
}

// Callers may cut the signal as they like: frame starts and amortized work must follow the count
// of samples, not the calls. Anything done once per call instead of once per sample or hop would
// break this equality.
TEST(ExperimentalLiveStream, OutputDoesNotDependOnBlockSplit) {
    const Geometry geometries[] = {{48000, true, 512}, {48000, false, 384}, {96000, true, 1024}};
    for (const Geometry& geometry : geometries) {
        SCOPED_TRACE(::testing::Message() << geometry.rate << " amortized " << geometry.amortized);
        std::vector<float> input = sine(196.0, geometry.rate, 5000, 0.4);
        const std::vector<float> extra = sine(523.0, geometry.rate, 5000, 0.2);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] += extra[i];
        auto stream = make_stream(geometry.rate, -7, geometry.amortized);
        const std::vector<float> reference = run(stream, input, 1024);
        // One sample per call is the finest split, 7 never lines up with a hop, 128 is a full hop
        // at 48000 but half a hop at 96000, and 1000 packs several hops into a call.
        for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{128}, std::size_t{1000}}) {
            // The same stream is reused, so each run must start from the initial state again for
            // its output to be comparable with the reference.
            stream.reset();
            EXPECT_EQ(run(stream, input, block), reference) << "block " << block;
        }
    }
}

// Spreading a frame's work over a hop may change when samples come out but not their values. The
// comparison is exact, so both modes must arrive at identical results.
TEST(ExperimentalLiveStream, AmortizedOutputIsTheDirectOutputOneHopLater) {
    for (std::uint32_t rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const std::size_t hop = rate == 48000 ? 128 : 256;
        const std::vector<float> input = sine(147.0, rate, 8000, 0.6);
        auto direct = make_stream(rate, -4, false);
        auto amortized = make_stream(rate, -4, true);
        const std::vector<float> a = run(direct, input, 512);
        const std::vector<float> b = run(amortized, input, 512);
        // The amortized stream's extra hop of delay shows up first as exact silence. From then on
        // b[128] pairs with a[0] at 48000, and b[256] with a[0] at 96000.
        for (std::size_t i = 0; i < hop; ++i) ASSERT_EQ(b[i], 0.0f);
        for (std::size_t i = 0; i + hop < a.size(); ++i) ASSERT_EQ(b[i + hop], a[i]) << "sample " << i;
    }
}

// A stream prepared with a hop offset behaves as if that many zeros had already gone in, which
// moves its frame starts relative to the signal.
TEST(ExperimentalLiveStream, HopOffsetEqualsLeadingZeros) {
    const std::vector<float> input = sine(261.6, 48000.0, 4000, 0.5);
    for (bool amortized : {true, false}) {
        auto plain = make_stream(48000, -6, amortized);
        for (std::uint64_t offset : {std::uint64_t{1}, std::uint64_t{77}, std::uint64_t{300}}) {
            SCOPED_TRACE(::testing::Message() << "amortized " << amortized << " offset " << offset);
            // Offsets wrap at the hop: 300 % 128 = 44, so hop_epoch must report 44 and only 44
            // zeros are needed.
            const std::size_t lead = offset % 128;
            auto shifted = make_stream(48000, -6, amortized, offset);
            EXPECT_EQ(shifted.hop_epoch(), lead);
            plain.reset();
            std::vector<float> padded(lead, 0.0f);
            padded.insert(padded.end(), input.begin(), input.end());
            const std::vector<float> a = run(shifted, input, 500);
            const std::vector<float> b = run(plain, padded, 500);
            // The padded run is longer by the lead, so its first lead samples are skipped before
            // the two are compared.
            ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin() + static_cast<std::ptrdiff_t>(lead)));
        }
    }
}

// The noise leaves the buffers and phases full of unrelated material, which reset must clear.
// Offset 50 also shows that reset returns to the prepared hop offset and not to zero.
TEST(ExperimentalLiveStream, ResetEqualsFreshPreparation) {
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{50}}) {
        auto stream = make_stream(48000, -9, true, offset);
        run(stream, noise(3000, 11), 256);
        stream.reset();
        auto fresh = make_stream(48000, -9, true, offset);
        const std::vector<float> input = sine(330.0, 48000.0, 3000);
        EXPECT_EQ(run(stream, input, 256), run(fresh, input, 256)) << "offset " << offset;
    }
}

TEST(ExperimentalLiveStream, ShiftChangeTakesEffectAtTheNextFrameStart) {
    // Writing the shift anywhere inside one hop gives the same output: the frame
    // in flight keeps the shift it started with.
    const std::vector<float> input = sine(220.0, 48000.0, 4000, 0.5);
    std::vector<std::vector<float>> outputs;
    // All three positions lie between the hop boundaries 10 * 128 = 1280 and 11 * 128 = 1408, so
    // the same next frame is the first to use the new shift.
    for (std::size_t change_at : {std::size_t{1281}, std::size_t{1300}, std::size_t{1407}}) {
        auto stream = make_stream(48000, -5, true);
        std::vector<float> output = run(stream, std::span<const float>(input).first(change_at), 64);
        stream.set_configured_shift(-8);
        // The configured shift has been written, but the latched one stays at -5 until a frame
        // starts.
        EXPECT_EQ(stream.latched_shift(), -5);
        const std::vector<float> rest = run(stream, std::span<const float>(input).subspan(change_at), 64);
        output.insert(output.end(), rest.begin(), rest.end());
        outputs.push_back(output);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// A state copy needs equal configurations and equal hop epochs. When it is refused, the receiver
// must go on exactly as if the call had not been made.
TEST(ExperimentalLiveStream, StateCopyRefusesMismatchesAndChangesNothing) {
    auto receiver = make_stream(48000, -5, true);
    auto twin = make_stream(48000, -5, true);
    const std::vector<float> lead = noise(1000, 5);
    run(receiver, lead);
    run(twin, lead);

    struct Case {
        // The source is held by value and fed samples in the loop, so the array cannot be const.
        ExperimentalLiveStream source;
        ExperimentalLiveStateCopyError error;
    };
    // Each row differs from the receiver in one argument of make_stream. 44100 shares its geometry
    // with 48000 yet is still refused, so equal buffer sizes are not enough. The last row differs
    // only in its hop offset and gets the separate epoch error.
    Case cases[] = {
        {make_stream(48000, -4, true), ExperimentalLiveStateCopyError::ConfigurationMismatch},
        {make_stream(48000, -5, false), ExperimentalLiveStateCopyError::ConfigurationMismatch},
        {make_stream(48000, -5, true, 0, 512), ExperimentalLiveStateCopyError::ConfigurationMismatch},
        {make_stream(44100, -5, true), ExperimentalLiveStateCopyError::ConfigurationMismatch},
        {make_stream(96000, -5, true), ExperimentalLiveStateCopyError::ConfigurationMismatch},
        {make_stream(48000, -5, true, 1), ExperimentalLiveStateCopyError::HopEpochMismatch},
    };
    for (Case& c : cases) {
        // The source gets a state of its own first; copying even part of it would disturb the
        // receiver's output in the final comparison.
        run(c.source, noise(700, 9), 256);
        auto result = receiver.copy_processing_state_from(c.source);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // A configured shift written later also counts.
    auto rewritten = make_stream(48000, -5, true);
    rewritten.set_configured_shift(-6);
    EXPECT_EQ(receiver.copy_processing_state_from(rewritten).error(),
              ExperimentalLiveStateCopyError::ConfigurationMismatch);

    const std::vector<float> tail = sine(440.0, 48000.0, 2000);
    EXPECT_EQ(run(receiver, tail), run(twin, tail));
}

// A copy may be taken at any point of a hop, including while an amortized frame is half done, so
// the unfinished work has to be carried over too. The positions of source and receiver need not
// agree beforehand; only their hop epochs must.
TEST(ExperimentalLiveStream, StateCopyAtEveryPositionOfAHopContinuesIdentically) {
    for (bool amortized : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "amortized " << amortized);
        std::vector<float> signal = sine(196.0, 48000.0, 2800, 0.4);
        const std::vector<float> upper = sine(587.0, 48000.0, 2800, 0.2, 0.3);
        for (std::size_t i = 0; i < signal.size(); ++i) signal[i] += upper[i];
        auto reference_stream = make_stream(48000, -7, amortized);
        const std::vector<float> reference = run(reference_stream, signal, 128);

        // The receiver starts from unrelated material and is reused: each copy
        // must replace everything that matters.
        auto source = make_stream(48000, -7, amortized);
        auto receiver = make_stream(48000, -7, amortized);
        run(receiver, noise(1000, 17));
        // 1280 samples are ten whole hops, so position 0 below falls exactly on a hop boundary.
        run(source, std::span<const float>(signal).first(1280), 128);
        // Every position matters with a frame in flight; without one, every 8th suffices.
        const std::size_t stride = amortized ? 1 : 8;
        for (std::size_t position = 0; position < 128; position += stride) {
            const std::size_t at = 1280 + position;
            // The source moves on by one stride per round, in single samples, and is never reset.
            // At position p it has consumed exactly 1280 + p samples of the signal.
            if (position > 0) run(source, std::span<const float>(signal).subspan(at - stride, stride), 1);
            ASSERT_TRUE(receiver.copy_processing_state_from(source).has_value());
            // 700 samples cover more than five hops, enough to finish the copied frame and run
            // several new ones. They also leave the receiver ahead of the source, so the next copy
            // has to overwrite newer state.
            const std::vector<float> continued = run(receiver, std::span<const float>(signal).subspan(at, 700), 100);
            ASSERT_TRUE(
                std::equal(continued.begin(), continued.end(), reference.begin() + static_cast<std::ptrdiff_t>(at)))
                << "position " << position;
        }
    }
}

// Both streams continue after the copy, one run after the other. If they still shared a buffer,
// the first run would alter what the second one starts from.
TEST(ExperimentalLiveStream, StateCopyContinuesLikeTheSource) {
    auto source = make_stream(48000, -3, true);
    auto receiver = make_stream(48000, -3, true);
    const std::vector<float> lead = sine(110.0, 48000.0, 1500);
    run(source, lead, 100);
    ASSERT_TRUE(receiver.copy_processing_state_from(source).has_value());
    const std::vector<float> tail = sine(110.0, 48000.0, 2000, 0.5, 1.0);
    EXPECT_EQ(run(receiver, tail, 100), run(source, tail, 100));
}

// The frame's work follows its weights as they change: a frame with many
// peaks weighs more, the work done only grows through the frame and ends at
// the frame's work, and weighed again it is what a schedule weighed so from
// the start holds.
TEST(ExperimentalLiveStream, AHeldChordKeepsItsFitInEveryFrame) {
    struct Case {
        std::uint32_t rate;
        std::int8_t shift;
        std::vector<double> fundamentals;
    };
    // Many partials of these notes nearly coincide: 3 * 73.42 = 220.26 lies beside 220.0, while a
    // bin at 44100 is 44100 / 4096, about 10.8 Hz wide. That makes the chord a demanding input for
    // the peak selection.
    const std::vector<double> low_d = {73.42, 110.0, 146.83, 220.0, 293.66};
    const Case cases[] = {{44100, -12, low_d}, {44100, -5, low_d}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, shift " << int{c.shift});
        // Partials h f up to 5 kHz of amplitude 1 / h, each fading with a
        // time constant of 4 s / (1 + h / 4), with seeded phases.
        const std::size_t length = 2 * c.rate;
        std::vector<double> sum(length, 0.0);
        // The fixed seed makes the phases, and so the whole signal, the same on every run. The
        // unsigned arithmetic below wraps at 32 bits by definition.
        std::uint32_t state = 20240612u;
        for (double f : c.fundamentals) {
            for (int h = 1; h * f <= 5000.0; ++h) {
                state = state * 1664525u + 1013904223u;
                // Dropping the low 8 bits leaves a 24-bit value; divided by 2^23 and lowered by 1
                // it lies in [-1, 1), so the phase lies in [-pi, pi).
                const double phase = std::numbers::pi * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
                // This is the decay factor for one sample, applied by repeated multiplication in
                // the inner loop. For h = 4 the time constant is 4 / 2 = 2 s, so higher partials
                // fade sooner.
                const double decay = std::exp(-(1.0 + 0.25 * h) / (4.0 * c.rate));
                double gain = 1.0 / h;
                for (std::size_t n = 0; n < length; ++n) {
                    sum[n] += gain * std::sin(2.0 * std::numbers::pi * h * f * static_cast<double>(n) / c.rate + phase);
                    gain *= decay;
                }
            }
        }
        std::vector<float> input(length);
        // A linear rise over 5 ms, or 220.5 samples at 44100, avoids a hard step at the first
        // sample. From there std::min holds the factor at 1.
        const double attack = 0.005 * c.rate;
        for (std::size_t n = 0; n < length; ++n) {
            const double scale = 0.25 / (2.0 * static_cast<double>(c.fundamentals.size()));
            input[n] = static_cast<float>(sum[n] * scale * std::min(1.0, static_cast<double>(n) / attack));
        }
        // The whole frame runs at its start: after each hop the frame's
        // selection shows whether its fit was kept.
        auto stream = make_stream(c.rate, c.shift, false);
        // This is the hop at 44100, so each process call below completes one hop and the access
        // functions can be read once per frame.
        const std::size_t hop = 128;
        std::vector<float> out(hop);
        // Collects frames that found peaks but selected none. Frames without any peak do not
        // count, nor do the first 64, which span 64 * 128 = 8192 samples, twice the analysis
        // window. Gathering them all lets the failure message give both the number and the first
        // frame.
        std::vector<std::size_t> refused;
        // Only whole hops are fed: 88200 samples give 689 frames, and the last 8 samples are left
        // out.
        for (std::size_t at = 0, frame = 0; at + hop <= length; at += hop, ++frame) {
            ASSERT_TRUE(stream.process(std::span<const float>(input).subspan(at, hop), out));
            // The first frames see the notes start within the window.
            if (frame >= 64 && Access::peak_count(stream) > 0 && Access::selected_count(stream) == 0)
                refused.push_back(frame);
        }
        EXPECT_TRUE(refused.empty()) << refused.size() << " frames refused, the first at frame "
                                     << (refused.empty() ? 0 : refused.front());
    }
}

TEST(ExperimentalLiveStream, EnergyWeightedAgeOfTheAnalysisWindow) {
    struct Case {
        std::uint32_t rate;
        double age;
    };
    // Doubling the window doubles the age plus one: 2 * 1030.454525 = 2060.909050, hence
    // 2059.909050 at 96000. In time both come to roughly 21.45 ms.
    const Case cases[] = {{48000, 1029.454525}, {96000, 2059.909050}};
    for (const Case& c : cases) {
        auto stream = make_stream(c.rate, -2, true);
        // Read before any input and again after noise, because the value belongs to the window and
        // must not depend on the signal.
        const double before = stream.analysis_energy_age_frames();
        EXPECT_NEAR(before, c.age, 1e-6) << c.rate;
        run(stream, noise(2000, 2));
        EXPECT_EQ(stream.analysis_energy_age_frames(), before);
    }
}

TEST(ExperimentalLiveStream, StorageFailureNamesTheElementCountOfTheRefusedBuffer) {
    // Requests in order: windows and tables (the offset fit's weights and
    // spectra, then the window's transform near its centre, last), then the
    // running buffers, then the snapshot (amortized only), then the per-peak
    // work arrays, then the peaks of two frames published for a stereo
    // follower. What was obtained before a refusal is released (LeakSanitizer
    // checks this in the sanitizer build).
    const std::uint64_t counts_48k[] = {4096, 384,  384,  2049, 4096, 6147, 1537, 4096, 384,  384,
                                        128,  4096, 4096, 4096, 4096, 2049, 2049, 2049, 2049, 2049,
                                        2049, 2049, 2049, 4096, 2049, 2049, 2049, 2049, 2049, 4098};
    // The lengths follow the geometry, with 4097 bins in place of 2049: 12291 is 3 * 4097 and 8194
    // is 2 * 4097. Only the 1537 entry is the same at both rates.
    const std::uint64_t counts_96k[] = {8192, 768,  768,  4097, 8192, 12291, 1537, 8192, 768,  768,
                                        256,  8192, 8192, 8192, 8192, 4097,  4097, 4097, 4097, 4097,
                                        4097, 4097, 4097, 8192, 4097, 4097,  4097, 4097, 4097, 8194};
    for (std::uint32_t rate : {48000u, 96000u}) {
        auto config = ExperimentalLiveConfig::create(rate, 1024, -1).value();
        config.set_amortize_frame_work(true);
        const std::uint64_t* counts = rate == 48000 ? counts_48k : counts_96k;
        // These are zero-based indices into the counts, chosen as samples rather than a full
        // sweep. Adding, removing or reordering a buffer in prepare shifts the later indices, so
        // both tables and these lists must be updated with it.
        const auto requests = rate == 48000 ? std::vector<std::uint64_t>{0,  1,  2,  3,  4,  5,  6,  7,  8, 10,
                                                                         11, 13, 14, 20, 22, 23, 24, 28, 29}
                                            : std::vector<std::uint64_t>{3, 5, 6, 10, 20, 23, 26, 29};
        for (std::uint64_t request : requests) {
            // Grants this many requests and refuses the following one, so the argument is also the
            // index of the refused buffer: 5 lets 0 to 4 through and must report 6147 at 48000.
            testing::refuse_storage_request(request);
            auto stream = ExperimentalLiveStream::prepare(config);
            // Called before the assertions, since a failed ASSERT leaves the test at once and
            // would otherwise keep a pending refusal for later code on this thread.
            testing::stop_refusing_storage();
            ASSERT_FALSE(stream.has_value()) << "request " << request;
            EXPECT_EQ(stream.error(), ExperimentalLivePrepareError::from_stream(
                                          CapoStreamPrepareError::storage_unavailable(counts[request])))
                << "request " << request << ": " << to_string(stream.error());
        }
        // Without amortization there is no snapshot to request, one request fewer.
        config.set_amortize_frame_work(false);
        // With amortization on, granting 29 still refused the last buffer; now 29 grants must be
        // enough. The unused refusal is still pending afterwards and has to be cleared.
        testing::refuse_storage_request(29);
        auto direct = ExperimentalLiveStream::prepare(config);
        testing::stop_refusing_storage();
        EXPECT_TRUE(direct.has_value());
    }
}

TEST(ExperimentalLiveStream, ProcessingDrainResetAndCopyNeverAllocate) {
    auto stream = make_stream(48000, -12, true);
    auto other = make_stream(48000, -12, true);
    // The input and both output buffers are sized before the guard exists, because a vector
    // created inside its scope would allocate by itself.
    const std::vector<float> input = sine(330.0, 48000.0, 3000);
    std::vector<float> output(input.size());
    std::vector<float> drained(stream.drain_frames());
    {
        platform::testing::AllocationGuard guard;
        for (std::size_t at = 0; at < input.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, input.size() - at);
            ASSERT_TRUE(
                stream.process(std::span<const float>(input).subspan(at, n), std::span<float>(output).subspan(at, n)));
        }
        // The copy comes before the drain, so it transfers the state of a running stream into one
        // that was already prepared; its buffers must be reused, not replaced.
        ASSERT_TRUE(other.copy_processing_state_from(stream).has_value());
        ASSERT_TRUE(stream.drain(drained).has_value());
        stream.reset();
        (void)stream.analysis_energy_age_frames();
    }
}

// Input and output may be the same memory. Each 512-sample block spans four hops, so a sample must
// be taken in before its place is overwritten, or later frames would analyse output instead of
// input.
TEST(ExperimentalLiveStream, ProcessesInPlace) {
    auto separate = make_stream(48000, -5, true);
    auto in_place = make_stream(48000, -5, true);
    std::vector<float> samples = sine(250.0, 48000.0, 2048);
    const std::vector<float> expected = run(separate, samples, 512);
    for (std::size_t at = 0; at < samples.size(); at += 512) {
        std::span<float> block = std::span<float>(samples).subspan(at, 512);
        ASSERT_TRUE(in_place.process(block, block));
    }
    EXPECT_EQ(samples, expected);
}

}  // namespace
}  // namespace experimental_live
