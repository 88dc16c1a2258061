/*
 * Turns a rate, block limit and quality into a spec, or returns an error holding the kind and the
 * rejected value. The rate is tested first, so it is the one reported when both are bad.
 */
#include "pitch/transpose/transpose_spec.hpp"

#include "pitch/core/audio_spec.hpp"

namespace orvel_transpose {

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
    const bool high_rate = sample_rate_hz == 88200 || sample_rate_hz == 96000;
    const std::uint32_t unit = high_rate ? 2048u : 1024u;
    // Widening before the addition keeps quality 255 from wrapping: at 96000 it gives 256 x 2048 =
    // 524288, which fits 32 bits.
    const std::uint32_t analysis = (static_cast<std::uint32_t>(quality) + 1u) * unit;
    return TransposeSpec(max_block_frames, analysis, sample_rate_hz, quality);
}

}  // namespace orvel_transpose
