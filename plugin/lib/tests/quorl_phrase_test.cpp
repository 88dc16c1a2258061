#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plugin/lib/quorl.hpp"
#include "plugin/lib/tests/phrase_table.hpp"

namespace quorl {
namespace {

using testing::PhraseScore;
using testing::RenderedPhrase;

// Plays a phrase through the plug-in logic (power on, `drop`) in calls of
// `call` frames and scores the notes it publishes: after a call the note
// word is the reading's word whenever the reading is confident enough to be
// published, and that is the note checked.
PhraseScore play(const RenderedPhrase& phrase, int drop, std::size_t call = 512) {
    auto params = std::make_unique<QuorlParams>();
    params->set_plain(k_power_id, 1.0);
    params->set_plain(k_drop_id, drop);
    params->set_plain(k_legacy_drop_id, std::max(drop, -6));
    auto state = std::make_unique<QuorlDspState>(*params);
    Quorl::reset(*state, *params, ProcessSetup{phrase.rate, static_cast<std::uint32_t>(call)});
    EXPECT_TRUE(state->active_rate.has_value());
    const auto& tracker = state->trackers[state->active_rate.value_or(0)];
    const std::size_t d = tracker.tuner().decimation();

    PhraseScore score;
    std::vector<float> out(call);
    for (std::size_t at = 0; at < phrase.samples.size(); at += call) {
        const auto n = static_cast<std::uint32_t>(std::min(call, phrase.samples.size() - at));
        const float* in[] = {phrase.samples.data() + at};
        float* outs[] = {out.data()};
        Quorl::process(*state, *params, AudioBlock{in, outs, 0, n}, ProcessContext{});
        const halvorn_tuner::PitchReading reading = tracker.reading();
        const std::optional<std::uint32_t> word = note_word(reading, drop);
        std::optional<int> published;
        if (word) {
            EXPECT_EQ(params->live_note().word(), *word);
            published = static_cast<int>(*word >> 8) - drop;
        }
        std::optional<double> hz;
        std::size_t measured = halvorn_tuner::PreparedHalvornTuner::k_recent_decimated * d;
        if (reading.has_note()) {
            hz = reading.frequency_hz;
            measured += static_cast<std::size_t>(phrase.rate / reading.frequency_hz);
        }
        // The first analysis runs after 1024 decimated samples, the next the
        // plug-in's lead before 128 more, then one every 128.
        const std::size_t analyses = tracker.tuner().analyses();
        const std::size_t lead = analyses > 1 ? tracker.tuner().hop_lead() : 0;
        const std::size_t analysed = (1024 + 128 * (analyses - 1) - lead) * d;
        score.add(phrase, at + n, analysed, 1024 * d, measured, published, hz);
    }
    return score;
}

// The run.sh demo: A2 C3 D3 E3 G3 A3 G3 E3 lowered by five semitones. Every
// note the display is given is the one sounding (or, while the analysis
// window still holds it, the one before); each note is shown.
TEST(QuorlPhrases, TheDemoPublishesOnlySoundingNotes) {
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const PhraseScore score = play(testing::render_phrase(testing::phrase_table().front(), rate), -5);
        EXPECT_EQ(score.wrong, 0) << score.first_wrong;
        EXPECT_EQ(score.unheard(), 0u);
        EXPECT_GT(score.published, 0);
    }
}

// Riffs, melodies and a vibrato across the neck: no wrong note, and from a
// quarter second after each onset to its end every reading names the note
// within 3 cents of the true pitch (the vibrato's over the audio measured).
TEST(QuorlPhrases, PluckedPhrasesReadRightAndInTune) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const testing::PhraseSpec& spec : testing::phrase_table()) {
            SCOPED_TRACE(::testing::Message() << spec.name << " at " << rate);
            const PhraseScore score = play(testing::render_phrase(spec, rate), 0);
            EXPECT_EQ(score.wrong, 0) << score.first_wrong;
            EXPECT_EQ(score.unheard(), 0u);
            EXPECT_GT(score.settled, 0);
            EXPECT_EQ(score.settled_none, 0);
            EXPECT_LE(std::fabs(score.worst_cents), 3.0);
        }
    }
}

}  // namespace
}  // namespace quorl
