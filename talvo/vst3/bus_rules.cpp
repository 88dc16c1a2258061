/*
 * Maps speaker arrangements to channel counts and back, and reduces a host's bus proposal to one
 * channel count or a refusal.
 */
#include "talvo/vst3/bus_rules.hpp"

namespace talvo::vst3 {

std::optional<std::int32_t> channels_of(SpeakerArrangement arrangement) noexcept {
    if (arrangement == kSpeakerStereo) return 2;
    if (arrangement == kSpeakerMono) return 1;
    return std::nullopt;
}

std::optional<SpeakerArrangement> arrangement_for(std::int32_t channels) noexcept {
    if (channels == 2) return kSpeakerStereo;
    if (channels == 1) return kSpeakerMono;
    return std::nullopt;
}

std::optional<std::int32_t> accepted_channels(std::span<const SpeakerArrangement> inputs,
                                              std::span<const SpeakerArrangement> outputs) noexcept {
    if (inputs.size() != 1 || outputs.size() != 1) return std::nullopt;
    // Stereo in with mono out fails here; two equal but unsupported arrangements get past this
    // test and are refused by channels_of.
    if (inputs[0] != outputs[0]) return std::nullopt;
    return channels_of(inputs[0]);
}

}  // namespace talvo::vst3
