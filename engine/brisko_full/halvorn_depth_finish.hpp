#pragma once

// The depth finish: a stereo stage that narrows the low end. Each channel's
// one-pole low-passed signal (160 Hz) is pulled toward the mid of the two,
// scaled by the depth amount, which glides over 20 ms when it changes. No
// latency, no error path; processing never allocates.

#include <cstdint>
#include <span>

namespace orvel_brisko_full {

inline constexpr double k_depth_finish_corner_hz = 160.0;
inline constexpr float k_depth_finish_pull = 0.72f;

class PreparedHalvornDepthFinish {
public:
    // c = 1 - exp(-2 pi 160 / rate); amount 0, states 0.
    static PreparedHalvornDepthFinish prepare(std::uint32_t rate_hz) noexcept;

    // Glides to `amount` over max(1, rate / 50) frames (integer division).
    void set_amount(std::uint32_t rate_hz, float amount) noexcept;
    // Processes the frames both channels have.
    void process_planar_in_place(std::span<float> left, std::span<float> right) noexcept;
    // States 0, the amount settled at its target.
    void reset() noexcept;

    float coefficient() const noexcept { return c_; }
    float amount() const noexcept { return current_; }
    float target_amount() const noexcept { return target_; }
    std::uint32_t frames_remaining() const noexcept { return remaining_; }

private:
    explicit PreparedHalvornDepthFinish(float c) noexcept : c_(c) {}

    float c_;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    std::uint32_t remaining_ = 0;
    float low_left_ = 0.0f;
    float low_right_ = 0.0f;
};

}  // namespace orvel_brisko_full
