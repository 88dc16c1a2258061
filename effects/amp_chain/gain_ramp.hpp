#pragma once

// The linear gain glide of the amp-chain stages: a fixed step per frame for a
// fixed number of frames, landing exactly on the target on the last one.

#include <cstdint>

namespace orvel_full_dsp {

struct AmpGainRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::uint32_t frames_remaining = 0;

    static constexpr AmpGainRamp at(float gain) noexcept { return AmpGainRamp{gain, gain, 0.0f, 0}; }

    // Glides from the present gain: step = (gain - current) / frames (f32),
    // over `frames` frames (at least 1). A running glide starts over.
    constexpr void glide_to(float gain, std::uint32_t frames) noexcept {
        const std::uint32_t n = frames == 0 ? 1u : frames;
        target = gain;
        step = (gain - current) / static_cast<float>(n);
        frames_remaining = n;
    }

    // One frame: the target itself on the last frame of a glide, else one
    // more step. Returns true on the frame the glide lands.
    constexpr bool advance() noexcept {
        if (frames_remaining == 0) return false;
        if (frames_remaining == 1) {
            current = target;
            step = 0.0f;
            frames_remaining = 0;
            return true;
        }
        current += step;
        --frames_remaining;
        return false;
    }

    // At the target without a glide.
    constexpr void settle() noexcept { *this = at(target); }
    constexpr bool running() const noexcept { return frames_remaining != 0; }
};

}  // namespace orvel_full_dsp
