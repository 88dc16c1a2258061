#pragma once

// Plucked phrases for trying the note display, and a score of what a pitch
// tracker made of them: how many published notes were wrong and how far the
// settled readings strayed from the true pitch. The plug-in tests and the
// tools/halvorn_sweep program share them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "talvo/clap/host/plucked_phrase.hpp"

namespace quorl::testing {

struct PhraseSpec {
    const char* name;
    std::vector<int> notes;  // C4 = 60
    double note_seconds;
    double vibrato_cents = 0.0;  // > 0: one held note with a 5.5 Hz vibrato of this depth
};

inline constexpr double k_vibrato_hz = 5.5;

// The run.sh demo phrase first, then phrases that cover the neck.
inline std::vector<PhraseSpec> phrase_table() {
    return {
        {"demo A2..A3", {45, 48, 50, 52, 55, 57, 55, 52}, 0.6},
        {"bass riff E2..B2", {40, 40, 43, 45, 47, 45, 43, 40, 47, 40}, 0.4},
        {"roots by fourths", {40, 45, 50, 55, 60, 65, 60, 55, 50, 45}, 0.5},
        {"melody C4..E5", {60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 72, 67, 64, 60}, 0.4},
        {"high frets A4..A5", {69, 71, 72, 74, 76, 77, 79, 81, 76, 69}, 0.4},
        {"held G3, vibrato", {55}, 2.5, 15.0},
    };
}

struct RenderedPhrase {
    std::vector<float> samples;
    std::vector<talvo::clap_host::PhraseNote> notes;
    double rate = 0.0;
    double vibrato_cents = 0.0;
};

// A held tone with a plucked envelope and eight decaying harmonics whose
// pitch swings sinusoidally by `cents` around `note`.
inline std::vector<float> vibrato_tone(double rate, int note, double seconds, double cents) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double base_hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    std::vector<float> out(frames);
    double phase = 0.0;  // of the fundamental, in cycles
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double sum = 0.0;
        for (int h = 1; h <= 8; ++h) {
            sum += std::exp(-t * (0.6 + 0.3 * h)) / h * std::sin(2.0 * std::numbers::pi * h * phase);
        }
        out[i] = static_cast<float>(0.4 * std::min(1.0, t * 500.0) * sum);
        const double hz = base_hz * std::pow(2.0, cents * std::sin(2.0 * std::numbers::pi * k_vibrato_hz * t) / 1200.0);
        phase += hz / rate;
        phase -= std::floor(phase);
    }
    return out;
}

inline RenderedPhrase render_phrase(const PhraseSpec& spec, double rate) {
    RenderedPhrase phrase;
    phrase.rate = rate;
    phrase.vibrato_cents = spec.vibrato_cents;
    if (spec.vibrato_cents > 0.0) {
        phrase.samples = vibrato_tone(rate, spec.notes.front(), spec.note_seconds, spec.vibrato_cents);
        phrase.notes.push_back({spec.notes.front(), 0, phrase.samples.size()});
    } else {
        auto plucked = talvo::clap_host::plucked_phrase(rate, spec.notes, spec.note_seconds);
        phrase.samples = std::move(plucked.samples);
        phrase.notes = std::move(plucked.notes);
    }
    return phrase;
}

// The index of the note sounding at `frame`.
inline std::size_t note_at(const RenderedPhrase& phrase, std::size_t frame) {
    std::size_t k = 0;
    while (k + 1 < phrase.notes.size() && frame >= phrase.notes[k + 1].start) ++k;
    return k;
}

// The true pitch (fractional note number) averaged over the frames
// [from, to) of note k: the note itself, or the mean of its vibrato.
inline double true_pitch(const RenderedPhrase& phrase, std::size_t k, std::size_t from, std::size_t to) {
    const auto& note = phrase.notes[k];
    if (phrase.vibrato_cents == 0.0 || to <= from) return note.note;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double t = static_cast<double>(i - note.start) / phrase.rate;
        sum += std::sin(2.0 * std::numbers::pi * k_vibrato_hz * t);
    }
    return note.note + phrase.vibrato_cents / 100.0 * sum / static_cast<double>(to - from);
}

// What a tracker made of a phrase. A published note is right when it is the
// note sounding, or the one before it while the analysis window still
// reaches back into it; everything else is wrong. Readings from
// `settle_seconds` after an onset to the note's end are held to the true
// pitch over the stretch that set their frequency.
struct PhraseScore {
    int published = 0;
    int wrong = 0;
    int settled = 0;       // readings with a note in the settled stretches
    int settled_none = 0;  // settled stretches' readings without a note
    double worst_cents = 0.0;
    std::string first_wrong;
    std::vector<bool> heard;  // per note: published while it sounded

    // Notes of the phrase never published while they sounded.
    std::size_t unheard() const {
        std::size_t n = 0;
        for (bool h : heard) n += h ? 0 : 1;
        return n;
    }

    // The reading current when `end` frames had been heard, made when
    // `analysed` frames had been, from a window of `window` frames whose
    // newest `measured` frames set its frequency: `published_note` is the
    // note it published (shift removed), `reading_hz` its frequency when it
    // had a note.
    void add(const RenderedPhrase& phrase, std::size_t end, std::size_t analysed, std::size_t window,
             std::size_t measured, std::optional<int> published_note, std::optional<double> reading_hz,
             double settle_seconds = 0.25) {
        if (end == 0) return;
        heard.resize(phrase.notes.size(), false);
        const std::size_t k = note_at(phrase, end - 1);
        const auto& note = phrase.notes[k];
        if (published_note) {
            published += 1;
            if (*published_note == note.note) heard[k] = true;
            const bool right = *published_note == note.note ||
                               (k > 0 && end - note.start < window && *published_note == phrase.notes[k - 1].note);
            if (!right) {
                if (wrong == 0) {
                    first_wrong = talvo::clap_host::note_name(*published_note) + " at " +
                                  std::to_string(static_cast<double>(end) / phrase.rate) + " s while " +
                                  talvo::clap_host::note_name(note.note) + " sounds";
                }
                wrong += 1;
            }
        }
        const auto settle = static_cast<std::size_t>(settle_seconds * phrase.rate);
        if (end - note.start < settle || end > note.start + note.frames) return;
        if (!reading_hz) {
            settled_none += 1;
            return;
        }
        settled += 1;
        const std::size_t from = analysed > measured ? analysed - measured : 0;
        const double truth = true_pitch(phrase, k, std::max(from, note.start), analysed);
        const double cents = 1200.0 * std::log2(*reading_hz / 440.0) + 6900.0 - 100.0 * truth;
        if (std::fabs(cents) > std::fabs(worst_cents)) worst_cents = cents;
    }
};

}  // namespace quorl::testing
