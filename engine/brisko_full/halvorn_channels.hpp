#pragma once

// One mono amp path: the switchable boost followed by an amp, with the drive
// control. The amp is the three-channel Halvorn bank (kind 1, built by
// prepare_halvorn_three_channel_amp_route), or a plain drive amp that carries
// its own drive gain and drive amount ramps (kind 0).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "engine/brisko_full/boost.hpp"
#include "engine/brisko_full/halvorn_bank.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_brisko_full {

// The kind-0 amp: y = (1 - a) g x + a tanh(g x), with g the drive-gain ramp
// and a the drive-amount ramp times the held level.
class PreparedDriveAmp {
public:
    // Settled at the drive: g = 10^(dB/20), amount max(dB, 0) x 0.8 / 12,
    // held level 0 until the first drive change.
    static PreparedDriveAmp prepare(std::uint32_t rate_hz, float drive_db) noexcept;

    // The drive rules of the route (see set_drive_target there).
    void set_drive_target(float db) noexcept;
    void process_block(std::span<float> samples) noexcept;
    // Every ramp settled at its target.
    void reset() noexcept;

    const orvel_core::LinearGainRamp& drive_gain() const noexcept { return gain_; }
    const orvel_core::LinearGainRamp& drive_amount() const noexcept { return amount_; }
    const orvel_core::LinearGainRamp& held_level() const noexcept { return held_; }
    float held_flag() const noexcept { return held_flag_; }
    std::uint64_t ramp_frames() const noexcept { return (std::uint64_t{rate_hz_} + 49) / 50; }

private:
    PreparedDriveAmp(std::uint32_t rate_hz, float gain, float amount) noexcept;

    orvel_core::LinearGainRamp gain_;
    orvel_core::LinearGainRamp amount_;
    orvel_core::LinearGainRamp held_;
    float last_target_gain_;
    float held_flag_ = 0.0f;
    std::uint32_t rate_hz_;
};

// The drive amount of a drive in dB: max(dB, 0) x 0.8 / 12.
float drive_amount_for(float db) noexcept;

struct AmpRoutePrepareError {
    enum class Kind : std::uint8_t { AudioSpec, Boost, Bank };
    Kind kind;
    orvel_core::AudioSpecError audio_format{orvel_core::AudioSpecError::Kind::UnsupportedSampleRate, 0};  // AudioSpec
    BoostLaneError boost{};                                                                               // Boost
    amp_model::HalvornBankPrepareError bank{amp_model::HalvornBankPrepareError::Kind::LatencyMismatch};   // Bank

    bool operator==(const AmpRoutePrepareError&) const = default;
};
std::string to_string(const AmpRoutePrepareError& error);

enum class AmpKind : std::uint8_t { Drive = 0, HalvornBank = 1 };

class PreparedBriskoFullBoundAmpRoute {
public:
    // A kind-0 route around a PreparedDriveAmp.
    static std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError> prepare_drive_amp_route(
        std::uint32_t rate_hz, std::uint64_t max_block_frames, float drive_db);

    PreparedBriskoFullBoundAmpRoute(PreparedBriskoFullBoundAmpRoute&&) noexcept = default;
    PreparedBriskoFullBoundAmpRoute& operator=(PreparedBriskoFullBoundAmpRoute&&) noexcept = default;

    // Records the drive; only a kind-0 amp ramps its drive gain to
    // 10^(dB/20) and its drive amount to max(dB, 0) x 0.8 / 12 over
    // ceil(rate / 50) frames (each only when its target changes).
    void set_drive_target(float db) noexcept;
    void set_boost_target(bool on) noexcept;

    // The boost, then the amp, in place. A block above the maximum is zeroed
    // and reported as InputTooLong (the bank then stays faulted until reset).
    std::expected<std::size_t, amp_model::RateAdapterProcessError> process(std::span<float> block) noexcept;
    void reset() noexcept;

    AmpKind amp_kind() const noexcept { return kind_; }
    float drive_db() const noexcept { return drive_db_; }
    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    const PreparedSwitchableBriskoFullBoost& boost() const noexcept { return boost_; }
    // The amp of the route's kind; null for the other kind.
    const amp_model::PreparedHalvornBank* bank() const noexcept { return bank_.get(); }
    amp_model::PreparedHalvornBank* bank() noexcept { return bank_.get(); }
    const PreparedDriveAmp* drive_amp() const noexcept { return drive_amp_.get(); }

private:
    friend std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError>
    prepare_halvorn_amp_route_with_identities(const amp_model::PreparedHalvornBank::Snapshots&,
                                              const amp_model::HalvornChannelControls&, std::uint32_t, std::uint64_t,
                                              float, const amp_model::HalvornIdentityTable&);
    PreparedBriskoFullBoundAmpRoute(orvel_core::AudioSpec format, PreparedSwitchableBriskoFullBoost boost,
                                    std::unique_ptr<amp_model::PreparedHalvornBank> bank,
                                    std::unique_ptr<PreparedDriveAmp> drive_amp, float drive_db) noexcept;

    orvel_core::AudioSpec format_;
    PreparedSwitchableBriskoFullBoost boost_;
    std::unique_ptr<amp_model::PreparedHalvornBank> bank_;
    std::unique_ptr<PreparedDriveAmp> drive_amp_;
    AmpKind kind_;
    float drive_db_;
};

// The mono format (rate, maximum block, 1 lane), the switchable boost and the
// bank, boxed: a kind-1 route with the drive recorded.
std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError> prepare_halvorn_three_channel_amp_route(
    const amp_model::PreparedHalvornBank::Snapshots& model_snapshots, const amp_model::HalvornChannelControls& controls,
    std::uint32_t rate_hz, std::uint64_t max_block_frames, float drive_db);

// The same against another identity table (tests use their own models).
std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError> prepare_halvorn_amp_route_with_identities(
    const amp_model::PreparedHalvornBank::Snapshots& model_snapshots, const amp_model::HalvornChannelControls& controls,
    std::uint32_t rate_hz, std::uint64_t max_block_frames, float drive_db,
    const amp_model::HalvornIdentityTable& identities);

}  // namespace orvel_brisko_full
