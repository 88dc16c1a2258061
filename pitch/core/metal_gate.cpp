/*
 * Silences a signal while its level stays low: a peak envelope decides between open and closed,
 * and the gain glides towards 1 or 0 accordingly. Envelope, gain and hold count carry over between
 * blocks, so splitting the audio differently gives the same output. An amount of 0, as set by
 * prepare, passes finite samples unchanged.
 */
#include "pitch/core/metal_gate.hpp"

#include <cmath>

namespace orvel_core {

namespace {

constexpr float k_close_ratio = 0.5011872f;  // -6 dB
constexpr float k_tiny = 1e-20f;

// The share of the distance to the target left after one sample, 1/e of it after `ms`: 1 ms at
// 48000 Hz gives exp(-1/48), about 0.979.
float coefficient(double ms, double rate) noexcept { return static_cast<float>(std::exp(-1000.0 / (ms * rate))); }

}  // namespace

PreparedMetalGate PreparedMetalGate::prepare(const AudioSpec& spec, const GateTiming& timing) noexcept {
    const double rate = static_cast<double>(spec.sample_rate_hz());
    PreparedMetalGate gate;
    gate.hold_frames_ = static_cast<std::uint64_t>(std::round(static_cast<double>(timing.hold_ms()) * rate / 1000.0));
    gate.open_coefficient_ = coefficient(timing.attack_ms(), rate);
    gate.close_coefficient_ = coefficient(timing.release_ms(), rate);
    gate.envelope_decay_ = gate.close_coefficient_;
    (void)gate.try_set_amount(0.0f);
    return gate;
}

std::expected<void, ControlValueError> PreparedMetalGate::try_set_amount(float amount) noexcept {
    const auto valid = validate_normalized(amount);
    if (!valid) return std::unexpected(valid.error());
    amount_ = *valid;
    // The threshold runs from -80 dB at 0 to -20 dB at 1, rising slowly at first: 0.5 gives about
    // -67 dB.
    open_threshold_ = std::pow(10.0f, (std::pow(amount_, 2.25f) * 60.0f - 80.0f) / 20.0f);
    close_threshold_ = open_threshold_ * k_close_ratio;
    // At 0 process_block skips gate_sample, so the gain would go stale; opening here lets a later
    // amount start from unity.
    if (amount_ == 0.0f) {
        gain_ = 1.0f;
        open_ = true;
        hold_remaining_ = 0;
    }
    return {};
}

void PreparedMetalGate::reset() noexcept {
    envelope_ = 0.0f;
    open_ = true;
    gain_ = 1.0f;
    hold_remaining_ = 0;
}

float PreparedMetalGate::gate_sample(float x) noexcept {
    const float magnitude = std::fabs(x);
    if (magnitude >= envelope_) {
        envelope_ = magnitude;
    } else {
        envelope_ *= envelope_decay_;
        if (envelope_ < k_tiny) envelope_ = 0.0f;
    }

    float target = 0.0f;
    if (!open_) {
        if (envelope_ >= open_threshold_) {
            open_ = true;
            hold_remaining_ = hold_frames_;
            target = 1.0f;
        }
    } else if (envelope_ >= close_threshold_) {
        // Each frame at or above the lower threshold rearms the hold, so the countdown runs only
        // through quieter frames.
        hold_remaining_ = hold_frames_;
        target = 1.0f;
    } else if (hold_remaining_ > 0) {
        hold_remaining_ -= 1;
        target = 1.0f;
    } else {
        open_ = false;
    }

    const float c = open_ ? open_coefficient_ : close_coefficient_;
    gain_ = target + (gain_ - target) * c;
    if (!std::isfinite(gain_) || gain_ < k_tiny) {
        gain_ = 0.0f;
    } else if (1.0f - gain_ < k_tiny) {
        gain_ = 1.0f;
    }
    const float y = x * gain_;
    return std::isfinite(y) ? y : 0.0f;
}

void PreparedMetalGate::process_block(std::span<float> samples) noexcept {
    if (amount_ == 0.0f) {
        for (float& x : samples) {
            if (!std::isfinite(x)) x = 0.0f;
        }
        return;
    }
    for (float& x : samples) x = gate_sample(std::isfinite(x) ? x : 0.0f);
}

}  // namespace orvel_core
