#pragma once

#include <concepts>
#include <span>

namespace orvel_core {

// A mono stage processes one channel of f32 samples in place (any length,
// including 0) and resets to its prepared start. Driven by static dispatch.
template <typename S>
concept MonoStage = requires(S stage, std::span<float> samples) {
    { stage.process_block(samples) }
    noexcept;
    { stage.reset() }
    noexcept;
};

// Result of a state copy: success, or refusal with the receiver untouched.
enum class StateCopy { Copied, Refused };

// A stage that takes over the complete running state of another instance of
// the same type, or refuses without changing anything.
template <typename S>
concept MonoStageStateCopy = requires(S stage, const S& source) {
    { stage.copy_processing_state_from(source) } -> std::same_as<StateCopy>;
};

}  // namespace orvel_core
