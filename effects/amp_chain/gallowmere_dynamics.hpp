#pragma once

// The low end's separate three-band compressor: each channel on its own (not
// linked), split at 170 Hz and 1100 Hz, with make-up gain 1.678804.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "effects/amp_chain/stereo_counters.hpp"
#include "effects/amp_chain/three_band.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/planar_length_error.hpp"
#include "effects/common/saturating_counter.hpp"
#include "pitch/core/audio_spec.hpp"

namespace orvel_full_dsp {

class PreparedFullGallowmereDynamics {
public:
    static constexpr float k_make_up = 1.678804f;

    struct LaneCounters {
        orvel_effects::SaturatingCounter non_finite_inputs;
        orvel_effects::SaturatingCounter faults;
    };

    // Stereo only (else the spec's lane count).
    static std::expected<PreparedFullGallowmereDynamics, LaneCountError> prepare(
        const orvel_core::AudioSpec& spec) noexcept;

    std::expected<void, orvel_effects::PlanarLengthError> process_planar_in_place(std::span<float> left,
                                                                                  std::span<float> right) noexcept;
    // One sample of lane 0 (left) or 1 (right): a non-finite input becomes
    // 0.0 (counted); a non-finite output becomes 0.0, counts a fault and
    // resets the lane.
    float process_lane_sample(std::size_t lane, float x) noexcept;
    // Filter states, envelopes (0), gains (1) and counters cleared.
    void reset() noexcept;

    const LaneCounters& counters(std::size_t lane) const noexcept { return counters_[lane]; }

private:
    struct Lane {
        OnePoleCrossover crossover;
        std::array<CompressorBand, 3> bands;
        void clear() noexcept;
    };
    explicit PreparedFullGallowmereDynamics(const orvel_core::AudioSpec& spec) noexcept;
    static Lane make_lane(std::uint32_t rate) noexcept;

    orvel_core::AudioSpec spec_;
    std::array<Lane, 2> lanes_;
    std::array<LaneCounters, 2> counters_{};
};

}  // namespace orvel_full_dsp
