/*
 * Checks the capo stream as a signal processor and as an object with a strict call order. Audio
 * goes in through process in blocks of varying size, comes out one analysis frame later, and the
 * part still inside is fetched by drain, after which reset is needed before more input. Signal
 * tests measure delay, pitch, level and onset; state tests run two streams side by side and demand
 * equal floats. The remaining tests cover refused storage, impossible geometry and allocation
 * while running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "pitch/capo_stream/capo_stream.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "platform/test_support/golden_section.hpp"

namespace {

using orvel_capo::CapoStreamConfig;
using orvel_capo::CapoStreamPrepareError;
using orvel_capo::CapoStreamProcessError;
using orvel_capo::PreparedCapoStream;

// The quality flag keeps its default. No consistency check happens here, so the death test can use
// this helper to build impossible geometries as well.
CapoStreamConfig config_for(std::uint64_t n, std::uint64_t h, std::int8_t shift, std::uint64_t max_block = 1024) {
    CapoStreamConfig c;
    c.max_block_frames = max_block;
    c.analysis_frames = n;
    c.hop_frames = h;
    c.sample_rate_hz = 48000;
    c.shift = shift;
    return c;
}

// The same seed gives the same samples, which lets two streams be compared on separately generated
// but equal input.
std::vector<float> noise(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> out(length);
    for (auto& v : out) v = d(rng);
    return out;
}

std::vector<float> sine(double hz, double amplitude, std::size_t length, double rate = 48000.0) {
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Runs the whole signal through the stream in blocks of `block` frames.
std::vector<float> run(PreparedCapoStream& stream, const std::vector<float>& input, std::size_t block = 512) {
    // The output is as long as the input, so it starts with the stream's delay, and the last frame
    // of input stays inside the stream until drain.
    std::vector<float> out(input.size());
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        auto r = stream.process(std::span<const float>(input).subspan(at, n), std::span<float>(out).subspan(at, n));
        EXPECT_TRUE(r.has_value());
    }
    return out;
}

// The frequency of the strongest component near `guess`: the maximum of the
// Hann-windowed spectrum magnitude, found by a coarse scan and a golden search.
double dominant_frequency(std::span<const float> x, double guess, double rate = 48000.0) {
    const std::size_t n = x.size();
    // Evaluates the Fourier sum directly at one frequency, which need not fall on a bin of an FFT.
    // The Hann weight fades both ends to reduce leakage from a sine that does not fit the span a
    // whole number of times.
    auto magnitude = [&](double hz) {
        std::complex<double> sum = 0.0;
        const double step = -2.0 * std::numbers::pi * hz / rate;
        for (std::size_t i = 0; i < n; ++i) {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
            sum += w * static_cast<double>(x[i]) * std::polar(1.0, step * static_cast<double>(i));
        }
        return std::abs(sum);
    };
    double best = guess;
    double best_value = -1.0;
    // For one second at 48 kHz the main lobe of the Hann window is 4 Hz wide, so steps of 0.25 Hz
    // cannot skip it. The peak then lies within a step of the best point, and the bracket of 0.5
    // Hz to either side holds a single maximum, as a golden search needs.
    for (double hz = guess - 20.0; hz <= guess + 20.0; hz += 0.25) {
        const double v = magnitude(hz);
        if (v > best_value) {
            best_value = v;
            best = hz;
        }
    }
    return platform::testing::golden_section_maximum(magnitude, best - 0.5, best + 0.5, 1e-6);
}

// Needs a non-empty span; with no samples the division would be 0/0 and give NaN.
double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(CapoStream, ShiftZeroIsAnExactDelayOfOneFrameAtEveryHopOffset) {
    const auto input = noise(12000, 7);
    // The offset 600 exceeds the hop of 512, and blocks of 333 put hop boundaries in the middle of
    // a block. Neither may disturb the delay: frame 2048 must be exactly input[0].
    for (std::uint64_t offset : {0u, 1u, 170u, 600u}) {
        auto stream = PreparedCapoStream::prepare_with_hop_offset(config_for(2048, 512, 0), offset).value();
        const auto out = run(stream, input, 333);
        for (std::size_t i = 0; i < input.size(); ++i) {
            const float expected = i < 2048 ? 0.0f : input[i - 2048];
            ASSERT_EQ(out[i], expected) << "offset " << offset << " frame " << i;
        }
    }
}

TEST(CapoStream, DrainAfterProcessReturnsTheLastFrameOfInput) {
    const auto input = noise(5000, 8);
    auto stream = PreparedCapoStream::prepare(config_for(2048, 512, 0)).value();
    (void)run(stream, input);
    std::vector<float> tail(2048);
    ASSERT_EQ(stream.drain(tail).value(), 2048u);
    // Of 5000 samples, the run has returned input up to index 2951. The tail must therefore begin
    // at 5000 - 2048 = 2952, with no gap or repeat.
    for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(tail[i], input[input.size() - 2048 + i]) << i;
}

TEST(CapoStream, HopOffsetPrimesZerosAndResetPrimesAgain) {
    const auto input = noise(6000, 9);
    const auto config = config_for(2048, 512, -5);
    auto offset = PreparedCapoStream::prepare_with_hop_offset(config, 600).value();
    // The offset is taken modulo the hop: 600 - 512 = 88. Feeding 88 zeros to a plain stream and
    // discarding its output must bring it to the same state.
    EXPECT_EQ(offset.hop_offset(), 88u);
    auto plain = PreparedCapoStream::prepare(config).value();
    std::vector<float> zeros(88, 0.0f), dropped(88);
    ASSERT_TRUE(plain.process(zeros, dropped).has_value());
    const auto expected = run(plain, input);
    EXPECT_EQ(run(offset, input), expected);
    offset.reset();
    EXPECT_EQ(run(offset, input), expected);
}

TEST(CapoStream, ShiftedSineLandsOnTheTargetPitchAtTheInputLevel) {
    struct Case {
        std::int8_t shift;
        double hz;
    };
    // The targets are 440 * 2^(shift/12), so -12 halves the pitch to 220 Hz.
    const Case cases[] = {{-1, 415.305}, {-5, 329.628}, {-7, 293.665}, {-12, 220.000}};
    const auto input = sine(440.0, 0.5, 96000);
    for (const Case& c : cases) {
        auto stream = PreparedCapoStream::prepare(config_for(2048, 512, c.shift)).value();
        const auto out = run(stream, input);
        // Measures the second half of the two-second signal, where the delay and the onset are
        // long past.
        const std::span<const float> second = std::span<const float>(out).subspan(48000);
        const double hz = dominant_frequency(second, c.hz);
        // 1200 * log2 of the ratio gives cents. A tolerance of 0.1 cent is about 0.013 Hz at 220
        // Hz, which is why the frequency search refines far below its scan step.
        EXPECT_LT(std::fabs(1200.0 * std::log2(hz / c.hz)), 0.1) << int(c.shift) << ": " << hz << " Hz";
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, which serves as 0 dB.
        const double level_db = 20.0 * std::log10(rms(second) / (0.5 / std::sqrt(2.0)));
        EXPECT_LT(std::fabs(level_db), 1.0) << int(c.shift) << ": " << level_db << " dB";
    }
}

TEST(CapoStream, IsolatedImpulseHasAFlatSpectrumAndPassesUnshifted) {
    std::vector<float> input(8192, 0.0f);
    input[3000] = 1.0f;
    auto stream = PreparedCapoStream::prepare(config_for(2048, 512, -12)).value();
    const auto out = run(stream, input);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Even at shift -12 the impulse must keep its height and be delayed by just one frame, to
        // 3000 + 2048 = 5048.
        const float expected = i == 3000 + 2048 ? 1.0f : 0.0f;
        ASSERT_NEAR(out[i], expected, 1e-6) << i;
    }
}

TEST(CapoStream, ShiftedFramesSpreadOutputBeforeOneFrameFromTheHopOffset) {
    const auto input = sine(440.0, 0.5, 4096);
    // The expected onset is 2048 minus the offset, for example 2048 - 170 = 1878. The offset puts
    // zeros ahead of the input, and a shifted frame spreads sound into them, whereas shift zero
    // keeps them silent.
    const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 2048}, {42, 2006}, {170, 1878}, {469, 1579}};
    for (const auto& [offset, first] : cases) {
        auto stream = PreparedCapoStream::prepare_with_hop_offset(config_for(2048, 512, -5), offset).value();
        const auto out = run(stream, input);
        std::size_t first_non_zero = out.size();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] != 0.0f) {
                first_non_zero = i;
                break;
            }
        }
        EXPECT_EQ(first_non_zero, first) << "offset " << offset;
    }
}

TEST(CapoStream, BlockSizeDoesNotChangeTheOutput) {
    const auto input = noise(9000, 10);
    auto a = PreparedCapoStream::prepare_with_hop_offset(config_for(2048, 512, -7), 42).value();
    auto b = PreparedCapoStream::prepare_with_hop_offset(config_for(2048, 512, -7), 42).value();
    // A block of 1024 spans two hops, while blocks of 7 do not divide the hop of 512, so hops
    // complete at different places within the calls.
    EXPECT_EQ(run(a, input, 1024), run(b, input, 7));
}

TEST(CapoStream, RefusedBlocksChangeNothing) {
    const auto config = config_for(2048, 512, -3);
    auto stream = PreparedCapoStream::prepare(config).value();
    auto twin = PreparedCapoStream::prepare(config).value();
    const auto warm = noise(3000, 11);
    (void)run(stream, warm);
    (void)run(twin, warm);

    std::vector<float> nan_block(16, 0.25f);
    nan_block[3] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out16(16), big(1025, 0.0f), out_big(1025), out17(17);
    EXPECT_EQ(stream.process(nan_block, out16).error(), CapoStreamProcessError::non_finite_input(3));
    EXPECT_EQ(stream.process(big, out_big).error(), CapoStreamProcessError::input_block_too_large(1025, 1024));
    // This block still holds the NaN at index 3, yet the length mismatch is reported, so lengths
    // are checked before the samples.
    EXPECT_EQ(stream.process(std::span<const float>(nan_block), out17).error(),
              CapoStreamProcessError::output_length_mismatch(16, 17));
    EXPECT_TRUE(stream.process({}, {}).has_value());

    // Had a refused or empty block entered the history, the warmed-up stream would now differ from
    // its twin.
    const auto rest = noise(5000, 12);
    EXPECT_EQ(run(stream, rest), run(twin, rest));
}

TEST(CapoStream, DrainsOnceAndThenRefusesProcessingUntilReset) {
    auto stream = PreparedCapoStream::prepare(config_for(2048, 512, -2)).value();
    (void)run(stream, noise(3000, 13));
    std::vector<float> short_out(2047), out(2048), block(64, 0.0f), block_out(64);
    // One sample too few is refused without using up the drain: the next call still delivers 2048
    // frames, and a further one returns 0.
    EXPECT_EQ(stream.drain(short_out).error(), CapoStreamProcessError::drain_output_too_small(2048, 2047));
    EXPECT_EQ(stream.drain(out).value(), 2048u);
    EXPECT_EQ(stream.drain(out).value(), 0u);
    EXPECT_EQ(stream.process(block, block_out).error(), CapoStreamProcessError::stream_drained());
    stream.reset();
    EXPECT_TRUE(stream.process(block, block_out).has_value());
}

TEST(CapoStream, ResetEqualsAFreshPrepare) {
    const auto config = config_for(2048, 512, -9);
    auto used = PreparedCapoStream::prepare_with_hop_offset(config, 300).value();
    (void)run(used, noise(7000, 14));
    used.reset();
    auto fresh = PreparedCapoStream::prepare_with_hop_offset(config, 300).value();
    const auto input = noise(7000, 15);
    EXPECT_EQ(run(used, input), run(fresh, input));
}

TEST(CapoStream, EveryRefusedStorageRequestReportsTheWholeRequest) {
    const std::pair<std::uint64_t, std::uint64_t> geometries[] = {{2048, 512}, {4096, 1024}, {8192, 2048}};
    for (const auto& [n, h] : geometries) {
        // Whichever request fails, the error gives the total for the whole stream, for example 16
        // * 2048 + 512 = 33280, not the size of the failing part.
        const std::uint64_t expected = 16 * n + h;
        std::uint64_t refusals = 0;
        for (std::uint64_t grant = 0;; ++grant) {
            experimental_live::testing::refuse_storage_request(grant);
            auto stream = PreparedCapoStream::prepare(config_for(n, h, -4));
            if (stream) break;
            EXPECT_EQ(stream.error(), CapoStreamPrepareError::storage_unavailable(expected))
                << n << " request " << grant;
            ++refusals;
        }
        experimental_live::testing::stop_refusing_storage();
        // Guards against the loop passing without testing anything, as it would if the first
        // prepare succeeded.
        EXPECT_GE(refusals, 10u);
    }
    EXPECT_EQ(PreparedCapoStream::requested_samples(config_for(2048, 512, 0)), 33280u);
    // 16 * 2^60 is 2^64 and overflows in the product. In the next case the product, 2^64 - 16,
    // still fits and adding the hop overflows. Both must saturate at the maximum instead of
    // wrapping to a small number.
    EXPECT_EQ(PreparedCapoStream::requested_samples(config_for(std::uint64_t{1} << 60, 1, 0)),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(PreparedCapoStream::requested_samples(config_for((std::uint64_t{1} << 60) - 1, ~std::uint64_t{0}, 0)),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(CapoStreamDeathTest, ImpossibleGeometryStopsTheProgram) {
    // 1000 with hop 250 has the usual ratio of four, but 1000 is not a power of two. A hop of 384
    // does not divide 2048.
    EXPECT_DEATH((void)PreparedCapoStream::prepare(config_for(1000, 250, 0)), "capo stream geometry");
    EXPECT_DEATH((void)PreparedCapoStream::prepare(config_for(2, 1, 0)), "capo stream geometry");
    EXPECT_DEATH((void)PreparedCapoStream::prepare(config_for(2048, 0, 0)), "capo stream geometry");
    EXPECT_DEATH((void)PreparedCapoStream::prepare(config_for(2048, 384, 0)), "capo stream geometry");
}

TEST(CapoStream, ProcessDrainAndResetDoNotAllocate) {
    auto stream = PreparedCapoStream::prepare(config_for(2048, 512, -5)).value();
    const auto input = noise(4096, 16);
    std::vector<float> out(input.size()), tail(2048);
    {
        // The buffers are allocated before this scope. Blocks of 1024 complete hops inside the
        // guard, so the frame processing is covered along with drain and reset.
        platform::testing::AllocationGuard guard;
        for (std::size_t at = 0; at < input.size(); at += 1024) {
            (void)stream.process(std::span<const float>(input).subspan(at, 1024),
                                 std::span<float>(out).subspan(at, 1024));
        }
        (void)stream.drain(tail);
        stream.reset();
    }
}

}  // namespace
