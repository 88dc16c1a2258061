#pragma once

// Normalized (0..1, what VST3 hosts send) to plain parameter values and back,
// and the ParameterInfo a host lists for a framework descriptor.

#include "talvo/param_info.hpp"
#include "talvo/vst3/abi.hpp"

namespace talvo::vst3 {

// Discrete parameters: a NaN counts as 0, the value is clamped to 0..1, then
// plain = normalized × (max − min) + min rounded half away from zero.
// Continuous parameters skip the rounding.
double normalized_to_plain(const ParamInfo& info, double normalized) noexcept;

// A NaN gives 0; (plain − min) / (max − min) clamped to 0..1 (0 for an empty range).
double plain_to_normalized(const ParamInfo& info, double plain) noexcept;

// Title and short title, units, step count max − min (0 when continuous),
// default as normalized, root unit, can-automate and is-hidden flags.
void fill_parameter_info(const ParamInfo& info, ParameterInfo& out) noexcept;

}  // namespace talvo::vst3
