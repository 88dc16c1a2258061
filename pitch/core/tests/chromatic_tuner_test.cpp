#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "pitch/core/chromatic_tuner.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_core {
namespace {

AudioSpec spec(std::uint32_t rate) { return AudioSpec::create(rate, 512, 1).value(); }

std::vector<float> sine(double hz, double rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

double note_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// The reading's fields bit for bit.
struct Bits {
    std::uint32_t cents, frequency, confidence;
    std::int8_t octave;
    std::uint8_t pitch_class;
    bool operator==(const Bits&) const = default;
};
Bits bits(const PreparedChromaticTuner& t) {
    return {std::bit_cast<std::uint32_t>(t.cents()), std::bit_cast<std::uint32_t>(t.frequency_hz()),
            std::bit_cast<std::uint32_t>(t.confidence()), t.octave(), t.pitch_class()};
}

// The reading after the first analysis of a fresh tuner fed `hz`.
PreparedChromaticTuner read_tone(std::uint32_t rate, double hz) {
    PreparedChromaticTuner tuner = PreparedChromaticTuner::prepare(spec(rate));
    tuner.observe_block(sine(hz, rate, 1024 * tuner.decimation()));
    EXPECT_EQ(tuner.analyses(), 1u);
    return tuner;
}

double cents_error(const PreparedChromaticTuner& t, double hz) { return 1200.0 * std::log2(t.frequency_hz() / hz); }

// The largest deviation a steady sine of `hz` reads with, by band.
double sweep_bound_cents(double hz) { return hz < 470.0 ? 0.7 : hz < 930.0 ? 3.2 : hz < 1040.0 ? 6.6 : 8.0; }

TEST(PreparedChromaticTuner, PreparesThePerRateConstants) {
    struct Case {
        std::uint32_t rate;
        std::size_t d;
        float decimated;
        std::size_t min_lag, max_lag;
    };
    const Case cases[] = {{44100, 7, 6300.0f, 6, 180},
                          {48000, 8, 6000.0f, 5, 171},
                          {88200, 14, 6300.0f, 6, 180},
                          {96000, 16, 6000.0f, 5, 171}};
    for (const Case& c : cases) {
        const auto tuner = PreparedChromaticTuner::prepare(spec(c.rate));
        EXPECT_EQ(tuner.decimation(), c.d);
        EXPECT_EQ(tuner.decimated_rate_hz(), c.decimated);
        EXPECT_EQ(tuner.min_lag(), c.min_lag);
        EXPECT_EQ(tuner.max_lag(), c.max_lag);
        EXPECT_FALSE(tuner.has_note());
    }
}

TEST(PreparedChromaticTuner, AnalysesOnTheFullRingThenEveryHop) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        PreparedChromaticTuner tuner = PreparedChromaticTuner::prepare(spec(rate));
        const std::size_t first = 1024 * tuner.decimation();  // 7168 or 8192
        const std::size_t hop = 128 * tuner.decimation();     // 896 or 1024
        const std::vector<float> s = sine(110.0, rate, first + 2 * hop);
        const std::span<const float> all(s);
        tuner.observe_block(all.first(first - 1));
        EXPECT_EQ(tuner.analyses(), 0u);
        tuner.observe_block({});
        tuner.observe_block(all.subspan(first - 1, 1));
        EXPECT_EQ(tuner.analyses(), 1u);
        EXPECT_TRUE(tuner.has_note());
        tuner.observe_block(all.subspan(first, hop - 1));
        EXPECT_EQ(tuner.analyses(), 1u);
        tuner.observe_block(all.subspan(first + hop - 1, 1));
        EXPECT_EQ(tuner.analyses(), 2u);
        tuner.reset();
        EXPECT_FALSE(tuner.has_note());
        EXPECT_EQ(tuner.analyses(), 0u);
    }
}

TEST(PreparedChromaticTuner, ReadsKnownTones) {
    struct Case {
        double hz;
        std::uint8_t pitch_class;
        int octave;
        double max_cents_error;
    };
    const Case cases[] = {
        {110.0, 9, 2, 0.1},            // A2
        {82.41, 4, 2, 0.5},            // E2
        {note_hz(69.10), 9, 4, 0.5},   // A4 +10 cents
        {note_hz(68.55), 9, 4, 0.5},   // A4 -45 cents
        {note_hz(69.55), 10, 4, 0.5},  // A#4 -45 cents
        {note_hz(76), 4, 5, 1.0},      // E5
        {36.71, 2, 1, 0.5},            // D1
        {41.20, 4, 1, 0.5},            // E1
    };
    for (const std::uint32_t rate : {48000u, 44100u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.hz << " Hz at " << rate);
            const PreparedChromaticTuner t = read_tone(rate, c.hz);
            ASSERT_TRUE(t.has_note());
            EXPECT_EQ(t.pitch_class(), c.pitch_class);
            EXPECT_EQ(t.octave(), c.octave);
            // At 44.1 kHz the -45 cent tones read 0.57 cents off.
            const double bound = rate == 48000 ? c.max_cents_error : c.max_cents_error + 0.1;
            EXPECT_LE(std::fabs(cents_error(t, c.hz)), bound);
            const double expected_cents = 1200.0 * std::log2(c.hz / note_hz((c.octave + 1) * 12 + c.pitch_class));
            EXPECT_NEAR(t.cents(), expected_cents, bound + 0.01);
            EXPECT_GT(t.confidence(), 0.95f);
        }
    }
}

// Above the range: no note, the estimate kept. Below 35 Hz (B0, C1, C#1):
// the period lies at or beyond the longest lag, so no note either, where
// the longest lag alone (35.09 Hz) would have passed as C#1 +22 cents.
TEST(PreparedChromaticTuner, OutsideTheRangeGivesNoNote) {
    const PreparedChromaticTuner a = read_tone(48000, 1210.0);
    EXPECT_FALSE(a.has_note());
    EXPECT_NEAR(a.frequency_hz(), 1209.0f, 1.0f);
    EXPECT_GT(a.confidence(), 0.95f);
    const PreparedChromaticTuner b = read_tone(48000, 1250.0);
    EXPECT_FALSE(b.has_note());
    EXPECT_NEAR(b.frequency_hz(), 1244.0f, 1.0f);
    EXPECT_GT(b.confidence(), 0.95f);
    for (const std::uint32_t rate : {48000u, 44100u}) {
        for (const double hz : {30.87, 32.70, 34.65}) {
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            const PreparedChromaticTuner t = read_tone(rate, hz);
            EXPECT_FALSE(t.has_note());
            EXPECT_NEAR(t.frequency_hz(), t.decimated_rate_hz() / static_cast<float>(t.max_lag()), 1e-3f);
            EXPECT_GT(t.confidence(), 0.0f);
        }
    }
}

TEST(PreparedChromaticTuner, VerdictOnFrequencyAndConfidence) {
    EXPECT_FALSE(chromatic_tuner_accepts(1201.0f, 0.9f));
    EXPECT_FALSE(chromatic_tuner_accepts(1199.0f, 0.74f));
    EXPECT_TRUE(chromatic_tuner_accepts(1199.0f, 0.75f));
    EXPECT_FALSE(chromatic_tuner_accepts(34.9f, 0.99f));
    EXPECT_TRUE(chromatic_tuner_accepts(35.0f, 1.0f));
    EXPECT_FALSE(chromatic_tuner_accepts(std::numeric_limits<float>::quiet_NaN(), 1.0f));
    EXPECT_FALSE(chromatic_tuner_accepts(440.0f, std::numeric_limits<float>::quiet_NaN()));
}

// Every semitone from E2 up, every analysis of half a second: the worst
// deviation per band (measured worst: 0.63, 3.13, 6.52 and 7.83 cents; the
// top band is the decimated estimate's, 1146 Hz at 48 kHz).
TEST(PreparedChromaticTuner, SemitoneSweepWorstCents) {
    for (const std::uint32_t rate : {48000u, 44100u}) {
        for (int midi = 40; midi <= 86; ++midi) {  // E2..D6
            const double hz = note_hz(midi);
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            PreparedChromaticTuner t = PreparedChromaticTuner::prepare(spec(rate));
            const std::size_t hop = 128 * t.decimation();
            const std::vector<float> s = sine(hz, rate, rate / 2);
            const double bound = sweep_bound_cents(hz);
            for (std::size_t at = 0; at + hop <= s.size(); at += hop) {
                t.observe_block(std::span<const float>(s).subspan(at, hop));
                if (t.analyses() == 0) continue;
                ASSERT_TRUE(t.has_note());
                EXPECT_EQ((t.octave() + 1) * 12 + t.pitch_class(), midi);
                EXPECT_LE(std::fabs(cents_error(t, hz)), bound);
            }
        }
    }
}

// Every semitone of the range, its edges and two tones near the top, at
// every rate and every analysis of half a second: the right note within the
// band's bound, never a wrong one; inside the edges a note at every
// analysis. Near the top the shortest lag searched at 6300 Hz is longer than
// the period, so the search finds twice or three times it (1146 Hz read as
// D5, 1197.9 Hz as G4) until a whole fraction of the lag confirms the period.
// Above the range: no note.
TEST(PreparedChromaticTuner, RightNoteOrNoneAtEveryRate) {
    std::vector<double> tones = {35.0, 1146.0, 1197.9, 1200.0};
    for (int midi = 26; note_hz(midi) <= 1200.0; ++midi) tones.push_back(note_hz(midi));  // D1..D6
    const double above[] = {1201.0, 1210.0, 1250.0, 1300.0, 1350.0, 1400.0, 1450.0, 1500.0};
    for (const std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        const auto readings = [&](double hz, const auto& check) {
            PreparedChromaticTuner t = PreparedChromaticTuner::prepare(spec(rate));
            const std::size_t hop = 128 * t.decimation();
            const std::vector<float> s = sine(hz, rate, rate / 2);
            std::size_t analyses = 0, notes = 0;
            for (std::size_t at = 0; at + hop <= s.size(); at += hop) {
                t.observe_block(std::span<const float>(s).subspan(at, hop));
                if (t.analyses() == 0) continue;
                analyses += 1;
                if (t.has_note()) notes += 1;
                check(t);
            }
            EXPECT_GT(analyses, 10u);
            return std::pair{analyses, notes};
        };
        for (const double hz : tones) {
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            const long midi = std::lround(12.0 * std::log2(hz / 440.0) + 69.0);
            const auto [analyses, notes] = readings(hz, [&](const PreparedChromaticTuner& t) {
                if (!t.has_note()) return;
                EXPECT_TRUE(chromatic_tuner_accepts(t.frequency_hz(), t.confidence()));
                EXPECT_EQ((t.octave() + 1) * 12 + t.pitch_class(), midi);
                EXPECT_LE(std::fabs(cents_error(t, hz)), sweep_bound_cents(hz));
            });
            if (hz > 35.0 && hz < 1200.0) { EXPECT_EQ(notes, analyses); }
        }
        for (const double hz : above) {
            SCOPED_TRACE(::testing::Message() << hz << " Hz at " << rate);
            EXPECT_EQ(readings(hz, [](const PreparedChromaticTuner&) {}).second, 0u);
        }
    }
}

TEST(PreparedChromaticTuner, SilenceKeepsTheEstimate) {
    PreparedChromaticTuner t = read_tone(48000, 196.0);
    ASSERT_TRUE(t.has_note());
    t.observe_block(std::vector<float>(3 * 8192, 0.0f));
    EXPECT_FALSE(t.has_note());
    const Bits quiet = bits(t);
    EXPECT_GT(t.frequency_hz(), 0.0f);
    t.observe_block(std::vector<float>(5 * 1024, 0.0f));
    EXPECT_EQ(bits(t), quiet);
}

// NaN and infinities read exactly as zeros; any block split gives the same
// readings; reset clears the note at once and reads like a fresh tuner.
TEST(PreparedChromaticTuner, BitIdenticalAcrossSplitsNonFiniteAndReset) {
    std::vector<float> clean = sine(146.8, 48000.0, 8192 + 8 * 1024);
    std::vector<float> dirty = clean;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 50, k = 0; i < clean.size(); i += 501, ++k) {
        dirty[i] = specials[k % 3];
        clean[i] = 0.0f;
    }
    const auto run = [](std::span<const float> s, std::size_t block) {
        PreparedChromaticTuner t = PreparedChromaticTuner::prepare(spec(48000));
        std::vector<Bits> out;
        for (std::size_t at = 0; at < s.size(); at += 1024) {
            const std::size_t end = std::min(s.size(), at + 1024);
            for (std::size_t p = at; p < end; p += block) t.observe_block(s.subspan(p, std::min(block, end - p)));
            out.push_back(bits(t));
        }
        return out;
    };
    const auto reference = run(clean, 1024);
    EXPECT_EQ(run(dirty, 1024), reference);
    for (const std::size_t block : {1u, 7u, 4096u, 333u}) EXPECT_EQ(run(clean, block), reference) << block;

    PreparedChromaticTuner used = PreparedChromaticTuner::prepare(spec(48000));
    used.observe_block(sine(300.0, 48000.0, 20000));
    ASSERT_TRUE(used.has_note());
    used.reset();
    EXPECT_FALSE(used.has_note());
    PreparedChromaticTuner fresh = PreparedChromaticTuner::prepare(spec(48000));
    used.observe_block(clean);
    fresh.observe_block(clean);
    EXPECT_EQ(bits(used), bits(fresh));
}

TEST(PreparedChromaticTuner, ObservingAndResettingNeverAllocate) {
    PreparedChromaticTuner t = PreparedChromaticTuner::prepare(spec(96000));
    const std::vector<float> s = sine(110.0, 96000.0, 16384 + 4096);
    {
        platform::testing::AllocationGuard guard;
        t.observe_block(s);
        t.reset();
        t.observe_block(s);
    }
    EXPECT_TRUE(t.has_note());
}

}  // namespace
}  // namespace orvel_core
