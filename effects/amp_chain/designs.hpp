#pragma once

// Audio-cookbook section designs of the amp chain, computed in double from
// w = 2 pi f / rate, divided by a0 and stored as f32. A gain of exactly 0 dB
// gives the identity target with its bypass flag set. Every target carries
// the 0 dB design of its filter (A = 1: numerator equal to denominator).

#include <cstdint>

#include "effects/amp_chain/section.hpp"

namespace orvel_full_dsp {

// Peaking section: A = 10^(G/40), alpha = sin w / (2 Q); `two_q` is 2 Q.
SectionTarget design_peak(std::uint32_t sample_rate_hz, double frequency_hz, double two_q, double gain_db) noexcept;

// Shelves of slope 0.75: alpha = (sin w / 2) sqrt((A + 1/A)(1/S - 1) + 2),
// with the shelf forms' 2 sqrt(A) alpha.
SectionTarget design_low_shelf(std::uint32_t sample_rate_hz, double frequency_hz, double gain_db) noexcept;
SectionTarget design_high_shelf(std::uint32_t sample_rate_hz, double frequency_hz, double gain_db) noexcept;

// Second-order Butterworth high and low pass (Q = 1/sqrt 2, alpha = sin w / sqrt 2).
SectionCoefficients design_high_pass(std::uint32_t sample_rate_hz, double frequency_hz) noexcept;
SectionCoefficients design_low_pass(std::uint32_t sample_rate_hz, double frequency_hz) noexcept;

}  // namespace orvel_full_dsp
