/*
 * Builds a stream's configuration from a rate, a block limit and a shift, or returns the first
 * refusal. The rate alone selects the three sizes, which then pass through the same rule that is
 * open to other callers. The members are filled in only once the checks have passed.
 */
#include "pitch/live_stream/experimental_live_config.hpp"

#include <bit>

#include "pitch/core/audio_spec.hpp"

namespace experimental_live {

namespace {
struct Geometry {
    std::uint64_t analysis;
    std::uint64_t synthesis;
    std::uint64_t hop;
};

// Relies on the caller to have checked the rate. Both rows keep 32 hops per analysis window and 3
// per synthesis window: 4096 / 128 and 8192 / 256, 384 / 128 and 768 / 256.
Geometry geometry_for_rate(std::uint32_t rate) noexcept {
    if (rate <= 48000) return {4096, 384, 128};
    return {8192, 768, 256};
}
}  // namespace

std::expected<void, ExperimentalLivePrepareError> check_geometry(std::uint64_t analysis_frames,
                                                                 std::uint64_t synthesis_frames,
                                                                 std::uint64_t hop_frames) noexcept {
    // The test for a hop of at least 1 must stay first: it short-circuits the remainders below,
    // which would otherwise divide by zero. An analysis length of 0 fails has_single_bit. Halving
    // the synthesis length, rather than doubling the hop, cannot overflow.
    const bool valid = hop_frames >= 1 && std::has_single_bit(analysis_frames) && synthesis_frames % 2 == 0 &&
                       synthesis_frames / 2 >= hop_frames && synthesis_frames <= analysis_frames &&
                       analysis_frames % hop_frames == 0 && synthesis_frames % hop_frames == 0;
    if (!valid) {
        return std::unexpected(
            ExperimentalLivePrepareError::invalid_geometry(analysis_frames, synthesis_frames, hop_frames));
    }
    return {};
}

std::expected<ExperimentalLiveConfig, ExperimentalLivePrepareError> ExperimentalLiveConfig::create(
    std::uint32_t sample_rate_hz, std::uint64_t max_block_frames, std::int8_t shift) noexcept {
    if (!orvel_core::is_supported_sample_rate(sample_rate_hz)) {
        return std::unexpected(
            ExperimentalLivePrepareError::from_stream(CapoStreamPrepareError::unsupported_sample_rate(sample_rate_hz)));
    }
    if (max_block_frames < 1 || max_block_frames > 1024) {
        return std::unexpected(ExperimentalLivePrepareError::from_stream(
            CapoStreamPrepareError::unsupported_maximum_block_frames(max_block_frames)));
    }
    const Geometry geometry = geometry_for_rate(sample_rate_hz);
    if (auto valid = check_geometry(geometry.analysis, geometry.synthesis, geometry.hop); !valid) {
        return std::unexpected(valid.error());
    }
    // staggered_ is not assigned below and keeps its default, false.
    ExperimentalLiveConfig config;
    config.max_block_frames_ = max_block_frames;
    config.analysis_frames_ = geometry.analysis;
    config.synthesis_frames_ = geometry.synthesis;
    config.hop_frames_ = geometry.hop;
    config.sample_rate_hz_ = sample_rate_hz;
    config.shift_ = shift;
    config.amortize_frame_work_ = false;
    return config;
}

}  // namespace experimental_live
