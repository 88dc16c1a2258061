#pragma once

#include <expected>
#include <span>

#include "pitch/core/control_value.hpp"

namespace orvel_core {

// A hard clamp to [-ceiling, +ceiling]; NaN and infinities become 0.
class SafetyLimiter {
public:
    // NaN or infinite: NonFinite; not above 0: OutOfRange.
    static std::expected<SafetyLimiter, ControlValueError> create(float ceiling) noexcept;

    void process_block(std::span<float> samples) const noexcept;
    void reset() noexcept {}

    float ceiling() const noexcept { return ceiling_; }

private:
    explicit SafetyLimiter(float ceiling) noexcept : ceiling_(ceiling) {}
    float ceiling_;
};

}  // namespace orvel_core
