#pragma once

// The mono amp of the engine: three fixed channels, each a 48 kHz factory
// model behind a model-rate adapter, with a ramped input gain before the
// model and a ramped output level after it. One channel sounds at a time.
// A channel change first brings the new channel's resampling timeline into
// phase with the sounding one (skipping up to alignment_period - 1 frames),
// runs the new model on the same input long enough to fill its history, and
// then crossfades with t^2 (3 - 2t).
//
// Prepared on a control thread; process, set_controls, reset and the state
// copy run on the audio thread and never allocate. A lane fault silences the
// bank until reset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/brisko_full/factory_amp_models.hpp"
#include "engine/resample/prepared_mono_model_rate_adapter.hpp"
#include "nam/orvel_nam/factory_model.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"
#include "pitch/core/mono_stage.hpp"

namespace orvel_brisko_full::amp_model {

using FactoryModelAdapter = orvel_resample::PreparedMonoModelRateAdapter<orvel_nam::PreparedRuntimeFactoryModel>;
using orvel_resample::RateAdapterPrepareError;
using orvel_resample::RateAdapterProcessError;

enum class ControlUpdate : std::uint8_t { Accepted, Refused };

// The caller's record, copied whole into the bank by set_controls.
struct HalvornChannelControls {
    std::array<float, k_halvorn_channel_count> gain_db{0.0f, 0.0f, 0.0f};   // input gain per channel
    std::array<float, k_halvorn_channel_count> level_db{0.0f, 0.0f, 0.0f};  // output level per channel
    std::size_t channel = 0;                                                // the requested channel

    // Accepted when finite, at most +1 dB and at least -24 (channel 0), -36
    // (channel 1) or -42 dB (channel 2). A refused value changes nothing.
    ControlUpdate set_gain_db(std::size_t channel_index, float db) noexcept;
    // Accepted when finite and within -24 ..= +12 dB.
    ControlUpdate set_level_db(std::size_t channel_index, float db) noexcept;
};

// 10^(dB / 20), computed in f64 and rounded to f32 (6 dB gives 1.9952623).
float decibels_to_gain(float db) noexcept;

struct HalvornBankPrepareError {
    enum class Kind : std::uint8_t { RateAdapter, FactoryModel, CapabilitiesMismatch, LatencyMismatch };
    Kind kind;
    RateAdapterPrepareError rate_adapter{RateAdapterPrepareError::Kind::NotMono};  // RateAdapter
    std::uint8_t channel = 0;                                                      // FactoryModel
    std::uint8_t code = 0;                                                         // FactoryModel

    bool operator==(const HalvornBankPrepareError&) const = default;
};
std::string to_string(const HalvornBankPrepareError& error);

// Four bytes: warming, crossfading, active channel + 1, requested channel + 1.
struct HalvornBankObservation {
    std::uint8_t warming = 0;
    std::uint8_t crossfading = 0;
    std::uint8_t active_channel = 0;
    std::uint8_t requested_channel = 0;

    bool operator==(const HalvornBankObservation&) const = default;
};

// Derived counts of a host rate.
struct HalvornBankTiming {
    std::uint64_t warmup_frames = 0;     // ceil(8395 x rate / 48000) + 2 x lane latency
    std::uint64_t crossfade_frames = 0;  // max(1, floor(rate / 50))
    std::uint64_t alignment_period = 0;  // rate / gcd(rate, 48000)
    std::uint64_t ramp_frames = 0;       // max(1, floor(rate / 200))
};
HalvornBankTiming halvorn_bank_timing(std::uint32_t rate_hz, std::uint64_t lane_latency) noexcept;

// The three embedded factory models, in channel order.
std::array<std::span<const std::uint8_t>, k_halvorn_channel_count> factory_halvorn_snapshots() noexcept;

class PreparedHalvornBank {
public:
    using Snapshots = std::array<std::span<const std::uint8_t>, k_halvorn_channel_count>;

    // Each snapshot must match the built-in identity of its channel.
    static std::expected<PreparedHalvornBank, HalvornBankPrepareError> prepare(const Snapshots& model_snapshots,
                                                                               orvel_core::AudioSpec format,
                                                                               const HalvornChannelControls& controls);
    // The same against another identity table (tests use their own models).
    // A digest that is not 64 hexadecimal digits is a fatal internal error.
    static std::expected<PreparedHalvornBank, HalvornBankPrepareError> prepare_with_identities(
        const Snapshots& model_snapshots, orvel_core::AudioSpec format, const HalvornChannelControls& controls,
        const HalvornIdentityTable& identities);

    PreparedHalvornBank(PreparedHalvornBank&&) noexcept = default;
    PreparedHalvornBank& operator=(PreparedHalvornBank&&) noexcept = default;

    std::expected<std::size_t, RateAdapterProcessError> process(std::span<float> block) noexcept;
    void process_block(std::span<float> block) noexcept { (void)process(block); }
    // Values are validated by HalvornChannelControls before they get here.
    void set_controls(const HalvornChannelControls& controls) noexcept;
    HalvornBankObservation observation() const noexcept;
    void reset() noexcept;
    orvel_core::StateCopy copy_processing_state_from(const PreparedHalvornBank& other) noexcept;
    std::uint64_t rate_conversion_latency_frames() const noexcept;

    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    const HalvornBankTiming& timing() const noexcept { return timing_; }
    std::size_t active_channel() const noexcept { return active_channel_; }
    std::uint64_t bank_phase() const noexcept { return bank_phase_; }
    std::uint64_t lane_phase(std::size_t channel) const noexcept { return lanes_[channel].phase; }
    const FactoryModelAdapter& adapter(std::size_t channel) const noexcept { return lanes_[channel].adapter; }
    const orvel_core::LinearGainRamp& input_gain(std::size_t channel) const noexcept {
        return lanes_[channel].input_gain;
    }
    const orvel_core::LinearGainRamp& output_level(std::size_t channel) const noexcept {
        return lanes_[channel].output_level;
    }
    bool switching() const noexcept { return switch_.has_value(); }
    // The frames the running switch skipped so far (alignment).
    std::uint64_t switch_alignment_frames() const noexcept { return switch_ ? switch_->alignment_total : 0; }

private:
    struct ChannelLane {
        FactoryModelAdapter adapter;
        orvel_core::LinearGainRamp input_gain;
        orvel_core::LinearGainRamp output_level;
        std::uint64_t phase = 0;  // frames processed, modulo the alignment period
        bool pristine = true;
    };
    struct Switch {
        std::size_t target = 0;
        std::uint64_t alignment_left = 0;
        std::uint64_t alignment_total = 0;
        std::uint64_t warmup_left = 0;
        std::uint64_t crossfade_position = 0;
    };

    PreparedHalvornBank(orvel_core::AudioSpec format, std::array<ChannelLane, k_halvorn_channel_count> lanes,
                        const HalvornChannelControls& controls, const HalvornBankTiming& timing,
                        orvel_resample::ZeroedScratch dry_copy, orvel_resample::ZeroedScratch target_scratch) noexcept;

    std::optional<std::size_t> first_faulted_lane() const noexcept;
    void start_or_abandon_switch() noexcept;
    std::expected<std::size_t, RateAdapterProcessError> run_lane(ChannelLane& lane, std::span<float> samples) noexcept;
    void crossfade_into(std::span<float> out, std::span<const float> target) noexcept;

    orvel_core::AudioSpec format_;
    std::array<ChannelLane, k_halvorn_channel_count> lanes_;
    HalvornChannelControls controls_;
    HalvornBankTiming timing_;
    orvel_resample::ZeroedScratch dry_copy_;
    orvel_resample::ZeroedScratch target_scratch_;
    std::optional<Switch> switch_;
    std::size_t active_channel_ = 0;
    std::uint64_t bank_phase_ = 0;
};

static_assert(orvel_core::MonoStage<FactoryModelAdapter>);
static_assert(orvel_core::MonoStageStateCopy<FactoryModelAdapter>);
static_assert(orvel_core::MonoStage<PreparedHalvornBank>);
static_assert(orvel_core::MonoStageStateCopy<PreparedHalvornBank>);

}  // namespace orvel_brisko_full::amp_model
