#pragma once

#include <cstdint>

namespace orvel_core {

// A gain that moves to a target in a straight line over a number of frames:
// each frame adds the f32 step (target - current) / frames, and the last
// frame lands exactly on the target. The ramps of the gains, mutes, levels,
// drives and effect amounts of the pitch engine, the amp chain and the
// amp-and-cab engine use it. The effects rack's units glide with their own
// `LinearRamp` (effects/suite/dsp_v2.hpp): the same straight line frame by
// frame, but under other rules that their outputs depend on (a retarget to
// the target already held lets a running glide go on, where start() begins
// a new one from the current value; 0 frames jumps at once, where start()
// takes one frame), so neither stands in for the other without changing
// output bits.
class LinearGainRamp {
public:
    // Idle at `gain`.
    explicit constexpr LinearGainRamp(float gain = 1.0f) noexcept : current_(gain), target_(gain) {}

    // A fresh ramp from the current gain to `target` over `frames` frames
    // (at least 1), also in the middle of a running one.
    void start(float target, std::uint64_t frames) noexcept {
        if (frames == 0) frames = 1;
        target_ = target;
        step_ = (target - current_) / static_cast<float>(frames);
        remaining_ = frames;
    }

    // The gain of the next frame: one step along, the target on the last.
    float next() noexcept {
        if (remaining_ == 0) return current_;
        if (remaining_ == 1) {
            current_ = target_;
        } else {
            current_ += step_;
        }
        remaining_ -= 1;
        return current_;
    }

    // next(), telling whether this frame is the one that lands on the target.
    bool advance() noexcept {
        const bool lands = remaining_ == 1;
        next();
        return lands;
    }

    // Ends a running ramp on its target.
    void settle() noexcept {
        current_ = target_;
        remaining_ = 0;
    }

    float current() const noexcept { return current_; }
    float target() const noexcept { return target_; }
    float step() const noexcept { return step_; }
    std::uint64_t remaining() const noexcept { return remaining_; }
    bool running() const noexcept { return remaining_ != 0; }

private:
    std::uint64_t remaining_ = 0;
    float current_;
    float target_;
    float step_ = 0.0f;
};

}  // namespace orvel_core
