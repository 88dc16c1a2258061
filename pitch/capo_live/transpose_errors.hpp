#pragma once

// The shift convention of the live transposers and the errors every stereo
// transposer of the pitch engine returns.

#include <cstdint>
#include <expected>
#include <string>

#include "pitch/live_stream/experimental_live_errors.hpp"

namespace capo_live {

// A shift counts semitones: 0 is no shift, s gives the pitch ratio 2^(s/12).
// The live transposers accept -12..=0.
using Shift = std::int8_t;
inline constexpr Shift k_lowest_live_shift = -12;
inline constexpr Shift k_highest_live_shift = 0;

// The live range check: the shift itself, or OutsideLiveRange carrying it.
constexpr std::expected<Shift, experimental_live::CapoShiftError> check_live_shift(Shift shift) noexcept {
    if (shift < k_lowest_live_shift || shift > k_highest_live_shift) {
        return std::unexpected(experimental_live::CapoShiftError::outside_live_range(shift));
    }
    return shift;
}

// Non-finite samples replaced by 0, per side; each count saturates at 2^64 - 1
// and is cleared only by reset.
struct NonFiniteCounts {
    std::uint64_t input_left = 0;
    std::uint64_t input_right = 0;
    std::uint64_t output_left = 0;
    std::uint64_t output_right = 0;

    bool operator==(const NonFiniteCounts&) const = default;
};

// Refusal of TransposeSpec::create.
struct TransposePrepareError {
    enum class Kind { UnsupportedSampleRate, UnsupportedMaximumBlockFrames };
    Kind kind;
    std::uint64_t value;  // the refused rate or maximum block, by kind

    bool operator==(const TransposePrepareError&) const = default;
};
std::string to_string(const TransposePrepareError& error);

// Refusal of a fallible shift setter.
struct TransposeParameterError {
    enum class Kind { ShiftOutsideRange };
    Kind kind;
    Shift shift;

    bool operator==(const TransposeParameterError&) const = default;
};
std::string to_string(const TransposeParameterError& error);

// Refusal of a stereo processing call; neither channel has been touched.
struct TransposeProcessError {
    enum class Kind { ChannelLengthMismatch, InputBlockTooLarge };
    Kind kind;
    std::uint64_t first;   // left_frames, or input_frames
    std::uint64_t second;  // right_frames, or maximum_block_frames

    static TransposeProcessError channel_length_mismatch(std::uint64_t left_frames,
                                                         std::uint64_t right_frames) noexcept {
        return {Kind::ChannelLengthMismatch, left_frames, right_frames};
    }
    static TransposeProcessError input_block_too_large(std::uint64_t input_frames,
                                                       std::uint64_t maximum_block_frames) noexcept {
        return {Kind::InputBlockTooLarge, input_frames, maximum_block_frames};
    }

    bool operator==(const TransposeProcessError&) const = default;
};
std::string to_string(const TransposeProcessError& error);

}  // namespace capo_live
