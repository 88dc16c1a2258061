/*
 * Checks a rate and a block size, then builds the spec together with its live stream
 * configuration. The rate is tested first, so when both are bad only the rate is reported.
 */
#include "pitch/capo_live/transpose_spec.hpp"

#include "pitch/core/audio_spec.hpp"
#include "platform/fatal.hpp"

namespace capo_live {

std::expected<TransposeSpec, TransposePrepareError> TransposeSpec::create(std::uint32_t sample_rate_hz,
                                                                          std::uint64_t max_block_frames,
                                                                          std::uint8_t quality) noexcept {
    if (!orvel_core::is_supported_sample_rate(sample_rate_hz)) {
        return std::unexpected(
            TransposePrepareError{TransposePrepareError::Kind::UnsupportedSampleRate, sample_rate_hz});
    }
    if (max_block_frames == 0 || max_block_frames > k_max_block_frames) {
        return std::unexpected(
            TransposePrepareError{TransposePrepareError::Kind::UnsupportedMaximumBlockFrames, max_block_frames});
    }
    // Configured for pieces of 1024 frames whatever max_block_frames is, so a 4096-frame block
    // needs at least four pieces. The other arguments are constants, so a refusal counts as a
    // broken internal rule.
    auto live_config = experimental_live::ExperimentalLiveConfig::create(sample_rate_hz, k_piece_frames, 0);
    if (!live_config) { platform::fatal("internal error: entered unreachable code", to_string(live_config.error())); }
    // Must precede the copy into the spec, whose latency_frames adds a hop when this is set.
    live_config->set_amortize_frame_work(true);
    return TransposeSpec(max_block_frames, *live_config, sample_rate_hz, quality);
}

}  // namespace capo_live
