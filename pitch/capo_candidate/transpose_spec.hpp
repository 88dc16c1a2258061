#pragma once

// The validated geometry of the candidate transposer: the rate, the largest
// stereo block per call and the configuration its capo streams share.

#include <cstdint>
#include <expected>

#include "pitch/capo_live/transpose_errors.hpp"
#include "pitch/capo_stream/capo_stream.hpp"

namespace capo_candidate {

using capo_live::TransposePrepareError;

class TransposeSpec {
public:
    static constexpr std::uint64_t k_max_block_frames = 4096;
    // Largest piece handed to a stream in one call.
    static constexpr std::uint64_t k_piece_frames = 1024;

    // Checks the rate (44100, 48000, 88200, 96000) first, then the block
    // (1..=4096). The frame is 2048/512 at 44.1/48 kHz and 4096/1024 at
    // 88.2/96 kHz; quality doubles it.
    static std::expected<TransposeSpec, TransposePrepareError> create(std::uint32_t sample_rate_hz,
                                                                      std::uint64_t max_block_frames, bool quality);

    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    // Shift 0 and a maximum block of one piece; each stream sets its own shift.
    const orvel_capo::CapoStreamConfig& stream_config() const noexcept { return stream_config_; }
    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    bool quality() const noexcept { return quality_; }
    std::uint64_t analysis_frames() const noexcept { return stream_config_.analysis_frames; }
    std::uint64_t hop_frames() const noexcept { return stream_config_.hop_frames; }
    // One analysis frame, for the dry path and every stream alike.
    std::uint64_t latency_frames() const noexcept { return stream_config_.analysis_frames; }
    // Frames of a weight crossfade: 20 ms, at least 1.
    std::uint64_t ramp_frames() const noexcept;

    bool operator==(const TransposeSpec&) const = default;

private:
    TransposeSpec() = default;

    std::uint64_t max_block_frames_ = 0;
    orvel_capo::CapoStreamConfig stream_config_;
    std::uint32_t sample_rate_hz_ = 0;
    bool quality_ = false;
};

// True for the four rates a spec can carry.
bool supported_candidate_rate(std::uint32_t sample_rate_hz) noexcept;

}  // namespace capo_candidate
