#pragma once

// The seven rate pairs the resampler serves, one byte each. Output rate /
// input rate = phases / step, and input rate / step is a whole number.

#include <array>
#include <cstdint>
#include <optional>

namespace orvel_resample {

enum class ResampleDirection : std::uint8_t {
    From44100To48000 = 0,
    From48000To44100 = 1,
    Identity48000 = 2,
    From88200To48000 = 3,
    From48000To88200 = 4,
    From96000To48000 = 5,
    From48000To96000 = 6,
};

struct DirectionInfo {
    ResampleDirection direction;
    std::uint32_t input_rate_hz;
    std::uint32_t output_rate_hz;
    std::uint32_t phases;  // rows of the polyphase table (1 for the identity pair)
    std::uint32_t step;    // row advance per output frame (1 for the identity pair)
    std::uint64_t largest_drain_output_frames;
    bool identity;
};

inline constexpr std::size_t k_taps_per_row = 161;
// Row p of a table interpolates p / phases of an input period after this
// history position, so the filter delays by this many input frames.
inline constexpr std::size_t k_filter_centre = 80;

inline constexpr std::array<DirectionInfo, 7> k_directions{{
    {ResampleDirection::From44100To48000, 44100, 48000, 160, 147, 176, false},
    {ResampleDirection::From48000To44100, 48000, 44100, 147, 160, 148, false},
    {ResampleDirection::Identity48000, 48000, 48000, 1, 1, 0, true},
    {ResampleDirection::From88200To48000, 88200, 48000, 80, 147, 89, false},
    {ResampleDirection::From48000To88200, 48000, 88200, 147, 80, 296, false},
    {ResampleDirection::From96000To48000, 96000, 48000, 1, 2, 81, false},
    {ResampleDirection::From48000To96000, 48000, 96000, 2, 1, 320, false},
}};

constexpr const DirectionInfo& direction_info(ResampleDirection direction) noexcept {
    return k_directions[static_cast<std::size_t>(direction)];
}

constexpr std::optional<ResampleDirection> direction_for_rates(std::uint32_t input_rate_hz,
                                                               std::uint32_t output_rate_hz) noexcept {
    for (const auto& info : k_directions) {
        if (info.input_rate_hz == input_rate_hz && info.output_rate_hz == output_rate_hz) return info.direction;
    }
    return std::nullopt;
}

}  // namespace orvel_resample
