/*
 * Builds a mono amp route and runs audio through it in place: the boost first, then either the
 * Halvorn bank or the drive amp. Preparation does the steps that can fail in a fixed order
 * (format, boost, then bank) and returns the first failure, so a route exists only when all its
 * parts do. Afterwards control calls set targets, and process advances the drive amp's ramps
 * sample by sample. Which amp pointer is set decides the kind, and the later calls branch on that.
 */
#include "engine/brisko_full/halvorn_channels.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "platform/text_form.hpp"

namespace orvel_brisko_full {

using amp_model::HalvornBankPrepareError;
using amp_model::PreparedHalvornBank;
using amp_model::RateAdapterProcessError;

// 12 dB gives 0.8 and 6 dB gives 0.4. Zero, negative and NaN drives fail the comparison and give
// 0, so they add no tanh share.
float drive_amount_for(float db) noexcept { return (db > 0.0f ? db : 0.0f) * 0.8f / 12.0f; }

// With the held level at 0 the product a in process_block is 0, so a fresh amp outputs plain g x
// even when prepared at a positive drive.
PreparedDriveAmp::PreparedDriveAmp(std::uint32_t rate_hz, float gain, float amount) noexcept
    : gain_(orvel_core::LinearGainRamp(gain)),
      amount_(orvel_core::LinearGainRamp(amount)),
      held_(orvel_core::LinearGainRamp(0.0f)),
      last_target_gain_(gain),
      rate_hz_(rate_hz) {}

PreparedDriveAmp PreparedDriveAmp::prepare(std::uint32_t rate_hz, float drive_db) noexcept {
    return PreparedDriveAmp(rate_hz, amp_model::decibels_to_gain(drive_db), drive_amount_for(drive_db));
}

void PreparedDriveAmp::set_drive_target(float db) noexcept {
    // This is the rate over 50, rounded up: 48000 Hz gives 960 frames and 11025 Hz gives 221.
    const std::uint64_t n = ramp_frames();
    const float g = amp_model::decibels_to_gain(db);
    // Comparing bits means a repeated target never restarts the gain ramp, not even a repeated
    // identical NaN, which a float comparison would always call different.
    if (std::bit_cast<std::uint32_t>(g) != std::bit_cast<std::uint32_t>(last_target_gain_)) {
        last_target_gain_ = g;
        gain_.start(g, n);
    }
    const float a = drive_amount_for(db);
    // The flag keeps the first call from returning early. Prepared at 6 dB and then set to 6 dB,
    // the amount stays 0.4, yet the held ramp must still start from 0 to 1 to bring in the tanh
    // share. Later, a move from -6 to -3 dB ramps only the gain, since both amounts are 0.
    if (held_flag_ == 1.0f && a == amount_.target()) return;
    held_flag_ = 1.0f;
    held_.start(1.0f, n);
    amount_.start(a, n);
}

void PreparedDriveAmp::process_block(std::span<float> samples) noexcept {
    for (float& x : samples) {
        // All three ramps advance once per sample, so their glides stay in step whatever the block
        // size.
        const float g = gain_.next();
        const float a = amount_.next() * held_.next();
        const float driven = g * x;
        // With a = 0.4 and driven = 1 this gives 0.6 + 0.4 x 0.762, about 0.905.
        x = (1.0f - a) * driven + a * std::tanh(driven);
    }
}

// The held flag and the last target gain are kept, so the next drive call still compares with the
// drive set before the reset.
void PreparedDriveAmp::reset() noexcept {
    gain_.settle();
    amount_.settle();
    held_.settle();
}

std::string to_string(const AmpRoutePrepareError& error) {
    switch (error.kind) {
        case AmpRoutePrepareError::Kind::AudioSpec:
            return platform::text_single("AudioSpec", orvel_core::to_string(error.audio_format));
        case AmpRoutePrepareError::Kind::Boost: return platform::text_single("Boost", to_string(error.boost));
        case AmpRoutePrepareError::Kind::Bank: return platform::text_single("Bank", to_string(error.bank));
    }
    return "AmpRoutePrepareError";
}

// kind_ tests the member bank_, which is declared before it and already owns the pointer; the
// parameter of similar name is null by then. Callers pass exactly one of the two amps.
PreparedBriskoFullBoundAmpRoute::PreparedBriskoFullBoundAmpRoute(orvel_core::AudioSpec format,
                                                                 PreparedSwitchableBriskoFullBoost boost,
                                                                 std::unique_ptr<PreparedHalvornBank> bank,
                                                                 std::unique_ptr<PreparedDriveAmp> drive_amp,
                                                                 float drive_db) noexcept
    : format_(format),
      boost_(boost),
      bank_(std::move(bank)),
      drive_amp_(std::move(drive_amp)),
      kind_(bank_ ? AmpKind::HalvornBank : AmpKind::Drive),
      drive_db_(drive_db) {}

std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError>
PreparedBriskoFullBoundAmpRoute::prepare_drive_amp_route(std::uint32_t rate_hz, std::uint64_t max_block_frames,
                                                         float drive_db) {
    using Kind = AmpRoutePrepareError::Kind;
    const auto format = orvel_core::AudioSpec::create(rate_hz, max_block_frames, 1);
    if (!format) return std::unexpected(AmpRoutePrepareError{Kind::AudioSpec, format.error()});
    auto boost = PreparedSwitchableBriskoFullBoost::prepare(*format);
    if (!boost) return std::unexpected(AmpRoutePrepareError{Kind::Boost, {}, boost.error()});
    // The amp lives on the heap, so a pointer from drive_amp() stays good when the route itself is
    // moved.
    return PreparedBriskoFullBoundAmpRoute(
        *format, *boost, nullptr, std::make_unique<PreparedDriveAmp>(PreparedDriveAmp::prepare(rate_hz, drive_db)),
        drive_db);
}

std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError> prepare_halvorn_amp_route_with_identities(
    const PreparedHalvornBank::Snapshots& model_snapshots, const amp_model::HalvornChannelControls& controls,
    std::uint32_t rate_hz, std::uint64_t max_block_frames, float drive_db,
    const amp_model::HalvornIdentityTable& identities) {
    using Kind = AmpRoutePrepareError::Kind;
    const auto format = orvel_core::AudioSpec::create(rate_hz, max_block_frames, 1);
    if (!format) return std::unexpected(AmpRoutePrepareError{Kind::AudioSpec, format.error()});
    auto boost = PreparedSwitchableBriskoFullBoost::prepare(*format);
    if (!boost) return std::unexpected(AmpRoutePrepareError{Kind::Boost, {}, boost.error()});
    // The bank gets the same format as the boost, so both work to one rate and one block limit.
    auto bank = PreparedHalvornBank::prepare_with_identities(model_snapshots, *format, controls, identities);
    if (!bank) return std::unexpected(AmpRoutePrepareError{Kind::Bank, {}, {}, bank.error()});
    return PreparedBriskoFullBoundAmpRoute(*format, *boost, std::make_unique<PreparedHalvornBank>(std::move(*bank)),
                                           nullptr, drive_db);
}

std::expected<PreparedBriskoFullBoundAmpRoute, AmpRoutePrepareError> prepare_halvorn_three_channel_amp_route(
    const PreparedHalvornBank::Snapshots& model_snapshots, const amp_model::HalvornChannelControls& controls,
    std::uint32_t rate_hz, std::uint64_t max_block_frames, float drive_db) {
    return prepare_halvorn_amp_route_with_identities(model_snapshots, controls, rate_hz, max_block_frames, drive_db,
                                                     amp_model::k_halvorn_factory_identities);
}

void PreparedBriskoFullBoundAmpRoute::set_drive_target(float db) noexcept {
    drive_db_ = db;
    // The kind test also guards the pointer, which is null on a bank route. A moved-from route
    // keeps its kind but loses its amp, so it must not be used.
    if (kind_ == AmpKind::Drive) drive_amp_->set_drive_target(db);
}

void PreparedBriskoFullBoundAmpRoute::set_boost_target(bool on) noexcept { boost_.set_target(on); }

std::expected<std::size_t, RateAdapterProcessError> PreparedBriskoFullBoundAmpRoute::process(
    std::span<float> block) noexcept {
    if (kind_ == AmpKind::HalvornBank) {
        boost_.process_block(block);
        return bank_->process(block);
    }
    // The check comes before the boost and the amp, so a refused block advances neither. With a
    // maximum of 512, a block of 512 passes and one of 513 is zeroed.
    if (block.size() > format_.max_block_frames()) {
        for (float& x : block) x = 0.0f;
        return std::unexpected(RateAdapterProcessError::input_too_long(block.size(), format_.max_block_frames()));
    }
    boost_.process_block(block);
    drive_amp_->process_block(block);
    return block.size();
}

void PreparedBriskoFullBoundAmpRoute::reset() noexcept {
    boost_.reset();
    if (bank_) bank_->reset();
    if (drive_amp_) drive_amp_->reset();
}

}  // namespace orvel_brisko_full
