#pragma once

// Error values of the offline reference functions. The numeric codes are part
// of the interface. Text forms: "UnsupportedSampleRate(32000)",
// "InputLengthMismatch { expected_frames: 256, input_frames: 255 }",
// "InstantaneousFrequency(7)", "InstantaneousFrequency { frame: 2, bin: 7 }".

#include <cstdint>
#include <string>

namespace orvel_capo {

// Failures of offline_pitch_shift and offline_phase_vocoder_frame_pair.
struct OfflineShiftError {
    enum class Kind : std::uint8_t {
        UnsupportedSampleRate = 0,
        FrameTooShort = 1,
        FrameNotPowerOfTwo = 2,
        InvalidHop = 3,
        InputLengthMismatch = 4,
        NonFiniteInput = 5,
        NumericalFailure = 6,
        InstantaneousFrequency = 7,
        SynthesisIncrement = 8,
        NonFiniteResult = 9,
        InvalidNormalization = 10,
    };
    Kind kind;
    std::uint32_t sample_rate_hz = 0;   // UnsupportedSampleRate
    std::uint64_t expected_frames = 0;  // InputLengthMismatch
    std::uint64_t input_frames = 0;     // InputLengthMismatch
    std::uint64_t bin = 0;              // InstantaneousFrequency, SynthesisIncrement

    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(kind); }
    bool operator==(const OfflineShiftError&) const = default;
};
std::string to_string(const OfflineShiftError& error);

// Failures of offline_phase_vocoder_frame_sequence.
struct OfflineSequenceError {
    enum class Kind : std::uint8_t {
        UnsupportedSampleRate = 0,
        FrameTooShort = 1,
        FrameNotPowerOfTwo = 2,
        InvalidHop = 3,
        UnsupportedFrameCount = 4,
        LengthOverflow = 5,
        InputLengthMismatch = 6,
        NonFiniteInput = 7,
        NumericalFailure = 8,
        InstantaneousFrequency = 9,
        SynthesisIncrement = 10,
        NonFiniteResult = 11,
        InvalidNormalization = 12,
    };
    Kind kind;
    std::uint32_t sample_rate_hz = 0;   // UnsupportedSampleRate
    std::uint64_t frame_count = 0;      // UnsupportedFrameCount
    std::uint64_t expected_frames = 0;  // InputLengthMismatch
    std::uint64_t input_frames = 0;     // InputLengthMismatch
    std::uint64_t frame = 0;            // InstantaneousFrequency, SynthesisIncrement
    std::uint64_t bin = 0;              // InstantaneousFrequency, SynthesisIncrement

    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(kind); }
    bool operator==(const OfflineSequenceError&) const = default;
};
std::string to_string(const OfflineSequenceError& error);

// Failures of the shared phase arithmetic.
struct PhaseArithmeticError {
    enum class Kind : std::uint8_t {
        UnsupportedSampleRate = 0,
        BinOutOfRange = 1,
        NonFiniteInput = 2,
        NonFiniteResult = 3,
        PhaseOverflow = 4,
    };
    Kind kind;
    std::uint32_t sample_rate_hz = 0;  // UnsupportedSampleRate

    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(kind); }
    bool operator==(const PhaseArithmeticError&) const = default;
};
std::string to_string(const PhaseArithmeticError& error);

}  // namespace orvel_capo
