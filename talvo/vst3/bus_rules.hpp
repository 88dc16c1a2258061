#pragma once

// Which speaker arrangements the plug-in takes: one main audio bus each way,
// both stereo or both mono. Anything else is refused and changes nothing.

#include <cstdint>
#include <optional>
#include <span>

#include "talvo/vst3/abi.hpp"

namespace talvo::vst3 {

// Channels of a supported arrangement (2 for stereo, 1 for mono), none for any other.
std::optional<std::int32_t> channels_of(SpeakerArrangement arrangement) noexcept;

// The arrangement for a supported channel count (1 or 2), none for any other.
std::optional<SpeakerArrangement> arrangement_for(std::int32_t channels) noexcept;

// The channel count both buses take when the host's proposal is accepted:
// exactly one input and one output bus, equal and stereo or mono.
std::optional<std::int32_t> accepted_channels(std::span<const SpeakerArrangement> inputs,
                                              std::span<const SpeakerArrangement> outputs) noexcept;

}  // namespace talvo::vst3
