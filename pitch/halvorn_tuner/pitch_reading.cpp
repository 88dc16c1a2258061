/*
 * Turns a reading into one line of text, pairing each field's name with its converted value in the
 * struct's declaration order.
 */
#include "pitch/halvorn_tuner/pitch_reading.hpp"

#include "platform/text_form.hpp"

namespace halvorn_tuner {

std::string to_string(const PitchReading& reading) {
    using platform::to_text;
    // The two 8-bit fields are widened first, so they print as numbers and not as characters.
    return platform::text_fields("PitchReading",
                                 {{"cents", to_text(reading.cents)},
                                  {"frequency_hz", to_text(reading.frequency_hz)},
                                  {"confidence", to_text(reading.confidence)},
                                  {"octave", to_text(static_cast<int>(reading.octave))},
                                  {"pitch_class", to_text(static_cast<unsigned>(reading.pitch_class))}});
}

}  // namespace halvorn_tuner
