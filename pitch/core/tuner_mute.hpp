#pragma once

#include <cstdint>
#include <span>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_core {

// Silences a chain while the tuner is in use: ramps to 0 (muted) or 1 over
// 5 ms (ceil(rate / 200) frames: 221, 240, 441, 480). Non-finite samples
// become 0, and a gain of 0 gives +0.0 whatever the input.
class PreparedTunerMute {
public:
    // Unmuted, gain 1.
    static PreparedTunerMute prepare(const AudioSpec& spec) noexcept;

    // Nothing when the flag is unchanged; otherwise stores it and ramps.
    void set_muted(bool muted) noexcept;
    bool muted() const noexcept { return muted_; }

    void process_block(std::span<float> samples) noexcept;
    // Settles on the target.
    void reset() noexcept { ramp_.settle(); }

    const LinearGainRamp& ramp() const noexcept { return ramp_; }
    std::uint64_t ramp_frames() const noexcept { return (static_cast<std::uint64_t>(sample_rate_hz_) + 199) / 200; }

private:
    explicit PreparedTunerMute(std::uint32_t rate) noexcept : sample_rate_hz_(rate) {}

    LinearGainRamp ramp_{1.0f};
    std::uint32_t sample_rate_hz_;
    bool muted_ = false;
};

}  // namespace orvel_core
