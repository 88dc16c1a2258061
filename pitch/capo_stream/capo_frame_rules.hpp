#pragma once

// The constants and phase rules of a capo stream's shifted frame, shared by
// the single stream and the drop set so that both compute the same bits.

#include <cstddef>
#include <cstdint>
#include <numbers>

#include "platform/batch_math.hpp"

namespace orvel_capo::frame_rules {

inline constexpr double k_two_pi = 2.0 * std::numbers::pi;
// A bin is a peak candidate only above this share of the frame's largest magnitude.
inline constexpr double k_peak_floor = 1e-5;
// A frame whose smallest magnitude exceeds this share of the largest is flat.
inline constexpr double k_flat_share = 0.999999;
// A region restarts its phase when it holds more than this many times the
// previous frame's magnitude (an onset).
inline constexpr double k_onset_factor = 3.0;
// Previous peaks farther than this many bins do not continue a peak's phase.
inline constexpr std::uint64_t k_match_distance = 2;

inline bool is_power_of_two(std::uint64_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

// The pi turn of odd bins (the frame is not centred).
inline double odd_turn(std::size_t bin) noexcept { return (bin & 1) != 0 ? std::numbers::pi : 0.0; }

inline double wrap(double v) noexcept { return platform::batch_math::wrap_phase_scalar(v); }

}  // namespace orvel_capo::frame_rules
