/*
 * Builds three model lanes from checked snapshots and then runs them block by block, in place.
 * Preparation verifies each model, wraps it in a rate adapter and derives one set of frame counts
 * that the lanes share. In process, the active lane overwrites the block while a pending switch
 * feeds a saved copy of the input to a second lane and blends that lane in. set_controls only
 * records the requested channel and starts gain ramps; the next non-empty block acts on the
 * request. The bank phase and the lane phases tie these steps together, so they must advance by
 * exactly the frames each has consumed.
 */
#include "engine/brisko_full/halvorn_bank.hpp"

#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/sha256.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full::amp_model {

namespace {

using orvel_core::StateCopy;
using orvel_resample::MonoLaneFault;
using orvel_resample::RateAdapterStatus;

constexpr float k_gain_ceiling_db = 1.0f;
constexpr float k_gain_floor_db[k_halvorn_channel_count] = {-24.0f, -36.0f, -42.0f};
constexpr float k_level_floor_db = -24.0f;
constexpr float k_level_ceiling_db = 12.0f;

// The widths a factory model must offer: 0.5 and 1.0, the full one with a
// receptive field of 6347 frames and selected by default.
constexpr std::uint64_t k_full_width_receptive_field = 6347;
// This exceeds the 6347-frame receptive field by 2048 frames, so the new model's whole window
// holds real input before its output is heard.
constexpr std::uint64_t k_warmup_model_frames = 8395;

// Comparing bits keeps 0.0 and -0.0 distinct and makes a NaN equal to an identical NaN, unlike the
// == operator.
bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Any other alternative in the variant fails at once. Exact float comparison works here because
// 0.5 and 1.0 have exact binary forms.
bool has_factory_capabilities(const orvel_nam::ModelCapabilities& capabilities) noexcept {
    const auto* selectable = std::get_if<orvel_nam::SelectableReceptiveField>(&capabilities.receptive);
    if (selectable == nullptr || selectable->widths.size() != 2) return false;
    const auto& widths = selectable->widths;
    return widths[0].max_value == 0.5f && widths[1].max_value == 1.0f &&
           widths[1].receptive_field == k_full_width_receptive_field && selectable->default_width_index == 1;
}

// The digests come from an identity table and not from user input, so one that cannot be parsed
// stops the program and is not reported as a prepare error.
platform::Sha256Digest reviewed_digest(std::string_view hex) noexcept {
    const auto digest = platform::from_hex(hex);
    if (!digest) platform::fatal("reviewed fixed hexadecimal identity", hex);
    return *digest;
}

}  // namespace

// The index test comes first because the floor is read from a per-channel array. The limits are
// inclusive: -30 dB is refused for channel 0 (floor -24) but accepted for channel 1 (floor -36).
ControlUpdate HalvornChannelControls::set_gain_db(std::size_t channel_index, float db) noexcept {
    if (channel_index >= k_halvorn_channel_count || !std::isfinite(db) || db > k_gain_ceiling_db ||
        db < k_gain_floor_db[channel_index]) {
        return ControlUpdate::Refused;
    }
    gain_db[channel_index] = db;
    return ControlUpdate::Accepted;
}

ControlUpdate HalvornChannelControls::set_level_db(std::size_t channel_index, float db) noexcept {
    if (channel_index >= k_halvorn_channel_count || !std::isfinite(db) || db > k_level_ceiling_db ||
        db < k_level_floor_db) {
        return ControlUpdate::Refused;
    }
    level_db[channel_index] = db;
    return ControlUpdate::Accepted;
}

// The divisor is 20 because the result scales amplitude, not power. The default 0 dB gives exactly
// 1, which leaves samples unchanged.
float decibels_to_gain(float db) noexcept { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }

std::string to_string(const HalvornBankPrepareError& error) {
    using Kind = HalvornBankPrepareError::Kind;
    switch (error.kind) {
        case Kind::RateAdapter: return platform::text_single("RateAdapter", to_string(error.rate_adapter));
        case Kind::FactoryModel:
            return platform::text_fields("FactoryModel", {{"channel", platform::to_text(unsigned{error.channel})},
                                                          {"code", platform::to_text(unsigned{error.code})}});
        case Kind::CapabilitiesMismatch: return "CapabilitiesMismatch";
        case Kind::LatencyMismatch: return "LatencyMismatch";
    }
    // Reached only if kind holds a value outside the enumerators.
    return "HalvornBankPrepareError";
}

HalvornBankTiming halvorn_bank_timing(std::uint32_t rate_hz, std::uint64_t lane_latency) noexcept {
    const std::uint64_t rate = rate_hz;
    HalvornBankTiming t;
    // Adding 47999 before dividing rounds up, so the warm-up is never short by a fraction of a
    // frame. At 44100 Hz, 8395 model frames become 7712.9, hence 7713, plus twice the lane
    // latency.
    t.warmup_frames = (k_warmup_model_frames * rate + 47999) / 48000 + 2 * lane_latency;
    // At 44100 Hz this gives 882 frames. The minimum of 1 matters because crossfade_into divides
    // by this count.
    t.crossfade_frames = std::max<std::uint64_t>(1, rate / 50);
    // After this many host frames a whole number of 48 kHz frames has passed, so the resampling
    // pattern repeats. 44100 Hz gives 44100 / 300 = 147, and 48000 Hz gives 1, where no alignment
    // is ever needed.
    t.alignment_period = rate / std::gcd(rate, std::uint64_t{48000});
    t.ramp_frames = std::max<std::uint64_t>(1, rate / 200);
    return t;
}

std::array<std::span<const std::uint8_t>, k_halvorn_channel_count> factory_halvorn_snapshots() noexcept {
    return {factory_halvorn_model_nam(0), factory_halvorn_model_nam(1), factory_halvorn_model_nam(2)};
}

std::expected<PreparedHalvornBank, HalvornBankPrepareError> PreparedHalvornBank::prepare(
    const Snapshots& model_snapshots, orvel_core::AudioSpec format, const HalvornChannelControls& controls) {
    return prepare_with_identities(model_snapshots, format, controls, k_halvorn_factory_identities);
}

std::expected<PreparedHalvornBank, HalvornBankPrepareError> PreparedHalvornBank::prepare_with_identities(
    const Snapshots& model_snapshots, orvel_core::AudioSpec format, const HalvornChannelControls& controls,
    const HalvornIdentityTable& identities) {
    using Kind = HalvornBankPrepareError::Kind;
    std::array<std::optional<ChannelLane>, k_halvorn_channel_count> prepared;
    std::uint64_t first_latency = 0;
    for (std::size_t c = 0; c < k_halvorn_channel_count; ++c) {
        const HalvornFileIdentity& expected = identities[c].embedded;
        const orvel_nam::FactoryModelIdentity identity{std::string(k_factory_model_label),
                                                       reviewed_digest(expected.sha256_hex), expected.byte_length};
        auto model = orvel_nam::prepare_runtime_factory_model_snapshot(model_snapshots[c], identity, 48000.0);
        if (!model) {
            // NotMono only fills the adapter field, matching its default; for this kind the
            // channel and code carry the information.
            return std::unexpected(HalvornBankPrepareError{Kind::FactoryModel,
                                                           {RateAdapterPrepareError::Kind::NotMono},
                                                           static_cast<std::uint8_t>(c),
                                                           orvel_nam::code_value(model.error())});
        }
        if (!has_factory_capabilities(model->capabilities())) {
            return std::unexpected(HalvornBankPrepareError{Kind::CapabilitiesMismatch});
        }
        auto adapter = FactoryModelAdapter::prepare(format, std::move(*model));
        if (!adapter) return std::unexpected(HalvornBankPrepareError{Kind::RateAdapter, adapter.error()});
        const std::uint64_t latency = adapter->latency_frames();
        if (c == 0) first_latency = latency;
        // One latency must hold for all lanes: the warm-up length is derived from it, the bank
        // reports a single value, and the crossfade mixes two lanes sample by sample.
        if (latency != first_latency) return std::unexpected(HalvornBankPrepareError{Kind::LatencyMismatch});
        prepared[c].emplace(ChannelLane{std::move(*adapter),
                                        orvel_core::LinearGainRamp(decibels_to_gain(controls.gain_db[c])),
                                        orvel_core::LinearGainRamp(decibels_to_gain(controls.level_db[c]))});
    }
    // Both buffers hold the largest permitted block, so process can take a prefix of them without
    // allocating.
    auto dry_copy = orvel_resample::prepare_zeroed_scratch(format.max_block_frames());
    auto target_scratch = orvel_resample::prepare_zeroed_scratch(format.max_block_frames());
    if (!dry_copy || !target_scratch) {
        return std::unexpected(HalvornBankPrepareError{
            Kind::RateAdapter, {RateAdapterPrepareError::Kind::ModelScratchAllocation, {}, format.max_block_frames()}});
    }
    return PreparedHalvornBank(format, {std::move(*prepared[0]), std::move(*prepared[1]), std::move(*prepared[2])},
                               controls, halvorn_bank_timing(format.sample_rate_hz(), first_latency),
                               std::move(*dry_copy), std::move(*target_scratch));
}

PreparedHalvornBank::PreparedHalvornBank(orvel_core::AudioSpec format,
                                         std::array<ChannelLane, k_halvorn_channel_count> lanes,
                                         const HalvornChannelControls& controls, const HalvornBankTiming& timing,
                                         orvel_resample::ZeroedScratch dry_copy,
                                         orvel_resample::ZeroedScratch target_scratch) noexcept
    : format_(format),
      lanes_(std::move(lanes)),
      controls_(controls),
      timing_(timing),
      dry_copy_(std::move(dry_copy)),
      target_scratch_(std::move(target_scratch)),
      active_channel_(controls.channel < k_halvorn_channel_count ? controls.channel : 0) {}

// Idle lanes are checked too, so a fault in any lane stops the whole bank. The lowest faulted
// index is returned.
std::optional<std::size_t> PreparedHalvornBank::first_faulted_lane() const noexcept {
    for (std::size_t c = 0; c < k_halvorn_channel_count; ++c) {
        const FactoryModelAdapter& adapter = lanes_[c].adapter;
        if (adapter.status() != RateAdapterStatus::Healthy ||
            adapter.lane().worst_fault() == MonoLaneFault::NonFiniteOutput) {
            return c;
        }
    }
    return std::nullopt;
}

void PreparedHalvornBank::start_or_abandon_switch() noexcept {
    const std::size_t requested = controls_.channel;
    // A switch can be dropped only while it is still warming, when nothing of the target has been
    // heard. Once the crossfade has begun it runs to its end, and a different request waits for a
    // later block.
    if (switch_ && switch_->warmup_left > 0 && requested != switch_->target) switch_.reset();
    if (switch_ || requested == active_channel_ || requested >= k_halvorn_channel_count) return;
    const std::uint64_t period = timing_.alignment_period;
    Switch s;
    s.target = requested;
    // The target lane stands still while the bank advances, until their phases meet. With period
    // 147, lane phase 10 and bank phase 100, the skip is (10 + 147 - 100) % 147 = 57, and the bank
    // then reaches 157 % 147 = 10. Adding the period first keeps the unsigned subtraction from
    // wrapping.
    s.alignment_left = (lanes_[requested].phase + period - bank_phase_) % period;
    s.warmup_left = timing_.warmup_frames;
    switch_ = s;
}

std::expected<std::size_t, RateAdapterProcessError> PreparedHalvornBank::run_lane(ChannelLane& lane,
                                                                                  std::span<float> samples) noexcept {
    // Cleared before the adapter runs, so a lane whose processing fails no longer counts as
    // untouched.
    lane.pristine = false;
    for (float& x : samples) x *= lane.input_gain.next();
    const auto result = lane.adapter.process_in_place(samples);
    if (!result) return result;
    for (float& x : samples) x *= lane.output_level.next();
    // Reached only on success, and counts only the samples given to this lane, not those skipped
    // for alignment.
    lane.phase = (lane.phase + samples.size()) % timing_.alignment_period;
    return result;
}

// Expects both spans to start at the same input frame. Warm-up frames leave the output untouched,
// and the change to blending can fall in the middle of a block.
void PreparedHalvornBank::crossfade_into(std::span<float> out, std::span<const float> target) noexcept {
    const float length = static_cast<float>(timing_.crossfade_frames);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (switch_->warmup_left > 0) {
            --switch_->warmup_left;
            continue;
        }
        // Advancing before use makes the first weight greater than zero and the last exactly 1;
        // the clamp holds it at 1 for the rest of the block. With 882 frames, position 441 gives t
        // = 0.5 and a weight of 0.25 x 2 = 0.5.
        switch_->crossfade_position = std::min(switch_->crossfade_position + 1, timing_.crossfade_frames);
        const float t = static_cast<float>(switch_->crossfade_position) / length;
        const float shape = t * t * (3.0f - 2.0f * t);
        out[i] += (target[i] - out[i]) * shape;
    }
}

std::expected<std::size_t, RateAdapterProcessError> PreparedHalvornBank::process(std::span<float> block) noexcept {
    const std::size_t n = block.size();
    // An oversized block bypasses the gains, phases and switch, and the active adapter's own
    // result is returned. A faulted lane is handled the same way below.
    if (n > format_.max_block_frames()) return lanes_[active_channel_].adapter.process_in_place(block);
    if (const auto faulted = first_faulted_lane()) return lanes_[*faulted].adapter.process_in_place(block);
    if (n == 0) return 0;

    start_or_abandon_switch();
    const std::span<float> dry = dry_copy_.span().first(n);
    // The copy must precede the active lane, which overwrites the block in place, because the
    // target needs the same unprocessed input.
    if (switch_) std::copy(block.begin(), block.end(), dry.begin());

    const auto active = run_lane(lanes_[active_channel_], block);
    if (!active) return active;

    if (switch_) {
        // Alignment may span several blocks or end inside one. With 57 frames left and a block of
        // 64, the lane receives only the last 7 frames.
        const std::uint64_t a = std::min<std::uint64_t>(n, switch_->alignment_left);
        switch_->alignment_left -= a;
        switch_->alignment_total += a;
        const std::span<float> target = target_scratch_.span().first(n);
        std::copy(dry.begin(), dry.end(), target.begin());
        const auto target_result = run_lane(lanes_[switch_->target], target.subspan(a));
        if (!target_result) return target_result;
        crossfade_into(block.subspan(a), target.subspan(a));
        // By now the target's phase equals the bank's, so it can take over as the active lane with
        // no further adjustment.
        if (switch_->crossfade_position >= timing_.crossfade_frames) {
            active_channel_ = switch_->target;
            switch_.reset();
        }
    }
    bank_phase_ = (bank_phase_ + n) % timing_.alignment_period;
    return n;
}

void PreparedHalvornBank::set_controls(const HalvornChannelControls& controls) noexcept {
    const auto retarget = [frames = timing_.ramp_frames](orvel_core::LinearGainRamp& ramp, float old_db,
                                                         float new_db) noexcept {
        // Unchanged settings return before the power is computed. The second test, against the
        // ramp's target, keeps a ramp already heading to that gain from restarting.
        if (same_bits(old_db, new_db)) return;
        const float gain = decibels_to_gain(new_db);
        if (!same_bits(gain, ramp.target())) ramp.start(gain, frames);
    };
    // Idle lanes get ramps too, but a ramp advances only in run_lane, so theirs wait until the
    // lane is next used.
    for (std::size_t c = 0; c < k_halvorn_channel_count; ++c) {
        retarget(lanes_[c].input_gain, controls_.gain_db[c], controls.gain_db[c]);
        retarget(lanes_[c].output_level, controls_.level_db[c], controls.level_db[c]);
    }
    // Stored last, since the loop compares the new values with the old ones.
    controls_ = controls;
}

HalvornBankObservation PreparedHalvornBank::observation() const noexcept {
    HalvornBankObservation o;
    // Alignment also reports as warming, because the warm-up count does not fall until the skipped
    // frames are over.
    o.warming = switch_ && switch_->warmup_left > 0 ? 1 : 0;
    o.crossfading = switch_ && switch_->warmup_left == 0 ? 1 : 0;
    o.active_channel = static_cast<std::uint8_t>(active_channel_ + 1);
    o.requested_channel = static_cast<std::uint8_t>(controls_.channel + 1);
    return o;
}

void PreparedHalvornBank::reset() noexcept {
    for (ChannelLane& lane : lanes_) {
        (void)lane.adapter.reset();
        lane.input_gain.settle();
        lane.output_level.settle();
        lane.pristine = true;
        lane.phase = 0;
    }
    for (float& x : dry_copy_.span()) x = 0.0f;
    for (float& x : target_scratch_.span()) x = 0.0f;
    // The requested channel takes over at once, without warm-up or crossfade; an out-of-range
    // request keeps the current one. With every phase at zero, the lanes start aligned.
    if (controls_.channel < k_halvorn_channel_count) active_channel_ = controls_.channel;
    switch_.reset();
    bank_phase_ = 0;
}

StateCopy PreparedHalvornBank::copy_processing_state_from(const PreparedHalvornBank& other) noexcept {
    // Phases and switch counters are meaningful only under equal timing, so a mismatch is refused
    // before anything changes.
    if (format_ != other.format_ || timing_.warmup_frames != other.timing_.warmup_frames ||
        timing_.crossfade_frames != other.timing_.crossfade_frames ||
        timing_.alignment_period != other.timing_.alignment_period) {
        return StateCopy::Refused;
    }
    for (std::size_t c = 0; c < k_halvorn_channel_count; ++c) {
        ChannelLane& lane = lanes_[c];
        const ChannelLane& source = other.lanes_[c];
        // The adapter copy is skipped only if neither lane has run since preparation or reset. If
        // just one has, its history must still be replaced.
        if (!(lane.pristine && source.pristine) &&
            lane.adapter.copy_processing_state_from(source.adapter) == StateCopy::Refused) {
            return StateCopy::Refused;
        }
        lane.pristine = source.pristine;
        lane.input_gain = source.input_gain;
        lane.output_level = source.output_level;
    }
    controls_ = other.controls_;
    active_channel_ = other.active_channel_;
    // The scratch buffers need no copying, because process refills them from the current block
    // before a switch reads them.
    switch_ = other.switch_;
    bank_phase_ = other.bank_phase_;
    for (std::size_t c = 0; c < k_halvorn_channel_count; ++c) lanes_[c].phase = other.lanes_[c].phase;
    return StateCopy::Copied;
}

std::uint64_t PreparedHalvornBank::rate_conversion_latency_frames() const noexcept {
    return lanes_[0].adapter.latency_frames();
}

}  // namespace orvel_brisko_full::amp_model
