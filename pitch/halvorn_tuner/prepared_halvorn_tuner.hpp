#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pitch/core/audio_spec.hpp"
#include "pitch/halvorn_tuner/difference_kernel.hpp"
#include "pitch/halvorn_tuner/pitch_reading.hpp"

namespace halvorn_tuner {

// YIN pitch analysis of a mono signal: two cascaded one-pole low passes at
// 1.5 kHz, decimation to about 6 kHz, a ring of the last 1024 decimated
// samples and one analysis every 128 decimated samples once the ring is full.
// Every buffer lives inside the object; nothing allocates after prepare.
class PreparedHalvornTuner {
public:
    static constexpr std::size_t k_ring_len = 1024;
    static constexpr std::size_t k_hop = 128;
    static constexpr std::size_t k_cmnd_len = 241;

    // Dies for an AudioSpec whose rate is outside the four supported ones (which a
    // validated AudioSpec never has).
    static PreparedHalvornTuner prepare(const orvel_core::AudioSpec& spec) noexcept;

    // Consumes any number of samples; non-finite ones count as 0.
    void observe_block(std::span<const float> samples) noexcept;

    const PitchReading& reading() const noexcept { return reading_; }

    // Back to filling: the next reading needs a full ring of new input.
    void reset() noexcept;

    std::size_t decimation() const noexcept { return decimation_; }
    std::size_t min_lag() const noexcept { return min_lag_; }
    std::size_t max_lag() const noexcept { return max_lag_; }
    float decimated_rate_hz() const noexcept { return decimated_rate_hz_; }
    float lowpass_coefficient() const noexcept { return lowpass_coefficient_; }
    std::uint64_t analyses() const noexcept { return analyses_; }
    const halvorn_tuner_kernel::DifferenceKernel& kernel() const noexcept { return kernel_; }

private:
    PreparedHalvornTuner() = default;
    void analyse() noexcept;

    halvorn_tuner_kernel::DifferenceKernel kernel_{};
    PitchReading reading_{};
    std::size_t decimation_ = 1;
    std::size_t decimation_phase_ = 0;
    std::size_t min_lag_ = 0;
    std::size_t max_lag_ = 0;
    std::array<float, k_ring_len> ring_{};
    std::size_t ring_write_ = 0;
    std::size_t ring_fill_ = 0;
    std::size_t hop_count_ = 0;
    std::array<float, k_ring_len> frame_{};
    std::uint64_t analyses_ = 0;
    float decimated_rate_hz_ = 0.0f;
    float lowpass_coefficient_ = 0.0f;
    std::array<float, 2> lowpass_{};
    std::array<float, k_cmnd_len> cmnd_{};
};

}  // namespace halvorn_tuner
