/*
 * Feeds synthesized tones, noise and silence to the tracker and checks when it analyses and what
 * the readings then say. Signal lengths follow from the decimation factor d: the first analysis
 * needs 1024 * d host samples and, without a hop lead, each later one 128 * d more, which is 8192
 * and 1024 at 48000 Hz or 7168 and 896 at 44100 Hz. Trackers are local to their test, so no state
 * passes between tests. Invariance tests compare readings bit for bit, while pitch tests allow a
 * tolerance in Hz or cents.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace halvorn_tuner {
namespace {

BriskoFullPitchTracker prepared(std::uint32_t rate) {
    auto tracker = BriskoFullPitchTracker::prepare(rate);
    if (!tracker) ADD_FAILURE() << "prepare(" << rate << ") refused";
    return *tracker;
}

// The phase is computed from the index in double for each sample, so rounding does not build up
// along the signal; only the finished value is narrowed to f32.
std::vector<float> sine(double hz, double rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// The seed makes a run repeatable. The standard fixes the engine's sequence but not how the
// distribution maps it, so expectations must not rest on exact sample values.
std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> out(frames);
    for (float& x : out) x = uniform(generator);
    return out;
}

// Readings compared bit for bit (NaN and signed zero included).
struct ReadingBits {
    std::uint32_t cents, frequency, confidence;
    std::int8_t octave;
    std::uint8_t pitch_class;
    bool operator==(const ReadingBits&) const = default;
};
// Compared as floats, a NaN would differ from itself and 0 would equal -0; the integer images
// avoid both.
ReadingBits bits(const PitchReading& r) {
    return {std::bit_cast<std::uint32_t>(r.cents), std::bit_cast<std::uint32_t>(r.frequency_hz),
            std::bit_cast<std::uint32_t>(r.confidence), r.octave, r.pitch_class};
}

// Feeds the signal in blocks whose lengths cycle through `pattern` and
// records the reading after every `checkpoint` samples.
std::vector<ReadingBits> readings_at_checkpoints(BriskoFullPitchTracker& tracker, std::span<const float> signal,
                                                 std::span<const std::size_t> pattern, std::size_t checkpoint) {
    std::vector<ReadingBits> out;
    for (std::size_t start = 0; start < signal.size(); start += checkpoint) {
        // The last checkpoint may be shorter than the others: 22050 samples at 896 each give 24
        // full checkpoints and one of 546.
        const std::size_t end = std::min(signal.size(), start + checkpoint);
        std::size_t pos = start;
        // The pattern restarts at every checkpoint, and the block that would cross the checkpoint
        // is cut. With 896 samples and lengths 0, 513, 1, 4097 the blocks are 0, 513, 1 and 382.
        // The pattern needs at least one nonzero length, or pos would never reach end.
        std::size_t k = 0;
        while (pos < end) {
            const std::size_t n = std::min(pattern[k++ % pattern.size()], end - pos);
            tracker.observe_block(signal.subspan(pos, n));
            pos += n;
        }
        // With an empty block the tuner's sample loop does not run and the filter state is stored
        // back as it was, so this must not disturb the reading recorded next.
        tracker.observe_block({});
        out.push_back(bits(tracker.reading()));
    }
    return out;
}

TEST(BriskoFullPitchTracker, PreparesThePerRateConstants) {
    struct Case {
        std::uint32_t rate;
        std::size_t decimation;
        float decimated_rate;
        std::size_t min_lag, max_lag;
        float coefficient;
    };
    // The shortest lag is the decimated rate over 1200 rounded up, the longest the rate over 27.5
    // rounded down. For 6300 that is 5.25 to 6 and 229.09 to 229; for 6000 it is 5 exactly and
    // 218.18 to 218.
    const Case cases[] = {
        {44100, 7, 6300.0f, 6, 229, 0.192420512f},
        {48000, 8, 6000.0f, 5, 218, 0.178275049f},
        {88200, 14, 6300.0f, 6, 229, 0.101345733f},
        {96000, 16, 6000.0f, 5, 218, 0.09350954f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const BriskoFullPitchTracker tracker = prepared(c.rate);
        const PreparedHalvornTuner& tuner = tracker.tuner();
        EXPECT_EQ(tuner.decimation(), c.decimation);
        EXPECT_EQ(tuner.decimated_rate_hz(), c.decimated_rate);
        EXPECT_EQ(tuner.min_lag(), c.min_lag);
        EXPECT_EQ(tuner.max_lag(), c.max_lag);
        // Exact comparison works because the coefficient is computed in double and rounded to f32
        // once, and nine significant digits are enough to identify an f32.
        EXPECT_EQ(tuner.lowpass_coefficient(), c.coefficient);
        EXPECT_EQ(tuner.kernel().kind, 1);
        EXPECT_EQ(tuner.kernel().routine, &halvorn_tuner_kernel::fma_difference);
        EXPECT_FALSE(tracker.reading().has_note());
        EXPECT_EQ(tuner.analyses(), 0u);
    }
    // These include direct neighbours of supported rates and common rates outside the table. They
    // must come back empty here, because the tuner's own rate table ends the program on a rate it
    // does not list.
    for (std::uint32_t rate : {0u, 22050u, 44099u, 44101u, 47999u, 96001u, 192000u}) {
        EXPECT_FALSE(BriskoFullPitchTracker::prepare(rate).has_value()) << rate;
    }
}

TEST(BriskoFullPitchTracker, AnalysesAfterAFullRingThenEveryHop) {
    for (std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        BriskoFullPitchTracker tracker = prepared(rate);
        const std::size_t d = tracker.tuner().decimation();
        // Long enough for the filling of the ring plus two hops, so three analyses in each round.
        const std::vector<float> signal = sine(110.0, rate, 1024 * d + 2 * 128 * d);
        const std::span<const float> all(signal);

        for (int round = 0; round < 2; ++round) {  // the second round runs after reset
            // One sample short of a full ring: the last decimated sample is still waiting for its
            // final host sample, which the next call delivers alone.
            tracker.observe_block(all.first(1024 * d - 1));
            EXPECT_EQ(tracker.tuner().analyses(), 0u);
            EXPECT_FALSE(tracker.reading().has_note());
            tracker.observe_block(all.subspan(1024 * d - 1, 1));
            EXPECT_EQ(tracker.tuner().analyses(), 1u);
            EXPECT_TRUE(tracker.reading().has_note());
            tracker.observe_block(all.subspan(1024 * d, 128 * d - 1));
            EXPECT_EQ(tracker.tuner().analyses(), 1u);
            // The first of these 128 * d + 1 samples completes the pending hop and the remaining
            // 128 * d complete another, so one call runs two analyses.
            tracker.observe_block(all.subspan(1024 * d + 128 * d - 1, 128 * d + 1));
            EXPECT_EQ(tracker.tuner().analyses(), 3u);

            tracker.reset();
            EXPECT_FALSE(tracker.reading().has_note());
            EXPECT_EQ(tracker.tuner().analyses(), 0u);
        }
    }
}

TEST(BriskoFullPitchTracker, AHopLeadBringsTheLaterAnalysesForward) {
    // The first analysis stays at the ring's filling; the second comes the
    // lead earlier, then one every hop. The lead counts modulo the hop and
    // outlives a reset.
    struct Case {
        std::uint32_t rate;
        std::size_t lead, effective;
    };
    // The last two cases wrap: 128 becomes 0 and 140 becomes 12. A lead of 127 is the extreme,
    // with the second analysis just one decimated sample after the first.
    const Case cases[] = {{48000, 12, 12}, {96000, 12, 12}, {44100, 127, 127}, {88200, 128, 0}, {96000, 140, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " lead " << c.lead);
        BriskoFullPitchTracker tracker = prepared(c.rate);
        tracker.set_hop_lead(c.lead);
        EXPECT_EQ(tracker.tuner().hop_lead(), c.effective);
        const std::size_t d = tracker.tuner().decimation();
        // The hop counter starts at the lead when the ring fills, so it reaches 128 after 128 -
        // lead decimated samples. At 96000 Hz with lead 12 that is (1024 + 116) * 16 = 18240 host
        // samples.
        const std::size_t second = (1024 + 128 - c.effective) * d;
        const std::vector<float> signal = sine(110.0, c.rate, second + 128 * d);
        const std::span<const float> all(signal);
        // The lead is set once, before the loop, so the second round shows that it still applies
        // after the reset.
        for (int round = 0; round < 2; ++round) {
            tracker.observe_block(all.first(1024 * d));
            EXPECT_EQ(tracker.tuner().analyses(), 1u);
            tracker.observe_block(all.subspan(1024 * d, second - 1 - 1024 * d));
            EXPECT_EQ(tracker.tuner().analyses(), 1u);
            tracker.observe_block(all.subspan(second - 1, 1));
            EXPECT_EQ(tracker.tuner().analyses(), 2u);
            EXPECT_TRUE(tracker.reading().has_note());
            tracker.observe_block(all.subspan(second, 128 * d - 1));
            EXPECT_EQ(tracker.tuner().analyses(), 2u);
            tracker.observe_block(all.subspan(second + 128 * d - 1, 1));
            EXPECT_EQ(tracker.tuner().analyses(), 3u);
            tracker.reset();
        }
    }
}

TEST(BriskoFullPitchTracker, ReadsKnownTonesAtTheFirstAnalysis) {
    constexpr std::uint8_t none = PitchReading::k_no_note;
    // NaN marks cents that are not checked: a rejected reading leaves them as they were, and the
    // whole-lag case is judged by its frequency.
    constexpr float any = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        double hz;
        double amplitude;
        std::uint8_t pitch_class;
        int octave;
        float cents, cents_tolerance;
        float frequency, frequency_tolerance;
        float min_confidence;
    };
    // At 1000 Hz m is 83.213, so n is 83, giving octave 83 / 12 - 1 = 5, pitch class 11 and 21.3
    // cents. At 1500 Hz the search starts at lag 5, past the true period of 4, and so proposes lag
    // 8, or 64 host samples; halving that to 32 leads back to 1500 Hz, which is rejected. A sine
    // of amplitude 1e-4 has an RMS near 7.1e-5, under the floor of 1e-4, while 3e-4 gives about
    // 2.1e-4 and passes.
    const Case cases[] = {
        {110.0, 0.5, 9, 2, 0.0f, 0.01f, 110.0f, 0.001f, 0.9985f},    // A2
        {82.41, 0.5, 4, 2, 0.0f, 0.5f, 82.41f, 0.002f, 0.999f},      // E2, the low guitar string
        {27.5, 0.5, 9, 0, any, 0, 6000.0f / 218.0f, 0.0f, 0.999f},   // A0, whole longest lag
        {440.0, 0.5, 9, 4, 0.0f, 0.05f, 440.0f, 0.02f, 0.98f},       // A4
        {1000.0, 0.5, 11, 5, 21.31f, 0.05f, 1000.0f, 0.03f, 0.99f},  // B5 +21.3 cents, whole lag 6
        {1210.0, 0.5, none, 0, any, 0, 1210.0f, 0.05f, 0.99f},       // above 1200 Hz: rejected,
        {1250.0, 0.5, none, 0, any, 0, 1250.0f, 0.05f, 0.96f},       // frequency still written
        {1500.0, 0.5, none, 0, any, 0, 1500.0f, 0.05f, 0.5f},        // beyond the shortest lag: not an octave low
        {25.0, 0.5, none, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},          // below the longest lag: no note, untouched
        {110.0, 1e-4, none, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},        // under the level floor: untouched
        {110.0, 3e-4, 9, 2, 0.0f, 0.01f, 110.0f, 0.001f, 0.9985f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.amplitude);
        BriskoFullPitchTracker tracker = prepared(48000);
        tracker.observe_block(sine(c.hz, 48000.0, 8192, c.amplitude));
        // 8192 samples fill the ring exactly once. With a single analysis on a fresh tracker,
        // fields that it leaves untouched still hold their initial zeros, which the table relies
        // on.
        ASSERT_EQ(tracker.tuner().analyses(), 1u);
        const PitchReading r = tracker.reading();
        EXPECT_EQ(r.pitch_class, c.pitch_class);
        if (r.has_note()) {
            EXPECT_EQ(r.octave, c.octave);
            EXPECT_LE(std::fabs(r.cents), 50.0f);
        }
        if (!std::isnan(c.cents)) { EXPECT_NEAR(r.cents, c.cents, c.cents_tolerance); }
        EXPECT_NEAR(r.frequency_hz, c.frequency, c.frequency_tolerance);
        EXPECT_GE(r.confidence, c.min_confidence);
        EXPECT_LE(r.confidence, 1.0f);
    }
}

// Noise has no period: no note, rather than the least bad lag's note.
TEST(BriskoFullPitchTracker, WhiteNoiseGivesNoNote) {
    BriskoFullPitchTracker tracker = prepared(48000);
    // 8192 samples fill the ring and each further 1024 are one hop, hence 1 + 20 analyses below.
    // The loop also checks the readings taken while the ring is still filling.
    const std::vector<float> hiss = noise(8192 + 20 * 1024, 7);
    for (std::size_t at = 0; at < hiss.size(); at += 1024) {
        tracker.observe_block(std::span<const float>(hiss).subspan(at, 1024));
        EXPECT_FALSE(tracker.reading().has_note()) << at;
    }
    EXPECT_EQ(tracker.tuner().analyses(), 21u);
}

TEST(BriskoFullPitchTracker, SilenceDropsTheNoteAndLeavesTheOtherFields) {
    BriskoFullPitchTracker tracker = prepared(44100);
    // Exactly one full ring at 44100 Hz, so the note comes from the first analysis.
    tracker.observe_block(sine(196.0, 44100.0, 7168));
    ASSERT_TRUE(tracker.reading().has_note());
    // Once the ring holds only the decayed tail, every analysis ends at the
    // level floor and writes nothing but the pitch class.
    tracker.observe_block(std::vector<float>(2 * 7168, 0.0f));
    const PitchReading quiet = tracker.reading();
    EXPECT_FALSE(quiet.has_note());
    // The frequency is a leftover from an earlier analysis. Callers must look at has_note() before
    // using it.
    EXPECT_GT(quiet.frequency_hz, 0.0f);
    const std::uint64_t before = tracker.tuner().analyses();
    // Ten hops of 896 samples. The counter check proves that the analyses did run, so the
    // unchanged bits are not due to an idle tracker.
    tracker.observe_block(std::vector<float>(10 * 896, 0.0f));
    EXPECT_EQ(tracker.tuner().analyses(), before + 10);
    EXPECT_EQ(bits(tracker.reading()), bits(quiet));
}

TEST(BriskoFullPitchTracker, NonFiniteSamplesCountAsZero) {
    std::vector<float> clean = sine(146.8, 48000.0, 8192 + 3 * 1024);
    std::vector<float> dirty = clean;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN()};
    // Both signals are changed at the same places, one with a zero and the other with each special
    // value in turn. A NaN that got into the low pass would stay in its state and spoil every
    // later sample, so equal bits show that it is replaced before filtering.
    for (std::size_t i = 100, k = 0; i < dirty.size(); i += 373, ++k) {
        dirty[i] = specials[k % 4];
        clean[i] = 0.0f;
    }
    const std::size_t pattern[] = {512};
    BriskoFullPitchTracker a = prepared(48000);
    BriskoFullPitchTracker b = prepared(48000);
    const auto expected = readings_at_checkpoints(a, clean, pattern, 1024);
    EXPECT_EQ(readings_at_checkpoints(b, dirty, pattern, 1024), expected);
    // Guards against an empty success in which both trackers agree only because neither finds a
    // note.
    EXPECT_TRUE(b.reading().has_note());
}

TEST(BriskoFullPitchTracker, ResetEqualsAFreshPrepare) {
    // 20000 samples at 96000 Hz make 1250 decimated ones: two analyses and then 98 of the 128
    // samples of a hop. The reset therefore meets a part-filled hop and a ring index away from
    // zero.
    const std::vector<float> first = noise(20000, 11);
    const std::vector<float> second = sine(329.6, 96000.0, 16384 + 4 * 2048);
    const std::size_t pattern[] = {480};
    BriskoFullPitchTracker used = prepared(96000);
    used.observe_block(first);
    // The reset does not clear the host-rate history. That cannot show, because the next analysis
    // comes after 16384 new samples, which overwrite all 8192 entries, and the history is read
    // relative to its write index.
    used.reset();
    BriskoFullPitchTracker fresh = prepared(96000);
    // Fields beside the pitch class stay as they were until the first
    // analysis after the reset, so compare from there on.
    const auto a = readings_at_checkpoints(used, second, pattern, 2048);
    const auto b = readings_at_checkpoints(fresh, second, pattern, 2048);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        // The ring fills at 16384 samples, which is eight checkpoints of 2048, so index 7 holds
        // the first reading after an analysis. Before it, the used tracker may still carry values
        // from the noise.
        if (i < 7) {
            EXPECT_EQ(a[i].pitch_class, PitchReading::k_no_note);
            EXPECT_EQ(b[i].pitch_class, PitchReading::k_no_note);
        } else {
            EXPECT_EQ(a[i], b[i]);
        }
    }
    EXPECT_TRUE(fresh.reading().has_note());
}

TEST(BriskoFullPitchTracker, ObservingAndResettingNeverAllocate) {
    BriskoFullPitchTracker tracker = prepared(88200);
    // One ring and two hops at 88200 Hz, so each pass inside the guard runs three analyses and not
    // just the filter.
    const std::vector<float> signal = sine(110.0, 88200.0, 14336 + 2 * 1792);
    {
        // The tracker and signal are built before the guard's scope and the expectation runs after
        // it, since those may allocate themselves.
        platform::testing::AllocationGuard guard;
        tracker.observe_block(signal);
        tracker.reset();
        tracker.observe_block(signal);
    }
    EXPECT_TRUE(tracker.reading().has_note());
}

TEST(PitchReading, TextForm) {
    // The three floats are exact in binary, so their text has no rounding tail. The negative
    // octave checks the sign, and a pitch class of 9 written as a character would come out as a
    // tab.
    const PitchReading r{.cents = -3.5f, .frequency_hz = 110.0f, .confidence = 0.75f, .octave = -1, .pitch_class = 9};
    EXPECT_EQ(to_string(r),
              "PitchReading { cents: -3.5, frequency_hz: 110, confidence: 0.75, octave: -1, pitch_class: 9 }");
}

TEST(BriskoFullPitchTracker, ReadingsDoNotDependOnTheBlockSplit) {
    std::vector<float> signal = sine(196.0, 44100.0, 44100 / 2);
    // The noise is at most 0.025 in the first half and 0.2 in the second, against a sine of 0.5,
    // so the low bits of the readings vary along the signal and a difference between splits can
    // show.
    const std::vector<float> hiss = noise(signal.size(), 3);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] += 0.05f * hiss[i] * (i > signal.size() / 2 ? 8.0f : 1.0f);
    const std::size_t whole[] = {signal.size()};
    const std::size_t ones[] = {1};
    // Seven is the decimation factor at 44100 Hz, so these blocks end on decimation boundaries,
    // while single samples and the mixed lengths also stop between them and need the phase to
    // carry over.
    const std::size_t sevens[] = {7};
    const std::size_t large[] = {4096};
    const std::size_t mixed[] = {0, 513, 1, 4097, 0, 64, 2000, 3};
    BriskoFullPitchTracker reference_tracker = prepared(44100);
    const auto reference = readings_at_checkpoints(reference_tracker, signal, whole, 896);
    for (std::span<const std::size_t> pattern :
         {std::span<const std::size_t>(ones), std::span<const std::size_t>(sevens), std::span<const std::size_t>(large),
          std::span<const std::size_t>(mixed)}) {
        // The first length differs between the patterns, so it is enough to tell which one failed.
        SCOPED_TRACE(pattern[0]);
        BriskoFullPitchTracker tracker = prepared(44100);
        EXPECT_EQ(readings_at_checkpoints(tracker, signal, pattern, 896), reference);
    }
}

}  // namespace
}  // namespace halvorn_tuner

namespace halvorn_tuner {
namespace {

// Note 69 is 440 Hz and twelve steps double the frequency: note 60 gives 440 * 2^(-9/12), about
// 261.63 Hz. Dividing by 12.0 keeps the exponent fractional.
double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A tone of `harmonics` harmonics of equal amplitude 1/n from `from`, with
// the fundamental scaled by `fundamental`.
std::vector<float> harmonic_tone(double hz, double rate, std::size_t frames, int harmonics, double fundamental = 1.0,
                                 std::size_t from = 0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int h = 1; h <= harmonics; ++h) {
            // Only the first harmonic is scaled. With a scale of 0 the tone still repeats at 1 /
            // hz as long as the harmonics left, such as 2, 3 and 4, share no common factor.
            const double weight = (h == 1 ? fundamental : 1.0) / h;
            sum += weight * std::sin(2.0 * std::numbers::pi * h * hz * static_cast<double>(i + from) / rate);
        }
        // Six harmonics sum to at most 2.45, so with a fundamental scale up to 1 the factor 0.3
        // keeps the samples below 0.74.
        out[i] = static_cast<float>(0.3 * sum);
    }
    return out;
}

// The note a reading names, C4 = 60.
int named_note(const PitchReading& r) { return (r.octave + 1) * 12 + r.pitch_class; }

// Every semitone E2..E6 at both guitar rates, a fresh tracker each: every
// analysis names the note, within 2 cents up to 1000 Hz and 5 cents up to
// 1200 Hz; above 1200 Hz no note (not the octave below).
TEST(BriskoFullPitchTracker, SemitoneSweepReadsEveryNoteInTune) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        // Note 86 is about 1175 Hz and note 87 about 1245 Hz, so the last two notes take the
        // rejected branch below.
        for (int midi = 40; midi <= 88; ++midi) {
            const double hz = note_hz(midi);
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << rate);
            BriskoFullPitchTracker tracker = prepared(rate);
            const std::size_t hop = 128 * tracker.tuner().decimation();
            const std::vector<float> signal = sine(hz, rate, 1024 * tracker.tuner().decimation() + 8 * hop);
            std::uint64_t seen = 0;
            for (std::size_t at = 0; at < signal.size(); at += hop) {
                tracker.observe_block(std::span<const float>(signal).subspan(at, std::min(hop, signal.size() - at)));
                // The ring takes eight of these hop-long blocks to fill; until the count moves
                // there is no new reading to judge.
                if (tracker.tuner().analyses() == seen) continue;
                seen = tracker.tuner().analyses();
                const PitchReading r = tracker.reading();
                if (hz > 1200.0) {
                    EXPECT_FALSE(r.has_note());
                    // A rejected reading still carries the measured frequency. Checking it shows
                    // that the tone was refused for its true pitch and not lost earlier in the
                    // analysis.
                    EXPECT_NEAR(r.frequency_hz, hz, hz * 0.003);
                    continue;
                }
                // An assertion that leaves the test at once, because named_note would otherwise
                // build a number from the 255 marker.
                ASSERT_TRUE(r.has_note());
                EXPECT_EQ(named_note(r), midi);
                EXPECT_NEAR(1200.0 * std::log2(r.frequency_hz / hz), 0.0, hz < 1000.0 ? 2.0 : 5.0);
                // The tone is exactly on a note, so the reported cents must equal the deviation
                // computed from the reported frequency. The small tolerance covers f32 rounding.
                EXPECT_NEAR(r.cents, 1200.0 * std::log2(r.frequency_hz / hz), 0.01);
            }
            EXPECT_EQ(seen, 9u);
        }
    }
}

// A note change inside the analysis window: while the window holds the end
// of one tone and the start of another, a reading names one of the two or
// no note; never a lag both repeat at (a far lower note) or anything else.
// Within a quarter second the new note is read in tune.
TEST(BriskoFullPitchTracker, NoteChangesNeverReadAThirdNote) {
    // Note numbers before and after the change. For 52 to 55, about 164.8 and 196 Hz, five periods
    // of the one nearly match six of the other, a shared lag near 33 Hz. That lies inside the
    // tuner's range, so the range check alone would not stop it.
    struct Change {
        int from, to;
    };
    // Ratios 6:5, 9:8, 4:3, 3:2, 5:4 and 2:1 have short common periods.
    const Change changes[] = {{52, 55}, {50, 52}, {45, 50}, {57, 52}, {40, 44}, {64, 76}, {76, 64}, {69, 71}, {47, 40}};
    for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << rate);
            BriskoFullPitchTracker tracker = prepared(rate);
            const std::size_t d = tracker.tuner().decimation();
            // Two ring lengths per tone, so the first tone is read nine times before the change
            // and the second has time to replace it fully.
            const std::size_t half = 2048 * d;
            std::vector<float> signal = harmonic_tone(note_hz(c.from), rate, half, 6);
            const std::vector<float> next = harmonic_tone(note_hz(c.to), rate, half, 6);
            signal.insert(signal.end(), next.begin(), next.end());
            std::uint64_t seen = 0;
            for (std::size_t at = 0; at < signal.size(); at += 128 * d) {
                tracker.observe_block(std::span<const float>(signal).subspan(at, 128 * d));
                if (tracker.tuner().analyses() == seen) continue;
                seen = tracker.tuner().analyses();
                const PitchReading r = tracker.reading();
                // The count of samples fed so far, which places the newest audio relative to the
                // change at half.
                const std::size_t end = at + 128 * d;
                if (end <= half) {
                    ASSERT_TRUE(r.has_note());
                    EXPECT_EQ(named_note(r), c.from);
                } else if (end >= half + rate / 4) {
                    ASSERT_TRUE(r.has_note()) << end;
                    EXPECT_EQ(named_note(r), c.to) << end;
                    EXPECT_NEAR(1200.0 * std::log2(r.frequency_hz / note_hz(c.to)), 0.0, 0.5);
                } else if (r.has_note()) {
                    EXPECT_TRUE(named_note(r) == c.from || named_note(r) == c.to) << named_note(r) << " at " << end;
                }
            }
        }
    }
}

// A fundamental far weaker than its second harmonic still names the note
// (the newest audio repeats clearly better at the whole period than at
// half of it), and a tone without a fundamental at all (harmonics 2 to 4)
// names the note of its period, as the ear does.
TEST(BriskoFullPitchTracker, WeakFundamentalsReadTheirOwnOctave) {
    struct Case {
        int midi;
        double fundamental;
        int expected;
    };
    // The second harmonic has weight 0.5, so a fundamental of 0.1 is a fifth of it. Harmonics 2
    // and 4 repeat at half the period too; the third does not, and that is what makes the full
    // period fit clearly better.
    const Case cases[] = {{45, 0.1, 45}, {52, 0.1, 52}, {64, 0.15, 64}, {76, 0.2, 76}, {52, 0.0, 52}};
    for (const std::uint32_t rate : {44100u, 48000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.midi << " with fundamental " << c.fundamental << " at " << rate);
            BriskoFullPitchTracker tracker = prepared(rate);
            // Just one ring of input, so the first analysis has to find the right octave without
            // help from later ones.
            tracker.observe_block(
                harmonic_tone(note_hz(c.midi), rate, 1024 * tracker.tuner().decimation(), 4, c.fundamental));
            ASSERT_TRUE(tracker.reading().has_note());
            EXPECT_EQ(named_note(tracker.reading()), c.expected);
        }
    }
}

}  // namespace
}  // namespace halvorn_tuner
