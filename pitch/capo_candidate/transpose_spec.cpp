/*
 * Turns a rate, a block limit and the quality switch into a spec, or into an error carrying the
 * refused value; every derived size is fixed here once both checks have passed, and later calls
 * only read it.
 */
#include "pitch/capo_candidate/transpose_spec.hpp"

#include <algorithm>

namespace capo_candidate {

bool supported_candidate_rate(std::uint32_t rate) noexcept {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

std::expected<TransposeSpec, TransposePrepareError> TransposeSpec::create(std::uint32_t sample_rate_hz,
                                                                          std::uint64_t max_block_frames,
                                                                          bool quality) {
    using K = TransposePrepareError::Kind;
    if (!supported_candidate_rate(sample_rate_hz))
        return std::unexpected(TransposePrepareError{K::UnsupportedSampleRate, sample_rate_hz});
    if (max_block_frames == 0 || max_block_frames > k_max_block_frames) {
        return std::unexpected(TransposePrepareError{K::UnsupportedMaximumBlockFrames, max_block_frames});
    }
    const bool high_rate = sample_rate_hz == 88200 || sample_rate_hz == 96000;
    // Each true condition doubles the frame: 96000 with quality gives 2048 << 2 = 8192 and a hop
    // of 2048, while 48000 without it stays at 2048 and 512.
    const std::uint64_t n = std::uint64_t{2048} << ((high_rate ? 1 : 0) + (quality ? 1 : 0));
    TransposeSpec spec;
    spec.max_block_frames_ = max_block_frames;
    spec.stream_config_ = {k_piece_frames, n, n / 4, sample_rate_hz, 0, quality};
    spec.sample_rate_hz_ = sample_rate_hz;
    spec.quality_ = quality;
    return spec;
}

// Integer division, so 44100 gives 882.
std::uint64_t TransposeSpec::ramp_frames() const noexcept { return std::max<std::uint64_t>(1, sample_rate_hz_ / 50); }

}  // namespace capo_candidate
