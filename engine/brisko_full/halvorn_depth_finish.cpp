/*
 * Splits off the lows of both channels with one-pole filters and adds back a scaled difference
 * from their mean, while a countdown glides the amount set by set_amount.
 */
#include "engine/brisko_full/halvorn_depth_finish.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvel_brisko_full {

PreparedHalvornDepthFinish PreparedHalvornDepthFinish::prepare(std::uint32_t rate_hz) noexcept {
    const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * k_depth_finish_corner_hz / rate_hz);
    return PreparedHalvornDepthFinish(static_cast<float>(c));
}

void PreparedHalvornDepthFinish::set_amount(std::uint32_t rate_hz, float amount) noexcept {
    const std::uint32_t n = std::max<std::uint32_t>(1, rate_hz / 50);
    target_ = amount;
    // The step starts from the current amount, so a call in mid-glide bends the glide without a
    // jump.
    step_ = (amount - current_) / static_cast<float>(n);
    remaining_ = n;
}

void PreparedHalvornDepthFinish::process_planar_in_place(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < frames; ++i) {
        if (remaining_ > 0) {
            --remaining_;
            // The last frame assigns the target itself, which drops the rounding error of the
            // repeated additions.
            current_ = remaining_ == 0 ? target_ : current_ + step_;
        }
        low_left_ += c_ * (left[i] - low_left_);
        low_right_ += c_ * (right[i] - low_right_);
        const float mid = 0.5f * (low_left_ + low_right_);
        // With amount 1 and lows of 1 and 0, left changes by -0.36 and right by +0.36, so their
        // sum is kept.
        left[i] += current_ * k_depth_finish_pull * (mid - low_left_);
        right[i] += current_ * k_depth_finish_pull * (mid - low_right_);
    }
}

void PreparedHalvornDepthFinish::reset() noexcept {
    current_ = target_;
    step_ = 0.0f;
    remaining_ = 0;
    low_left_ = 0.0f;
    low_right_ = 0.0f;
}

}  // namespace orvel_brisko_full
