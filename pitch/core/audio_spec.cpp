/*
 * Validates the numbers of an audio geometry, turns specs and refusals into text, and ends the
 * program when a prepared object meets an impossible rate. Creation checks rate, block size and
 * lanes in that order and returns the first refusal with the offending value. Code that receives a
 * spec can therefore rely on its ranges without checking again.
 */
#include "pitch/core/audio_spec.hpp"

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_core {

using platform::text_fields;
using platform::to_text;

std::expected<AudioSpec, AudioSpecError> AudioSpec::create(std::uint32_t sample_rate_hz, std::uint64_t max_block_frames,
                                                           std::uint16_t lanes) noexcept {
    // The first failure wins: (32000, 0, 3) reports the rate 32000 and says nothing of the other
    // two.
    if (!is_supported_sample_rate(sample_rate_hz)) {
        return std::unexpected(AudioSpecError{AudioSpecError::Kind::UnsupportedSampleRate, sample_rate_hz});
    }
    if (max_block_frames == 0 || max_block_frames > k_max_block_frames) {
        return std::unexpected(AudioSpecError{AudioSpecError::Kind::UnsupportedMaximumBlockFrames, max_block_frames});
    }
    if (lanes == 0 || lanes > 2) {
        return std::unexpected(AudioSpecError{AudioSpecError::Kind::UnsupportedLanes, lanes});
    }
    return AudioSpec(sample_rate_hz, max_block_frames, lanes);
}

std::string to_string(const AudioSpecError& error) {
    switch (error.kind) {
        case AudioSpecError::Kind::UnsupportedSampleRate:
            return text_fields("UnsupportedSampleRate", {{"sample_rate_hz", to_text(error.value)}});
        case AudioSpecError::Kind::UnsupportedMaximumBlockFrames:
            return text_fields("UnsupportedMaximumBlockFrames", {{"max_block_frames", to_text(error.value)}});
        case AudioSpecError::Kind::UnsupportedLanes:
            return text_fields("UnsupportedLanes", {{"lanes", to_text(error.value)}});
    }
    // Reached only if kind holds a value outside the enum. Having no default case lets compilers
    // warn when a new kind is not handled above.
    return "AudioSpecError";
}

std::string to_string(const AudioSpec& spec) {
    return text_fields("AudioSpec", {{"sample_rate_hz", to_text(spec.sample_rate_hz())},
                                     {"max_block_frames", to_text(spec.max_block_frames())},
                                     {"lanes", to_text(spec.lanes())}});
}

void unsupported_rate_in_prepared_object(std::uint32_t rate) noexcept {
    platform::fatal("internal error: entered unreachable code: AudioSpec admits only the supported rate matrix",
                    to_text(rate));
}

}  // namespace orvel_core
