#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/control_value.hpp"
#include "pitch/core/gate_timing.hpp"

namespace orvel_core {

// A noise gate with hysteresis and hold: a peak envelope opens a closed gate
// at the open threshold; below the close threshold (6 dB lower) an open gate
// holds for the hold time, then closes; the gain follows one-pole smoothing
// (attack coefficient while open, release while closed). Amount 0 bypasses
// it (only non-finite samples become 0) and parks it open at unity gain.
class PreparedMetalGate {
public:
    // Hold frames round(hold_ms * rate / 1000); open coefficient
    // exp(-1000 / (attack_ms * rate)); close coefficient and envelope decay
    // exp(-1000 / (release_ms * rate)). Starts as try_set_amount(0) leaves it.
    static PreparedMetalGate prepare(const AudioSpec& spec, const GateTiming& timing) noexcept;

    // Amount in [0, 1] (validate_normalized); the open threshold is
    // 10^((amount^2.25 * 60 - 80) / 20). A refused amount changes nothing.
    std::expected<void, ControlValueError> try_set_amount(float amount) noexcept;

    void process_block(std::span<float> samples) noexcept;

    // Keeps amount and thresholds; envelope 0, open, gain 1, hold 0.
    void reset() noexcept;

    float amount() const noexcept { return amount_; }
    float open_threshold() const noexcept { return open_threshold_; }
    float close_threshold() const noexcept { return close_threshold_; }
    float gain() const noexcept { return gain_; }
    bool is_open() const noexcept { return open_; }
    std::uint64_t hold_frames() const noexcept { return hold_frames_; }
    std::uint64_t hold_remaining() const noexcept { return hold_remaining_; }
    float envelope() const noexcept { return envelope_; }
    float envelope_decay() const noexcept { return envelope_decay_; }
    float open_coefficient() const noexcept { return open_coefficient_; }
    float close_coefficient() const noexcept { return close_coefficient_; }

private:
    PreparedMetalGate() = default;
    float gate_sample(float x) noexcept;

    std::uint64_t hold_frames_ = 0;
    std::uint64_t hold_remaining_ = 0;
    float amount_ = 0.0f;
    float open_threshold_ = 0.0f;
    float close_threshold_ = 0.0f;
    float envelope_decay_ = 0.0f;
    float open_coefficient_ = 0.0f;
    float close_coefficient_ = 0.0f;
    float envelope_ = 0.0f;
    float gain_ = 1.0f;
    bool open_ = true;
};

}  // namespace orvel_core
