#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvel_effects {

// Refusal of a planar in-place block: kind 0 when the two channels differ in
// length (both lengths), kind 1 when the block is longer than the prepared
// maximum (length and maximum). A refused block leaves the processor as it was.
struct PlanarLengthError {
    enum class Kind : std::uint8_t { ChannelLengthMismatch = 0, BlockTooLong = 1 };
    Kind kind;
    std::uint64_t first;   // left length, or the block length
    std::uint64_t second;  // right length, or the prepared maximum

    static constexpr PlanarLengthError channel_length_mismatch(std::uint64_t left, std::uint64_t right) noexcept {
        return {Kind::ChannelLengthMismatch, left, right};
    }
    static constexpr PlanarLengthError block_too_long(std::uint64_t length, std::uint64_t maximum) noexcept {
        return {Kind::BlockTooLong, length, maximum};
    }
    bool operator==(const PlanarLengthError&) const = default;
};

// "ChannelLengthMismatch { left: 64, right: 63 }" or "BlockTooLong { length: 1025, maximum: 1024 }".
std::string to_string(const PlanarLengthError& error);

// The whole-block check every planar entry makes before it touches anything.
constexpr std::optional<PlanarLengthError> check_planar_lengths(std::size_t left, std::size_t right,
                                                                std::size_t maximum) noexcept {
    if (left != right) return PlanarLengthError::channel_length_mismatch(left, right);
    if (left > maximum) return PlanarLengthError::block_too_long(left, maximum);
    return std::nullopt;
}

}  // namespace orvel_effects
