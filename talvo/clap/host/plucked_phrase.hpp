#pragma once

// A short plucked-string phrase for demos and tests: each note a
// Karplus-Strong string with a tuned fractional loop, deterministic noise.

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::clap_host {

struct PhraseNote {
    int note;            // MIDI-style note number, C4 = 60
    std::size_t start;   // first frame
    std::size_t frames;  // how long it rings before the next
};

struct PluckedPhrase {
    std::vector<float> samples;
    std::vector<PhraseNote> notes;
};

// Notes played one after the other, each `note_seconds` long, at `rate`.
PluckedPhrase plucked_phrase(double rate, const std::vector<int>& notes, double note_seconds);

// The default demo phrase: A2 C3 D3 E3 G3 A3 G3 E3, 0.6 s each.
PluckedPhrase demo_phrase(double rate);

// "A2", "C#3"; negative notes give "-".
std::string note_name(int note);

}  // namespace talvo::clap_host
