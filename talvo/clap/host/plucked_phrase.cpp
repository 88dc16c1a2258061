/*
 * Renders plucked notes one after another into a single mono buffer. Each note fills a delay line
 * with noise and recirculates it through a damped two-point average, so the line's delay sets the
 * pitch. The noise state runs on from note to note, so notes start from different noise while
 * equal arguments still give equal output.
 */
#include "talvo/clap/host/plucked_phrase.hpp"

#include <cmath>

namespace talvo::clap_host {

PluckedPhrase plucked_phrase(double rate, const std::vector<int>& notes, double note_seconds) {
    PluckedPhrase phrase;
    const auto note_frames = static_cast<std::size_t>(note_seconds * rate);
    phrase.samples.assign(note_frames * notes.size(), 0.0f);
    std::uint32_t noise = 0x9E3779B9u;
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const double frequency = 440.0 * std::pow(2.0, (notes[n] - 69) / 12.0);
        // The two-point average in the loop adds half a frame of delay.
        const double loop = rate / frequency - 0.5;
        const auto length = static_cast<std::size_t>(std::ceil(loop)) + 2;
        std::vector<double> line(length, 0.0);
        for (std::size_t i = 0; i < length; ++i) {
            noise = noise * 1664525u + 1013904223u;
            line[i] = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.8;
        }
        std::size_t write = 0;
        double previous = 0.0;
        const std::size_t start = n * note_frames;
        for (std::size_t i = 0; i < note_frames; ++i) {
            // Read `loop` frames behind the write position, linearly interpolated.
            const double back = loop;
            const auto whole = static_cast<std::size_t>(back);
            const double fraction = back - static_cast<double>(whole);
            const double a = line[(write + length - whole) % length];
            const double b = line[(write + length - whole - 1) % length];
            const double delayed = a + (b - a) * fraction;
            // Twice 0.498 is 0.996, so each pass loses a little level and the note dies away.
            const double out = 0.498 * (delayed + previous);
            previous = delayed;
            line[write] = out;
            write = (write + 1) % length;
            phrase.samples[start + i] = static_cast<float>(out);
        }
        phrase.notes.push_back({notes[n], start, note_frames});
    }
    return phrase;
}

PluckedPhrase demo_phrase(double rate) { return plucked_phrase(rate, {45, 48, 50, 52, 55, 57, 55, 52}, 0.6); }

std::string note_name(int note) {
    // Checked first because a negative remainder would index before the table. 45 gives index 9
    // and octave 2, "A2".
    if (note < 0) return "-";
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return std::string(names[note % 12]) + std::to_string(note / 12 - 1);
}

}  // namespace talvo::clap_host
