#pragma once

#include <expected>
#include <string>

namespace orvel_core {

enum class GateTimingError { NonFinite, OutOfRange };
std::string to_string(GateTimingError error);

// The noise gate's timing: attack 0.05..100 ms, hold 0..1000 ms, release
// 0.5..2000 ms, stored unchanged.
class GateTiming {
public:
    // Any non-finite value: NonFinite (before any range check); any value
    // outside its range: OutOfRange.
    static std::expected<GateTiming, GateTimingError> create(float attack_ms, float hold_ms, float release_ms) noexcept;

    float attack_ms() const noexcept { return attack_ms_; }
    float hold_ms() const noexcept { return hold_ms_; }
    float release_ms() const noexcept { return release_ms_; }

private:
    GateTiming(float attack, float hold, float release) noexcept
        : attack_ms_(attack), hold_ms_(hold), release_ms_(release) {}

    float attack_ms_;
    float hold_ms_;
    float release_ms_;
};

}  // namespace orvel_core
