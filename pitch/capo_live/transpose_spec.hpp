#pragma once

#include <cstdint>
#include <expected>

#include "pitch/capo_live/transpose_errors.hpp"
#include "pitch/live_stream/experimental_live_config.hpp"

namespace capo_live {

// The validated geometry of a stereo live transposer. Obtained only from
// TransposeSpec::create, which checks the rate (44100, 48000, 88200, 96000),
// then the largest stereo block of one processing call (1..=4096 frames).
// The two live streams it drives always run amortized on pieces of at most
// 1024 frames.
class TransposeSpec {
public:
    static constexpr std::uint64_t k_max_block_frames = 4096;
    // Largest piece handed to a live stream in one call.
    static constexpr std::uint64_t k_piece_frames = 1024;

    static std::expected<TransposeSpec, TransposePrepareError> create(std::uint32_t sample_rate_hz,
                                                                      std::uint64_t max_block_frames,
                                                                      std::uint8_t quality) noexcept;

    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    const experimental_live::ExperimentalLiveConfig& live_config() const noexcept { return live_config_; }
    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    // Kept as given; the live transposer does not use it.
    std::uint8_t quality() const noexcept { return quality_; }

    // Synthesis length plus one hop of amortized frame work: 512 frames at
    // 44.1/48 kHz, 1024 at 88.2/96 kHz.
    std::uint64_t latency_frames() const noexcept {
        return live_config_.synthesis_frames() + (live_config_.amortize_frame_work() ? live_config_.hop_frames() : 0);
    }

    bool operator==(const TransposeSpec&) const = default;

private:
    TransposeSpec(std::uint64_t max_block_frames, const experimental_live::ExperimentalLiveConfig& live_config,
                  std::uint32_t sample_rate_hz, std::uint8_t quality) noexcept
        : max_block_frames_(max_block_frames),
          live_config_(live_config),
          sample_rate_hz_(sample_rate_hz),
          quality_(quality) {}

    std::uint64_t max_block_frames_;
    experimental_live::ExperimentalLiveConfig live_config_;
    std::uint32_t sample_rate_hz_;
    std::uint8_t quality_;
};

}  // namespace capo_live
