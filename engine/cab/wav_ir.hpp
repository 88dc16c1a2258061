#pragma once

// The one gate through which every cabinet impulse response's WAV bytes pass:
// mono or stereo, 16-, 24- or 32-bit integer or 32-bit float samples,
// 44.1 to 192 kHz, at least one frame and at most one second.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvel_cab {

struct DecodedWavIr {
    std::vector<float> samples;  // interleaved as in the file, frames x channels values
    std::uint64_t frames;
    std::uint32_t sample_rate_hz;
    bool stereo;
};

struct WavIrDecodeError {
    enum class Kind : std::uint8_t {
        InvalidWav = 0,
        UnsupportedFormat = 1,
        UnsupportedSampleRate = 2,
        NoFrames = 3,
        TooLong = 4,
        NonFiniteFloatSample = 5,
        AllocationFailed = 6,
    };
    Kind kind;
    std::uint64_t frames = 0;          // TooLong
    std::uint32_t sample_rate_hz = 0;  // UnsupportedSampleRate, TooLong
    std::uint64_t index = 0;           // NonFiniteFloatSample

    bool operator==(const WavIrDecodeError&) const = default;
};
std::string to_string(const WavIrDecodeError& error);

// Reads only the bytes; keeps no state; allocates the sample buffer once.
std::expected<DecodedWavIr, WavIrDecodeError> decode_wav_ir_snapshot(std::span<const std::uint8_t> bytes);

}  // namespace orvel_cab
