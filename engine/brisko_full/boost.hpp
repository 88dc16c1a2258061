#pragma once

// The boost in front of the amp: a fixed mono tone shaper of three cookbook
// biquads (a low shelf at 150 Hz, -5 dB; a peak at 800 Hz, +2.5 dB; a high
// shelf at 4500 Hz, -1.5 dB) with an output trim of about -0.42 dB, and its
// switchable form, which crossfades for 20 ms when switched on or off.
//
// Coefficients are computed in double precision and stored as f32; the
// sections run in transposed direct form II, and values below 2^-126 in
// magnitude become 0. A non-finite input becomes 0 (counted); a filter that
// blows up is cleared and outputs 0 (counted). Prepared on a control thread;
// processing and reset never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/mono_stage.hpp"

namespace orvel_brisko_full {

// The refusal of a boost's prepare: the format's lane count (not 1).
struct BoostLaneError {
    std::uint16_t lanes = 0;
    bool operator==(const BoostLaneError&) const = default;
};
std::string to_string(const BoostLaneError& error);  // "UnsupportedLanes(2)"

// The refusal of a block longer than the prepared maximum; nothing touched.
struct BoostBlockTooLong {
    std::uint64_t length = 0;
    std::uint64_t maximum = 0;
    bool operator==(const BoostBlockTooLong&) const = default;
};
std::string to_string(const BoostBlockTooLong& error);

// Normalised by a0.
struct BoostCoefficients {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    bool operator==(const BoostCoefficients&) const = default;
};

// The three sections' coefficients for a rate, in processing order.
std::array<BoostCoefficients, 3> boost_coefficients(std::uint32_t rate_hz) noexcept;

inline constexpr float k_boost_output_gain = 0.95279616f;

class PreparedBriskoFullBoost {
public:
    static std::expected<PreparedBriskoFullBoost, BoostLaneError> prepare(orvel_core::AudioSpec format) noexcept;

    float process_sample(float x) noexcept;
    // Refuses a block above the maximum, touching nothing.
    std::expected<void, BoostBlockTooLong> try_process_block(std::span<float> samples) noexcept;
    // MonoStage: a block above the maximum is zeroed.
    void process_block(std::span<float> samples) noexcept;
    // Clears the section states and both counters.
    void reset() noexcept;
    // Clears the section states only.
    void clear_states() noexcept;

    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    const std::array<BoostCoefficients, 3>& coefficients() const noexcept { return coefficients_; }
    std::uint64_t nonfinite_inputs() const noexcept { return nonfinite_inputs_; }
    std::uint64_t faults() const noexcept { return faults_; }

private:
    explicit PreparedBriskoFullBoost(orvel_core::AudioSpec format) noexcept;

    orvel_core::AudioSpec format_;
    std::uint64_t nonfinite_inputs_ = 0;
    std::uint64_t faults_ = 0;
    std::array<BoostCoefficients, 3> coefficients_;
    std::array<std::array<float, 2>, 3> states_{};
};

class PreparedSwitchableBriskoFullBoost {
public:
    static std::expected<PreparedSwitchableBriskoFullBoost, BoostLaneError> prepare(
        orvel_core::AudioSpec format) noexcept;

    // Switches on or off; an unchanged flag does nothing.
    void set_target(bool on) noexcept;
    std::expected<void, BoostBlockTooLong> try_process_block(std::span<float> samples) noexcept;
    void process_block(std::span<float> samples) noexcept;
    // Clears the boost and settles the mix at the flag, without a fade.
    void reset() noexcept;

    bool enabled() const noexcept { return enabled_; }
    float mix() const noexcept { return mix_; }
    bool fading() const noexcept { return remaining_ > 0; }
    std::uint64_t fade_frames() const noexcept { return fade_frames_; }
    std::uint64_t fade_frames_remaining() const noexcept { return remaining_; }
    const PreparedBriskoFullBoost& boost() const noexcept { return boost_; }

private:
    explicit PreparedSwitchableBriskoFullBoost(PreparedBriskoFullBoost boost) noexcept;
    void process_unchecked(std::span<float> samples) noexcept;
    float fade_sample(float x) noexcept;

    PreparedBriskoFullBoost boost_;
    std::uint64_t fade_frames_;
    std::uint64_t remaining_ = 0;
    float mix_ = 0.0f;
    float fade_start_ = 0.0f;
    bool enabled_ = false;
};

static_assert(orvel_core::MonoStage<PreparedBriskoFullBoost>);
static_assert(orvel_core::MonoStage<PreparedSwitchableBriskoFullBoost>);

}  // namespace orvel_brisko_full
