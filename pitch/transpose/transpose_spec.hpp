#pragma once

// The validated geometry of the older stereo transposer and of its
// latency-matched pass-through: the rate, the largest block of one call, and
// the vocoder frame length N (which is also the latency) with its hop N/4.

#include <cstdint>
#include <expected>

#include "pitch/capo_live/transpose_errors.hpp"

namespace orvel_transpose {

using capo_live::NonFiniteCounts;
using capo_live::Shift;
using capo_live::TransposeParameterError;
using capo_live::TransposePrepareError;
using capo_live::TransposeProcessError;

class TransposeSpec {
public:
    static constexpr std::uint64_t k_max_block_frames = 4096;

    // Checks the rate (44100, 48000, 88200, 96000) first, then the block
    // (1..=4096). N = (quality + 1) x 1024, or x 2048 at 88.2 and 96 kHz;
    // quality 255 therefore asks for very large frames.
    static std::expected<TransposeSpec, TransposePrepareError> create(std::uint32_t sample_rate_hz,
                                                                      std::uint64_t max_block_frames,
                                                                      std::uint8_t quality) noexcept;

    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    std::uint64_t analysis_frames() const noexcept { return analysis_frames_; }
    std::uint64_t hop_frames() const noexcept { return hop_frames_; }
    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    // Frame-size multiplier; an even quality resets phases on the first
    // transient frame of a run only.
    std::uint8_t quality() const noexcept { return quality_; }
    std::uint64_t latency_frames() const noexcept { return analysis_frames_; }

    bool operator==(const TransposeSpec&) const = default;

private:
    TransposeSpec(std::uint64_t max_block_frames, std::uint64_t analysis_frames, std::uint32_t sample_rate_hz,
                  std::uint8_t quality) noexcept
        : max_block_frames_(max_block_frames),
          analysis_frames_(analysis_frames),
          hop_frames_(analysis_frames / 4),
          sample_rate_hz_(sample_rate_hz),
          quality_(quality) {}

    std::uint64_t max_block_frames_;
    std::uint64_t analysis_frames_;
    std::uint64_t hop_frames_;
    std::uint32_t sample_rate_hz_;
    std::uint8_t quality_;
};

}  // namespace orvel_transpose
