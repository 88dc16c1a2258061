#pragma once

// The nine factory cabinets: complete RIFF/WAVE files (mono, 24-bit PCM,
// 48000 Hz) built into the program's read-only data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvel_brisko_full {

inline constexpr std::size_t k_factory_cabinet_count = 9;

// Frames of factory cabinet k at index k - 1.
inline constexpr std::array<std::uint64_t, k_factory_cabinet_count> k_factory_cabinet_frames = {
    10000, 734, 737, 749, 3960, 24000, 24000, 3026, 3026};

// The WAV bytes of factory cabinet index (1..=9); empty for any other index.
std::span<const std::uint8_t> factory_cabinet_wav(std::size_t index) noexcept;

// Version-1 states and the availability fallback number factory cabinets from
// 0; banks number them from 1.
constexpr std::size_t factory_bank_index_from_v1(std::size_t v1_index) noexcept { return v1_index + 1; }

}  // namespace orvel_brisko_full
