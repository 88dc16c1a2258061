/*
 * Checks how a pitch reading becomes the note word for the display and how long that word outlives
 * the last confident reading. note_word either encodes a reading or returns nothing;
 * update_live_note publishes the word and refills a countdown in frames, which calls with unsure
 * readings then run down until the note is cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "plugin/lib/quorl.hpp"

namespace quorl {
namespace {

using halvorn_tuner::PitchReading;

// The frequency of MIDI note `note` moved by `cents`.
float hz(double note, double cents = 0.0) {
    return static_cast<float>(440.0 * std::pow(2.0, (note - 69.0 + cents / 100.0) / 12.0));
}

// The octave stays 0 even for A4, so the note 69 expected below has to come from the frequency.
PitchReading reading(float frequency, float cents, float confidence, std::uint8_t pitch_class = 0) {
    return PitchReading{
        .cents = cents, .frequency_hz = frequency, .confidence = confidence, .octave = 0, .pitch_class = pitch_class};
}

TEST(QuorlNoteWord, EncodesConfidentReadingsMovedByTheShift) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        PitchReading reading;
        int shift;
        std::optional<std::uint32_t> word;
    };
    // The word holds the shifted note above bit 8 and the cents plus 128 in the low byte. In the
    // first row 45 - 12 = 33 and 3.6 cents round to 4, giving 132; the clamp keeps the low byte
    // between 78 and 178.
    const Case cases[] = {
        {"A2 +3.6 cents, dropped an octave", reading(hz(45, 3.6), 3.6f, 0.99f, 9), -12, (33u << 8) | 132u},
        {"A4 unshifted", reading(440.0f, 0.0f, 0.9f, 9), 0, (69u << 8) | 128u},
        {"note below 0 shows as 0", reading(hz(5), 0.0f, 0.9f, 5), -12, (0u << 8) | 128u},
        {"cents round half away from zero", reading(440.0f, -2.5f, 0.9f, 9), 0, (69u << 8) | 125u},
        {"cents clamp at +50", reading(440.0f, 50.4f, 0.9f, 9), 0, (69u << 8) | 178u},
        {"cents clamp at -50", reading(440.0f, -63.0f, 0.9f, 9), 0, (69u << 8) | 78u},
        {"NaN cents count as 0", reading(440.0f, nan, 0.9f, 9), 0, (69u << 8) | 128u},
        {"confidence exactly at the threshold", reading(440.0f, 0.0f, 0.6f, 9), 0, (69u << 8) | 128u},
        {"confidence just below", reading(440.0f, 0.0f, 0.59999996f, 9), 0, std::nullopt},
        {"NaN confidence", reading(440.0f, 0.0f, nan, 9), 0, std::nullopt},
        {"no note", reading(440.0f, 0.0f, 1.0f, PitchReading::k_no_note), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(note_word(c.reading, c.shift), c.word);
    }
}

TEST(QuorlNoteWord, TheLastNoteSurvivesAFifthOfASecond) {
    const PitchReading confident = reading(440.0f, 0.0f, 0.9f, 9);
    const PitchReading unsure = reading(440.0f, 0.0f, 0.3f, 9);
    const std::uint32_t word = (69u << 8) | 128u;
    // A fifth of a second in frames at 44100, 48000, 88200 and 96000 Hz.
    for (const std::size_t hold : {8820u, 9600u, 17640u, 19200u}) {
        SCOPED_TRACE(hold);
        LiveNote live;
        std::size_t note_hold = 0;
        // A call as long as the hold clears at once; one frame shorter keeps it.
        update_live_note(live, note_hold, confident, 0, hold, 64);
        update_live_note(live, note_hold, unsure, 0, hold, hold);
        EXPECT_EQ(live.word(), LiveNote::k_no_note);
        EXPECT_EQ(note_hold, 0u);
        update_live_note(live, note_hold, confident, 0, hold, 64);
        update_live_note(live, note_hold, unsure, 0, hold, hold - 1);
        EXPECT_EQ(live.word(), word);
        EXPECT_EQ(note_hold, 1u);
        // One frame of hold was left, and this call uses it up.
        update_live_note(live, note_hold, unsure, 0, hold, 1);
        EXPECT_EQ(live.word(), LiveNote::k_no_note);
    }

    // 48 kHz and calls of 512 frames: 18 calls leave 384 frames of hold, the
    // 19th clears the note.
    LiveNote live;
    std::size_t note_hold = 0;
    update_live_note(live, note_hold, confident, 0, 9600, 512);
    for (int call = 1; call <= 18; ++call) update_live_note(live, note_hold, unsure, 0, 9600, 512);
    EXPECT_EQ(live.word(), word);
    EXPECT_EQ(note_hold, 384u);
    // The 384 frames left are fewer than the 512 in this call. The countdown is unsigned, so a
    // plain subtraction would wrap to a huge number and keep the note.
    update_live_note(live, note_hold, unsure, 0, 9600, 512);
    EXPECT_EQ(live.word(), LiveNote::k_no_note);
}

}  // namespace
}  // namespace quorl
