#pragma once

#include <cstdint>
#include <string>

namespace halvorn_tuner {

// The tracker's latest result. The first four fields describe a note only
// while pitch_class is not k_no_note; otherwise they may hold stale values.
struct PitchReading {
    static constexpr std::uint8_t k_no_note = 255;

    float cents = 0.0f;                    // deviation from the nearest equal-tempered note, -50..=50
    float frequency_hz = 0.0f;             // estimated fundamental
    float confidence = 0.0f;               // 0..=1
    std::int8_t octave = 0;                // floor(note / 12) - 1; note 60 is octave 4
    std::uint8_t pitch_class = k_no_note;  // 0 = C .. 11 = B, or k_no_note

    bool has_note() const noexcept { return pitch_class != k_no_note; }
};

std::string to_string(const PitchReading& reading);

}  // namespace halvorn_tuner
