#pragma once

// A guard around a native-rate model: it keeps oversized and non-finite
// blocks away from the model, and silences the model for good (until reset)
// once it produced a non-finite sample. A template over the model type
// (static dispatch); the engine's model is orvel_nam's factory model, tests
// use small stand-ins.

#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/mono_stage.hpp"

namespace orvel_resample {

// A model the lane can run: in-place processing at its native rate, reset
// and a state copy from another instance.
template <typename M>
concept NativeRateModel = requires(M model, const M& other, std::span<float> samples) {
    { model.process_native_rate_in_place(samples) }
    noexcept;
    { model.reset() }
    noexcept;
    { model.copy_processing_state_from(other) } -> std::same_as<orvel_core::StateCopy>;
    { other.native_rate_hz() } -> std::same_as<double>;
};

// The worst event a lane met so far, in rising order.
enum class MonoLaneFault : std::uint8_t {
    None = 0,
    BlockTooLong = 1,
    NonFiniteInput = 2,
    NonFiniteOutput = 3,
};

enum class MonoLaneError : std::uint8_t { NotMono, RateMismatch };
std::string to_string(MonoLaneError error);

template <NativeRateModel Model>
class PreparedMonoLane {
public:
    // NotMono when the format has more than one lane, RateMismatch when its
    // rate differs from the model's native rate; the model is dropped then.
    static std::expected<PreparedMonoLane, MonoLaneError> create(orvel_core::AudioSpec format, Model model) {
        if (format.lanes() != 1) return std::unexpected(MonoLaneError::NotMono);
        if (static_cast<double>(format.sample_rate_hz()) != model.native_rate_hz()) {
            return std::unexpected(MonoLaneError::RateMismatch);
        }
        return PreparedMonoLane(format, std::move(model));
    }

    PreparedMonoLane(PreparedMonoLane&&) noexcept = default;
    PreparedMonoLane& operator=(PreparedMonoLane&&) noexcept = default;

    void process_block(std::span<float> samples) noexcept {
        if (samples.empty()) return;
        if (samples.size() > format_.max_block_frames()) {
            silence(samples);
            raise_fault(MonoLaneFault::BlockTooLong);
            return;
        }
        if (output_fault_latched_) {
            silence(samples);
            return;
        }
        if (!all_finite(samples)) {
            silence(samples);
            raise_fault(MonoLaneFault::NonFiniteInput);
            return;
        }
        model_.process_native_rate_in_place(samples);
        if (!all_finite(samples)) {
            silence(samples);
            worst_fault_ = MonoLaneFault::NonFiniteOutput;
            output_fault_latched_ = true;
        }
    }

    // Resets the model and clears the fault record.
    void reset() noexcept {
        model_.reset();
        clear_faults();
    }

    void clear_faults() noexcept {
        worst_fault_ = MonoLaneFault::None;
        output_fault_latched_ = false;
    }

    // Refused when rate, lanes or maximum block differ, or when the model
    // refuses its own copy.
    orvel_core::StateCopy copy_processing_state_from(const PreparedMonoLane& other) noexcept {
        if (format_ != other.format_) return orvel_core::StateCopy::Refused;
        if (model_.copy_processing_state_from(other.model_) == orvel_core::StateCopy::Refused) {
            return orvel_core::StateCopy::Refused;
        }
        worst_fault_ = other.worst_fault_;
        output_fault_latched_ = other.output_fault_latched_;
        return orvel_core::StateCopy::Copied;
    }

    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    MonoLaneFault worst_fault() const noexcept { return worst_fault_; }
    bool output_fault_latched() const noexcept { return output_fault_latched_; }
    const Model& model() const noexcept { return model_; }
    Model& model() noexcept { return model_; }

private:
    PreparedMonoLane(orvel_core::AudioSpec format, Model model) noexcept : model_(std::move(model)), format_(format) {}

    static void silence(std::span<float> samples) noexcept {
        for (float& x : samples) x = 0.0f;
    }
    static bool all_finite(std::span<const float> samples) noexcept {
        for (float x : samples) {
            if (!std::isfinite(x)) return false;
        }
        return true;
    }
    void raise_fault(MonoLaneFault fault) noexcept {
        if (static_cast<std::uint8_t>(fault) > static_cast<std::uint8_t>(worst_fault_)) worst_fault_ = fault;
    }

    Model model_;
    orvel_core::AudioSpec format_;
    bool output_fault_latched_ = false;
    MonoLaneFault worst_fault_ = MonoLaneFault::None;
};

}  // namespace orvel_resample
