/*
 * Checks the offline reference pitch code from the bottom up: the direct DFT against known
 * transforms and the platform FFT, then the phase formulas, then the frame functions and the whole
 * shift built on such steps. Signal tests feed seeded noise or sinusoids that fit the frame
 * exactly, so the right output is known without a stored recording. Refusal tests often pass input
 * with several faults at once, which pins the order of the checks as well as the error itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "pitch/offline_reference/offline_reference.hpp"
#include "platform/fft/complex_fft.hpp"

namespace {

using namespace orvel_capo;
using Complex = std::complex<double>;

constexpr double k_two_pi = 2.0 * std::numbers::pi;
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// The seed makes a run repeatable, but the standard does not fix the distribution's exact output
// across libraries, so tests compare with the generated input and not with literal samples.
std::vector<float> noise(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> out(length);
    for (auto& v : out) v = d(rng);
    return out;
}

// A sinusoid exactly on bin `bin` of an n-point frame.
std::vector<float> bin_centred(std::size_t length, std::size_t n, double bin, double phase) {
    // With a whole-numbered bin the wave completes whole cycles in n samples, so an n-point DFT
    // puts it in that bin and its mirror, apart from float rounding. The length may exceed n, and
    // the wave then simply repeats.
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<float>(0.75 *
                                    std::cos(k_two_pi * bin * static_cast<double>(i) / static_cast<double>(n) + phase));
    }
    return out;
}

// Only the kind is set here. Refusals that also report numbers need those fields filled in before
// comparing.
OfflineShiftError shift_error(OfflineShiftError::Kind kind) { return {kind}; }
OfflineSequenceError sequence_error(OfflineSequenceError::Kind kind) { return {kind}; }

TEST(OfflineDft, ImpulseAndConstantAreEachOthersTransforms) {
    const std::vector<Complex> impulse = {1.0, 0.0, 0.0, 0.0};
    const std::vector<Complex> ones = {1.0, 1.0, 1.0, 1.0};
    // Exact equality holds because the one nonzero input is multiplied by exp(0) = 1 and the rest
    // add zero.
    EXPECT_EQ(dft(impulse, false), ones);
    // The inverse carries the 1/n factor: four ones sum to 4 at index 0 and give 1. Elsewhere the
    // roots cancel only to rounding, hence the tolerance.
    const auto back = dft(ones, true);
    ASSERT_EQ(back.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(back[i].real(), impulse[i].real(), 1e-15);
        EXPECT_NEAR(back[i].imag(), 0.0, 1e-15);
    }
    EXPECT_TRUE(dft({}, false).empty());
}

TEST(OfflineDft, AgreesWithThePlatformFftInBothDirections) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (std::size_t n = 1; n <= 1024; n *= 2) {
        std::vector<Complex> x(n);
        for (auto& v : x) v = Complex(d(rng), d(rng));
        auto fft = platform::ComplexFft64::plan(n).value();
        std::vector<Complex> forward(n), inverse(n);
        fft.forward(x, forward);
        fft.inverse(x, inverse);
        const auto direct_forward = dft(x, false);
        const auto direct_inverse = dft(x, true);
        // Rounding grows with the number of terms summed, so the bound scales with n, from 1e-12
        // at n = 1 to about 1e-9 at 1024.
        const double bound = 1e-12 * static_cast<double>(n);
        for (std::size_t u = 0; u < n; ++u) {
            ASSERT_LT(std::abs(direct_forward[u] - forward[u]), bound) << n << " bin " << u;
            // The platform inverse is unscaled while dft divides by n, so the division here puts
            // both on the same scale.
            ASSERT_LT(std::abs(direct_inverse[u] - inverse[u] / static_cast<double>(n)), bound) << n << " bin " << u;
        }
    }
}

TEST(OfflinePhaseArithmetic, InstantaneousFrequencyAndItsRefusalsInOrder) {
    // Bin 10 makes 10 turns per 1024 samples, so 2.5 turns per 256-sample hop. Its centre is 10 *
    // 48000 / 1024 = 468.75 Hz, which this advance must return without any deviation.
    const double advance = k_two_pi * 10.0 * 256.0 / 1024.0;
    EXPECT_EQ(instantaneous_frequency_hz(48000, 1024, 256, 10, 0.0, advance).value(), 468.75);
    // A phase that moved by a whole turn more still means the same frequency.
    EXPECT_NEAR(instantaneous_frequency_hz(48000, 1024, 256, 10, 1.0, 1.0 + advance + k_two_pi).value(), 468.75, 1e-9);

    using K = PhaseArithmeticError::Kind;
    // Bin 512, half the frame, is the last valid one, so 513 is just past the end.
    EXPECT_EQ(instantaneous_frequency_hz(48000, 1024, 256, 513, 0.0, 0.0).error().kind, K::BinOutOfRange);
    EXPECT_EQ(instantaneous_frequency_hz(48000, 1024, 256, 10, k_nan, 0.0).error().kind, K::NonFiniteInput);
    const PhaseArithmeticError rate{K::UnsupportedSampleRate, 32000};
    // Rate, bin and phase are all bad here and the rate wins. With a good rate the bin is reported
    // before the NaN.
    EXPECT_EQ(instantaneous_frequency_hz(32000, 1024, 256, 513, k_nan, 0.0).error(), rate);
    EXPECT_EQ(instantaneous_frequency_hz(48000, 1024, 256, 513, k_nan, 0.0).error().kind, K::BinOutOfRange);
    EXPECT_EQ(rate.code(), 0);
    EXPECT_EQ(to_string(rate), "UnsupportedSampleRate(32000)");
}

TEST(OfflinePhaseArithmetic, IncrementAndAccumulator) {
    // 468.75 * 256 / 48000 = 2.5 turns, and the increment is returned unwrapped.
    EXPECT_NEAR(synthesis_phase_increment_radians(48000, 256, 468.75).value(), k_two_pi * 2.5, 1e-12);
    using K = PhaseArithmeticError::Kind;
    EXPECT_EQ(synthesis_phase_increment_radians(48000, 256, k_nan).error().kind, K::NonFiniteInput);
    // The input is finite and the true increment, about 3.35e306, would fit in a double, but an
    // intermediate product such as 2 pi * 1e308 overflows, so the refusal concerns the result.
    EXPECT_EQ(synthesis_phase_increment_radians(48000, 256, 1e308).error().kind, K::NonFiniteResult);
    EXPECT_EQ(synthesis_phase_increment_radians(22050, 256, 1.0).error().kind, K::UnsupportedSampleRate);

    PhaseSynthesisAccumulator acc(3.0);
    // The first step already crosses the upper edge: 3.0 + 1.0 = 4.0 wraps to about -2.28. The
    // later ones cover both signs and many turns at once.
    for (double step : {1.0, -7.5, 100.25, 3.14159, -1e6}) {
        const double before = acc.phase();
        const double p = acc.advance(step).value();
        EXPECT_GE(p, -std::numbers::pi);
        EXPECT_LT(p, std::numbers::pi);
        // remainder gives the signed distance to the nearest whole turn, so only a difference in
        // angle counts, not the number of turns removed.
        EXPECT_NEAR(std::remainder(p - (before + step), k_two_pi), 0.0, 1e-9);
    }
    // A refused step must leave the phase as it was, so the accumulator stays usable.
    const double kept = acc.phase();
    const auto refused = acc.advance(std::numeric_limits<double>::infinity());
    EXPECT_EQ(refused.error().kind, K::NonFiniteResult);
    EXPECT_EQ(refused.error().code(), 3);
    EXPECT_EQ(acc.phase(), kept);
}

TEST(OfflineGeometry, FramePairAndSequenceChecksInOrder) {
    using K = OfflineShiftError::Kind;
    struct Case {
        std::uint32_t rate;
        std::uint64_t n;
        std::uint64_t hop;
        OfflineShiftError expected;
    };
    OfflineShiftError rate{K::UnsupportedSampleRate};
    rate.sample_rate_hz = 32000;
    // The 1000/250 and 2/1 cases keep a hop of a quarter or half the frame, so only the frame
    // length is at fault. The last case breaks rate, frame and hop together and must report the
    // rate.
    const Case cases[] = {
        {48000, 1000, 250, shift_error(K::FrameNotPowerOfTwo)}, {48000, 2, 1, shift_error(K::FrameTooShort)},
        {48000, 1024, 1024, shift_error(K::InvalidHop)},        {48000, 1024, 0, shift_error(K::InvalidHop)},
        {48000, 1024, 384, shift_error(K::InvalidHop)},         {32000, 1000, 0, rate},
    };
    for (const Case& c : cases) {
        const std::vector<float> input(c.n, 0.0f);
        EXPECT_EQ(offline_phase_vocoder_frame_pair(input, c.n, c.hop, c.rate).error(), c.expected)
            << c.n << "/" << c.hop << ": "
            << to_string(offline_phase_vocoder_frame_pair(input, c.n, c.hop, c.rate).error());
    }
    const auto accepted = offline_phase_vocoder_frame_pair(noise(1024, 1), 1024, 512, 48000);
    EXPECT_TRUE(accepted.has_value());

    using S = OfflineSequenceError::Kind;
    // 192 samples is the right length for six hops of 32, which leaves the count as the only
    // fault.
    const auto six = offline_phase_vocoder_frame_sequence(noise(6 * 32, 2), 64, 32, 6, 48000);
    OfflineSequenceError expected_six{S::UnsupportedFrameCount};
    expected_six.frame_count = 6;
    EXPECT_EQ(six.error(), expected_six);
    EXPECT_EQ(to_string(six.error()), "UnsupportedFrameCount(6)");
    // The frame is a power of two and the hop is half of it, but 8 * 2^62 = 2^65 does not fit in
    // 64 bits. The overflow must be found before the empty input is compared with a length.
    EXPECT_EQ(
        offline_phase_vocoder_frame_sequence({}, std::uint64_t{1} << 63, std::uint64_t{1} << 62, 8, 48000).error(),
        sequence_error(S::LengthOverflow));
    EXPECT_EQ(offline_phase_vocoder_frame_sequence({}, 64, 48, 4, 48000).error(), sequence_error(S::InvalidHop));
    OfflineSequenceError mismatch{S::InputLengthMismatch};
    mismatch.expected_frames = 128;
    mismatch.input_frames = 127;
    EXPECT_EQ(offline_phase_vocoder_frame_sequence(noise(127, 3), 64, 32, 4, 48000).error(), mismatch);
    auto bad = noise(128, 4);
    // Index 5 lies in the first 64 samples, so the same buffer also serves the frame pair check
    // below.
    bad[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(offline_phase_vocoder_frame_sequence(bad, 64, 32, 4, 48000).error(), sequence_error(S::NonFiniteInput));
    EXPECT_EQ(offline_phase_vocoder_frame_pair(std::span<const float>(bad).first(64), 64, 32, 48000).error(),
              shift_error(K::NonFiniteInput));
}

TEST(OfflinePhaseVocoder, FramePairAndSequenceReconstructABinCentredSinusoid) {
    const auto pair_input = bin_centred(64, 64, 5.0, 0.3);
    const auto pair = offline_phase_vocoder_frame_pair(pair_input, 64, 32, 48000).value();
    ASSERT_EQ(pair.size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(pair[i], pair_input[i], 1e-9) << i;

    for (std::uint64_t count : {4u, 8u}) {
        // Bin 7 of 64 gives 14 cycles in 128 samples and 28 in 256, so the wave has no break
        // between the end of the buffer and its start.
        const auto input = bin_centred(32 * count, 64, 7.0, -1.1);
        const auto out = offline_phase_vocoder_frame_sequence(input, 64, 32, count, 48000).value();
        ASSERT_EQ(out.size(), input.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], input[i], 1e-9) << count << " frames, " << i;
    }
}

TEST(OfflinePitchShift, ShiftZeroReproducesTheInput) {
    const auto input = noise(256, 5);
    const auto out = offline_pitch_shift(input, 256, 64, 48000, 0).value();
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], input[i], 1e-6) << i;
}

TEST(OfflinePitchShift, RefusalsAndDegenerateLengths) {
    using K = OfflineShiftError::Kind;
    const auto input = noise(256, 6);
    // One sample short and one too many are both refused: the stated length must match exactly.
    for (std::uint64_t expected : {255u, 257u}) {
        OfflineShiftError e{K::InputLengthMismatch};
        e.expected_frames = expected;
        e.input_frames = 256;
        EXPECT_EQ(offline_pitch_shift(input, expected, 64, 48000, -3).error(), e);
    }
    EXPECT_EQ(offline_pitch_shift(input, 256, 0, 48000, -3).error(), shift_error(K::InvalidHop));
    EXPECT_EQ(offline_pitch_shift(input, 256, 64, 32000, -3).error().code(), 0);
    auto bad = input;
    bad[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(offline_pitch_shift(bad, 256, 64, 48000, -3).error(), shift_error(K::NonFiniteInput));
    // Empty input with a stated length of 0 succeeds with empty output, whereas a single sample is
    // a numerical failure.
    EXPECT_TRUE(offline_pitch_shift({}, 0, 64, 48000, -3).value().empty());
    EXPECT_EQ(offline_pitch_shift(std::span<const float>(input).first(1), 1, 64, 48000, -3).error(),
              shift_error(K::NumericalFailure));
    // A single frame leaves the first sample without window weight.
    EXPECT_EQ(offline_pitch_shift(std::span<const float>(input).first(64), 64, 64, 48000, -3).error(),
              shift_error(K::NumericalFailure));
    EXPECT_EQ(to_string(shift_error(K::InvalidNormalization)), "InvalidNormalization");
    // The same kind name has code 10 in one error type and 12 in the other, so a code means
    // nothing without its type.
    EXPECT_EQ(shift_error(K::InvalidNormalization).code(), 10);
    EXPECT_EQ(sequence_error(OfflineSequenceError::Kind::InvalidNormalization).code(), 12);
}

TEST(OfflinePitchShift, OctaveDownMovesACosineToHalfItsBin) {
    const auto input = bin_centred(256, 256, 16.0, 0.0);
    // -12 semitones is a ratio of 2^(-12/12) = 0.5, which takes bin 16 to bin 8.
    const auto out = offline_pitch_shift(input, 256, 64, 48000, -12).value();
    std::vector<Complex> x(out.begin(), out.end());
    const auto spectrum = dft(x, false);
    std::size_t strongest = 0;
    // The output is real, so bins above 128 mirror those below and searching them could only tie.
    for (std::size_t k = 1; k <= 128; ++k) {
        if (std::abs(spectrum[k]) > std::abs(spectrum[strongest])) strongest = k;
    }
    EXPECT_EQ(strongest, 8u);
    // Almost nothing may remain at the old bin, which a peak search alone would not show.
    EXPECT_LT(std::abs(spectrum[16]), 1e-6 * std::abs(spectrum[8]));
}

}  // namespace
