#include "engine/brisko_full/amp_cab_session.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/fp_mode.hpp"

namespace orvel_brisko_full {

using orvel_full_dsp::FullDepthAmount;
using orvel_full_dsp::FullEchoAmount;
using Kind = BriskoFullScalarControlKind;

namespace {

constexpr std::uint32_t k_delay_enabled = 27;
constexpr std::uint32_t k_delay_mode = 28;
constexpr std::uint32_t k_delay_mix = 33;
constexpr std::uint32_t k_doubler_enabled = 22;
constexpr std::uint32_t k_doubler_amount = 24;
constexpr std::uint32_t k_first_child = 47;
constexpr std::size_t k_children = 11;

FullFamilyEffectsParameterId family_id(std::uint32_t id) noexcept {
    return FullFamilyEffectsParameterId::rack(static_cast<FullEffectsParameterId>(id));
}

// A value the chain derived itself; a refusal is an internal fault.
void must_set(PreparedFullFamilyEffects& family, std::uint32_t id, float value, std::string_view message) noexcept {
    const auto set = family.set_normalized(family_id(id), value);
    if (!set) platform::fatal(message, to_string(set.error()));
}

FullEchoAmount amount_of(float x, std::string_view message) noexcept {
    const auto valid = FullEchoAmount::create(x);
    if (!valid) platform::fatal(message, orvel_core::to_string(valid.error()));
    return *valid;
}

orvel_full_dsp::FullOutputNormalized normalized_of(float x) noexcept {
    const auto valid = orvel_full_dsp::FullOutputNormalized::create(x);
    if (!valid) platform::fatal("a validated normalised control stays in range", orvel_core::to_string(valid.error()));
    return *valid;
}

orvel_full_dsp::FullEqContourParameters eq_parameters_of(const BriskoFullControlState& s) noexcept {
    return {normalized_of(s.eq_low), normalized_of(s.eq_low_mid), normalized_of(s.eq_high_mid),
            normalized_of(s.eq_high), normalized_of(s.eq_contour)};
}

std::array<bool, k_children> child_enables_of(const PreparedFullFamilyEffects& family) noexcept {
    std::array<bool, k_children> out{};
    for (std::size_t k = 0; k < k_children; ++k) {
        out[k] = family.parameters().rack.get(static_cast<FullEffectsParameterId>(k_first_child + k)) >= 0.5f;
    }
    return out;
}

// One byte per child, child 0 lowest, bit 0 the enable.
std::uint32_t child_bytes(const std::array<bool, k_children>& flags, std::size_t first, std::size_t count) noexcept {
    std::uint32_t bytes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (flags[first + k]) bytes |= 1u << (8 * k);
    }
    return bytes;
}

std::uint64_t now_ns() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// ---------------------------------------------------------------------------

bool bit_identical(std::span<const float> a, std::span<const float> b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return false;
    }
    return true;
}

void copy_shared_amp_output(std::span<const float> from, std::span<float> to) noexcept {
    const std::size_t n = std::min(from.size(), to.size());
    std::copy_n(from.begin(), n, to.begin());
}

void zero_both(std::span<float> left, std::span<float> right) noexcept {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
}

orvel_core::GateTiming brisko_full_gate_timing() noexcept {
    const auto timing = orvel_core::GateTiming::create(0.25f, 4.0f, 35.0f);
    if (!timing)
        platform::fatal("fixed Brisko Full guitar Gate timing is valid", orvel_core::to_string(timing.error()));
    return *timing;
}

FullDepthAmount gallowmere_synthesis_amount(FullDepthAmount amount, std::uint8_t rack_revision) noexcept {
    if (rack_revision != 3) return amount;
    return amount_of(amount.get() * k_revision3_synthesis_attenuation,
                     "attenuating a validated depth amount stays in range");
}

std::string to_string(const AmpCabSessionPrepareError& error) {
    switch (error.kind) {
        case AmpCabSessionPrepareError::Kind::NotStereo: return "NotStereo(" + std::to_string(error.value) + ")";
        case AmpCabSessionPrepareError::Kind::RackRevision: return "RackRevision(" + std::to_string(error.value) + ")";
        case AmpCabSessionPrepareError::Kind::FamilySpec: return "FamilySpec(" + to_string(*error.family) + ")";
        case AmpCabSessionPrepareError::Kind::AmpRoute: return "AmpRoute(" + to_string(*error.route) + ")";
        case AmpCabSessionPrepareError::Kind::CabSlot: return "CabSlot(" + to_string(*error.slot) + ")";
        case AmpCabSessionPrepareError::Kind::CabSpecMismatch: return "CabSpecMismatch";
        case AmpCabSessionPrepareError::Kind::LaneCount: return "LaneCount";
        case AmpCabSessionPrepareError::Kind::Depth: return "Depth(" + orvel_full_dsp::to_string(*error.depth) + ")";
        case AmpCabSessionPrepareError::Kind::Gallowmere:
            return "Gallowmere(" + orvel_full_dsp::to_string(*error.gallowmere) + ")";
        case AmpCabSessionPrepareError::Kind::CellAllocation: return "CellAllocation";
        case AmpCabSessionPrepareError::Kind::AmpChannel: return "AmpChannel(" + std::to_string(error.value) + ")";
    }
    return "Unknown";
}

std::string to_string(const AmpCabProcessError& error) {
    const char* name = error.kind == AmpCabProcessError::Kind::LengthMismatch ? "LengthMismatch" : "BlockTooLong";
    return std::string(name) + " { " + std::to_string(error.first) + ", " + std::to_string(error.second) + " }";
}

// ---------------------------------------------------------------------------

struct BriskoFullAmpCabChain::Stages {
    CabSlot slot;
    PreparedFullFamilyEffects family;
    std::array<PreparedBriskoFullBoundAmpRoute, 2> routes;
    std::array<orvel_core::PreparedTunerMute, 2> mutes;
    std::array<orvel_core::PreparedMetalGate, 2> gates;
    std::array<orvel_full_dsp::PreparedFullEqContour, 2> eqs;
    orvel_full_dsp::FullEqContourParameters eq_parameters;
    orvel_full_dsp::PreparedFullPresence presence;
    orvel_full_dsp::PreparedFullEcho echo;
    orvel_full_dsp::PreparedFullDepth depth;
    orvel_full_dsp::PreparedFullGallowmere gallowmere;
    orvel_full_dsp::PreparedFullDoubler doubler;
    orvel_full_dsp::PreparedFullGallowmereDynamics dynamics;
    orvel_full_dsp::PreparedFullOutputSafety output;
    PreparedHalvornDepthFinish depth_finish;
    float output_db = 0.0f;
    bool stored_toggle = false;
    bool doubler_on = false;
    std::optional<std::array<bool, k_children>> last_children;
    std::uint64_t child_enable_writes = 0;
    // Scratch: the sidechain pair, the cab's dry pair, and the 128-frame dry delay.
    std::vector<float> side_left, side_right, dry_left, dry_right;
    std::array<std::vector<float>, 2> dry_ring;
    std::size_t ring_position = 0;
    AmpCabStageClock clock;
};

BriskoFullAmpCabChain::BriskoFullAmpCabChain(std::unique_ptr<Stages> stages, const orvel_core::AudioSpec& format,
                                             CabBypassCells cells, std::uint8_t rack_revision,
                                             std::uint64_t latency) noexcept
    : stages_(std::move(stages)),
      format_(format),
      cells_(std::move(cells)),
      crossfade_frames_(cab_crossfade_frames(format.sample_rate_hz())),
      rack_revision_(rack_revision),
      latency_frames_(latency) {}

BriskoFullAmpCabChain::BriskoFullAmpCabChain(BriskoFullAmpCabChain&&) noexcept = default;
BriskoFullAmpCabChain::~BriskoFullAmpCabChain() = default;

std::expected<BriskoFullAmpCabChain, AmpCabSessionPrepareError> BriskoFullAmpCabChain::prepare(
    const orvel_core::AudioSpec& host_format, const AmpCabSessionConfig& config, BriskoFullCabAudioMailbox mailbox,
    PreparedBriskoFullCabBank initial_bank) {
    using E = AmpCabSessionPrepareError;
    if (host_format.lanes() != 2) return std::unexpected(E{E::Kind::NotStereo, host_format.lanes()});
    if (config.rack_revision > 3) return std::unexpected(E{E::Kind::RackRevision, config.rack_revision});
    if (config.amp_channels.channel >= amp_model::k_halvorn_channel_count) {
        return std::unexpected(E{E::Kind::AmpChannel, config.amp_channels.channel});
    }
    if (!(mailbox.format() == host_format) || !(initial_bank.format() == host_format)) {
        return std::unexpected(E{E::Kind::CabSpecMismatch});
    }
    const std::uint32_t rate = host_format.sample_rate_hz();
    const std::uint64_t block = host_format.max_block_frames();
    const auto mono = *orvel_core::AudioSpec::create(rate, block, 1);
    const BriskoFullControlState& s = config.initial_state.controls;

    const auto family_format = FullFamilyEffectsSpec::create(rate, block, config.rack_revision);
    if (!family_format) return std::unexpected(E{E::Kind::FamilySpec, 0, family_format.error()});

    const auto snapshots = config.amp_snapshots ? *config.amp_snapshots : amp_model::factory_halvorn_snapshots();
    auto route_a = prepare_halvorn_amp_route_with_identities(snapshots, config.amp_channels, rate, block, s.drive_db,
                                                             config.amp_identities);
    if (!route_a) return std::unexpected(E{E::Kind::AmpRoute, 0, std::nullopt, route_a.error()});
    auto route_b = prepare_halvorn_amp_route_with_identities(snapshots, config.amp_channels, rate, block, s.drive_db,
                                                             config.amp_identities);
    if (!route_b) return std::unexpected(E{E::Kind::AmpRoute, 0, std::nullopt, route_b.error()});

    auto slot = CabSlot::prepare_with_active(std::move(mailbox), std::move(initial_bank));
    if (!slot) return std::unexpected(E{E::Kind::CabSlot, 0, std::nullopt, std::nullopt, slot.error()});

    const auto eq_parameters = eq_parameters_of(s);
    auto eq_a = orvel_full_dsp::PreparedFullEqContour::prepare(mono, eq_parameters);
    auto eq_b = orvel_full_dsp::PreparedFullEqContour::prepare(mono, eq_parameters);
    auto presence = orvel_full_dsp::PreparedFullPresence::prepare(host_format, normalized_of(s.presence));
    auto echo = orvel_full_dsp::PreparedFullEcho::prepare(host_format, amount_of(s.echo, "a stored Echo is valid"));
    auto doubler =
        orvel_full_dsp::PreparedFullDoubler::prepare(host_format, amount_of(s.doubler, "a stored Doubler is valid"));
    auto dynamics = orvel_full_dsp::PreparedFullGallowmereDynamics::prepare(host_format);
    auto output = orvel_full_dsp::PreparedFullOutputSafety::prepare(host_format);
    if (!eq_a || !eq_b || !presence || !echo || !doubler || !dynamics || !output) {
        return std::unexpected(E{E::Kind::LaneCount});
    }

    const FullDepthAmount depth_amount = amount_of(s.depth, "a stored Depth is valid");
    auto depth = orvel_full_dsp::PreparedFullDepth::prepare(host_format, depth_amount);
    if (!depth) return std::unexpected(E{E::Kind::Depth, 0, std::nullopt, std::nullopt, std::nullopt, depth.error()});
    const std::uint64_t lane_latency = route_a->bank()->rate_conversion_latency_frames();
    const std::uint64_t main_latency = lane_latency + k_cab_partition_frames;
    auto gallowmere = orvel_full_dsp::PreparedFullGallowmere::prepare_with_main_path_latency(
        host_format, gallowmere_synthesis_amount(depth_amount, config.rack_revision), main_latency);
    if (!gallowmere) {
        return std::unexpected(
            E{E::Kind::Gallowmere, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, gallowmere.error()});
    }

    PreparedFullFamilyEffects family =
        config.family_form == FamilyForm::Live
            ? PreparedFullFamilyEffects::prepare(*family_format, config.family_parameters)
            : (config.family_form == FamilyForm::Fixed
                   ? PreparedFullFamilyEffects::prepare_fixed_halvorn(*family_format)
                   : PreparedFullFamilyEffects::prepare_immediate_halvorn(*family_format));

    CabBypassCells cells;
    std::unique_ptr<Stages> stages;
    try {
        cells.request = std::make_shared<std::atomic<bool>>(false);
        cells.status = std::make_shared<std::atomic<std::uint32_t>>(0);
        const auto timing = brisko_full_gate_timing();
        stages.reset(new Stages{
            .slot = std::move(*slot),
            .family = std::move(family),
            .routes = {std::move(*route_a), std::move(*route_b)},
            .mutes = {orvel_core::PreparedTunerMute::prepare(mono), orvel_core::PreparedTunerMute::prepare(mono)},
            .gates = {orvel_core::PreparedMetalGate::prepare(mono, timing),
                      orvel_core::PreparedMetalGate::prepare(mono, timing)},
            .eqs = {std::move(*eq_a), std::move(*eq_b)},
            .eq_parameters = eq_parameters,
            .presence = std::move(*presence),
            .echo = std::move(*echo),
            .depth = std::move(*depth),
            .gallowmere = std::move(*gallowmere),
            .doubler = std::move(*doubler),
            .dynamics = std::move(*dynamics),
            .output = std::move(*output),
            .depth_finish = PreparedHalvornDepthFinish::prepare(rate),
            .output_db = s.output_db,
            .stored_toggle = s.stored_toggle,
            .doubler_on = s.doubler != 0.0f,
            .last_children = std::nullopt,
            .child_enable_writes = 0,
            .side_left = std::vector<float>(block),
            .side_right = std::vector<float>(block),
            .dry_left = std::vector<float>(block),
            .dry_right = std::vector<float>(block),
            .dry_ring = {std::vector<float>(k_cab_partition_frames), std::vector<float>(k_cab_partition_frames)},
            .ring_position = 0,
            .clock = {},
        });
    } catch (const std::bad_alloc&) { return std::unexpected(E{E::Kind::CellAllocation}); }

    const std::uint64_t latency = stages->family.transpose_latency_frames() + main_latency;
    BriskoFullAmpCabChain chain(std::move(stages), host_format, std::move(cells), config.rack_revision, latency);

    // The stages start at the initial values without ramps.
    Stages& st = *chain.stages_;
    for (std::size_t p = 0; p < 2; ++p) {
        st.routes[p].set_boost_target(s.boost_enabled);
        if (auto* bank = st.routes[p].bank()) bank->reset();
        (void)st.gates[p].try_set_amount(s.gate);
        st.mutes[p].set_muted(s.tuner_mute);
        st.mutes[p].reset();
    }
    // reset() settles the boost's fade at its switch.
    for (auto& route : st.routes) route.reset();
    st.depth_finish.set_amount(rate, s.depth);
    st.depth_finish.reset();
    if (st.output.try_set_target_db(s.output_db) != orvel_effects::SetterResult::Success) {
        platform::fatal("a stored OutputDb is valid");
    }
    {
        // Run the output ramp to its end on silence (only its ramps and statistics move).
        std::vector<float> silence_left(block), silence_right(block);
        std::uint64_t left = st.output.ramp_frames();
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
            std::fill_n(silence_left.begin(), n, 0.0f);
            std::fill_n(silence_right.begin(), n, 0.0f);
            (void)st.output.process_planar_in_place(std::span(silence_left).first(n),
                                                    std::span(silence_right).first(n));
            left -= n;
        }
    }
    // The rack starts with the legacy Echo and Doubler mirrored into it.
    chain.set_echo_target(s.echo);
    chain.set_doubler_target(s.doubler);
    // A bypassed cabinet starts bypassed, settled.
    const bool bypassed = config.initial_state.full_cab_route.bypassed;
    chain.cab_gain_ = bypassed ? 0.0f : 1.0f;
    chain.requested_ = bypassed;
    chain.settled_ = bypassed;
    chain.cells_.request->store(bypassed, std::memory_order_release);
    chain.publish_bypass_status();
    return chain;
}

// ---------------------------------------------------------------------------
// Controls.

void BriskoFullAmpCabChain::apply_scalar_control(const BriskoFullScalarControl& control) noexcept {
    Stages& st = *stages_;
    switch (control.kind) {
        case Kind::StoredToggle: st.stored_toggle = control.toggle; return;
        case Kind::Gate: set_gate(control.value); return;
        case Kind::BoostEnabled: set_boost_target(control.toggle); return;
        case Kind::DriveDb:
            // On a Halvorn route this only records the drive.
            for (auto& route : st.routes) route.set_drive_target(control.value);
            return;
        case Kind::EqLow:
        case Kind::EqLowMid:
        case Kind::EqHighMid:
        case Kind::EqHigh:
        case Kind::EqContour: set_eq(control); return;
        case Kind::CabBypass: request_cab_bypass(control.toggle); return;
        case Kind::Presence: st.presence.set_target(normalized_of(control.value)); return;
        case Kind::Depth: set_depth_target(control.value); return;
        case Kind::Doubler: set_doubler_target(control.value); return;
        case Kind::Echo: set_echo_target(control.value); return;
        case Kind::OutputDb: set_output_db(control.value); return;
        case Kind::TunerMute: set_tuner_mute(control.toggle); return;
    }
}

// The open threshold is 10^((x^2.25 * 60 - 80) / 20): 4.2724e-4 at 0.5 (an
// older description rounded it to "about 3.4e-4", which the formula does not
// give), the close threshold 0.5011872 times that.
void BriskoFullAmpCabChain::set_gate(float amount) noexcept {
    for (auto& gate : stages_->gates) {
        // The value arrives validated; a refusal leaves the gate as it was.
        (void)gate.try_set_amount(amount);
        if (amount == 0.0f) gate.reset();
    }
}

void BriskoFullAmpCabChain::set_eq(const BriskoFullScalarControl& control) noexcept {
    auto& p = stages_->eq_parameters;
    const auto x = normalized_of(control.value);
    switch (control.kind) {
        case Kind::EqLow: p.low = x; break;
        case Kind::EqLowMid: p.low_mid = x; break;
        case Kind::EqHighMid: p.high_mid = x; break;
        case Kind::EqHigh: p.high = x; break;
        default: p.contour = x; break;
    }
    for (auto& eq : stages_->eqs) eq.set_parameters(p);
}

void BriskoFullAmpCabChain::set_output_db(float db) noexcept {
    // The output stage skips the ramp when the gain equals its target bit for bit.
    if (stages_->output.try_set_target_db(db) != orvel_effects::SetterResult::Success) {
        platform::fatal("a validated OutputDb is in the output stage's range");
    }
    stages_->output_db = db;
}

void BriskoFullAmpCabChain::set_tuner_mute(bool muted) noexcept {
    for (auto& mute : stages_->mutes) mute.set_muted(muted);
}

void BriskoFullAmpCabChain::set_boost_target(bool on) noexcept {
    for (auto& route : stages_->routes) route.set_boost_target(on);
}

void BriskoFullAmpCabChain::set_amp_channel_controls(const amp_model::HalvornChannelControls& controls) noexcept {
    for (auto& route : stages_->routes) {
        if (auto* bank = route.bank()) bank->set_controls(controls);
    }
}

void BriskoFullAmpCabChain::set_echo_target(float x) noexcept {
    Stages& st = *stages_;
    if (x != st.echo.amount()) st.echo.set_target(amount_of(x, "a typed legacy Echo amount is valid"));
    must_set(st.family, k_delay_mode, 0.0f, "zero is the canonical Analog Delay mode");
    must_set(st.family, k_delay_mix, x, "a typed legacy Echo amount is valid for the shared Delay mix");
    must_set(st.family, k_delay_enabled, x == 0.0f ? 0.0f : 1.0f, "the derived legacy Echo bypass is an exact toggle");
}

void BriskoFullAmpCabChain::set_depth_target(float x) noexcept {
    Stages& st = *stages_;
    const FullDepthAmount amount = amount_of(x, "a typed Depth amount is valid");
    if (x != st.depth.raw_amount()) st.depth.set_target(amount);
    st.gallowmere.set_amount(gallowmere_synthesis_amount(amount, rack_revision_));
    st.depth_finish.set_amount(format_.sample_rate_hz(), x);
}

void BriskoFullAmpCabChain::set_doubler_flag(bool on) noexcept {
    if (on == stages_->doubler_on) return;
    stages_->dynamics.reset();
    stages_->doubler_on = on;
}

void BriskoFullAmpCabChain::set_doubler_target(float x) noexcept {
    Stages& st = *stages_;
    if (x != st.doubler.amount()) st.doubler.set_target(amount_of(x, "a typed legacy Doubler amount is valid"));
    const bool on = x != 0.0f;
    if (rack_revision_ == 0) set_doubler_flag(on);
    must_set(st.family, k_doubler_amount, x, "a typed legacy Doubler amount is valid for the shared Doubler macro");
    const bool enabled = rack_revision_ >= 2 ? st.gallowmere.enabled() : on;
    must_set(st.family, k_doubler_enabled, enabled ? 1.0f : 0.0f,
             "the derived legacy Doubler bypass is an exact toggle");
}

std::expected<void, SessionFamilyError> BriskoFullAmpCabChain::set_family_effects_normalized(std::uint32_t id,
                                                                                             float x) noexcept {
    // The family id type holds ids up to 130 only; a larger one is refused
    // here, before it could be narrowed into a valid id.
    const auto checked = FullFamilyEffectsParameterId::from_u32(id);
    if (!checked) return std::unexpected(SessionFamilyError{checked.error()});
    Stages& st = *stages_;
    using FE = FullFamilyEffectsParameterError;
    if (id == k_doubler_enabled && rack_revision_ >= 2) {
        // The low-end master owns this enable: validate only.
        if (std::isnan(x) || std::isinf(x))
            return std::unexpected(SessionFamilyError{FE{FE::Kind::NonFinite, *checked}});
        if (x < 0.0f || x > 1.0f) return std::unexpected(SessionFamilyError{FE{FE::Kind::OutOfRange, *checked}});
        FullFamilyEffectsParameters scratch;
        const auto valid = scratch.set_normalized(*checked, x);
        if (!valid) {
            FE error = valid.error();
            error.id = *checked;
            return std::unexpected(SessionFamilyError{error});
        }
        return {};
    }
    const auto set = st.family.set_normalized(*checked, x);
    if (!set) return std::unexpected(SessionFamilyError{set.error()});
    if (id == k_doubler_enabled && rack_revision_ == 0) set_doubler_flag(x == 1.0f);
    return {};
}

void BriskoFullAmpCabChain::family_live_control(FullFamilyEffectsParameterId id, float value) noexcept {
    constexpr std::string_view k_validated = "the live event stores a previously validated canonical target";
    if (!is_child_enable_parameter(id)) {
        if (!set_family_effects_normalized(id.value(), value)) platform::fatal(k_validated);
        return;
    }
    Stages& st = *stages_;
    const auto before = child_enables_of(st.family);
    if (!set_family_effects_normalized(id.value(), value)) platform::fatal(k_validated);
    const std::size_t child = id.value() - k_first_child;
    if ((value >= 0.5f) == before[child]) return;
    const auto now = child_enables_of(st.family);
    if (st.last_children && *st.last_children == now) return;
    for (std::size_t k = 0; k < k_children; ++k) {
        const auto child_id = static_cast<std::uint32_t>(k_first_child + k);
        if (now[k]) {
            if (!set_family_effects_normalized(child_id, 1.0f))
                platform::fatal("a child enable is an exact boolean scalar");
        } else {
            must_set(st.family, child_id, 0.0f, "a child enable is an exact boolean scalar");
        }
    }
    st.family.set_child_enables(child_bytes(now, 0, 4), child_bytes(now, 4, 3), child_bytes(now, 7, 4));
    ++st.child_enable_writes;
    st.last_children = now;
}

void BriskoFullAmpCabChain::set_gallowmere_master(bool on) noexcept {
    stages_->gallowmere.set_enabled(on);
    if (rack_revision_ >= 2) {
        must_set(stages_->family, k_doubler_enabled, on ? 1.0f : 0.0f,
                 "the unified Gallowmere master is an exact toggle");
    }
}

void BriskoFullAmpCabChain::apply_live_control(const BriskoFullLiveControl& control) noexcept {
    switch (control.kind) {
        case BriskoFullLiveControl::Kind::Scalar: apply_scalar_control(control.scalar); return;
        case BriskoFullLiveControl::Kind::FamilyEffect: family_live_control(control.family_id, control.value); return;
        case BriskoFullLiveControl::Kind::GallowmereMaster: set_gallowmere_master(control.master); return;
    }
}

// ---------------------------------------------------------------------------
// Cab bypass.

void BriskoFullAmpCabChain::publish_bypass_status() noexcept {
    const CabBypassStatus status{static_cast<std::uint32_t>(frames_remaining_), requested_, settled_};
    cells_.status->store(status.encode(), std::memory_order_release);
}

void BriskoFullAmpCabChain::request_cab_bypass(bool bypass) noexcept {
    cells_.request->store(bypass, std::memory_order_release);
    if (bypass != requested_) {
        requested_ = bypass;
        const float target = bypass ? 0.0f : 1.0f;
        if (cab_gain_ == target) {
            settled_ = bypass;
            frames_remaining_ = 0;
        } else {
            start_gain_ = cab_gain_;
            progress_ = 0;
            frames_remaining_ = crossfade_frames_;
            settled_ = false;
        }
    }
    publish_bypass_status();
}

void BriskoFullAmpCabChain::run_cab_with_bypass(std::span<float> left, std::span<float> right) noexcept {
    Stages& st = *stages_;
    const std::size_t n = left.size();
    std::copy(left.begin(), left.end(), st.dry_left.begin());
    std::copy(right.begin(), right.end(), st.dry_right.begin());
    const auto slot = st.slot.process_planar_in_place(left, right);
    if (!slot) platform::fatal("the cab slot refused a checked block", to_string(slot.error()));
    const float target = requested_ ? 0.0f : 1.0f;
    const bool was_moving = frames_remaining_ > 0;
    std::size_t position = st.ring_position;
    for (std::size_t k = 0; k < n; ++k) {
        // The dry signal, delayed by the cab's partition latency.
        const float dry_l = st.dry_ring[0][position];
        const float dry_r = st.dry_ring[1][position];
        st.dry_ring[0][position] = st.dry_left[k];
        st.dry_ring[1][position] = st.dry_right[k];
        position = position + 1 == k_cab_partition_frames ? 0 : position + 1;
        if (frames_remaining_ > 0) {
            ++progress_;
            --frames_remaining_;
            cab_gain_ = frames_remaining_ == 0
                            ? target
                            : start_gain_ + (target - start_gain_) *
                                                (static_cast<float>(progress_) / static_cast<float>(crossfade_frames_));
        }
        const float g = cab_gain_;
        if (g != 1.0f) {
            left[k] = g * left[k] + (1.0f - g) * dry_l;
            right[k] = g * right[k] + (1.0f - g) * dry_r;
        }
    }
    st.ring_position = position;
    if (was_moving) {
        if (frames_remaining_ == 0) settled_ = requested_;
        publish_bypass_status();
    }
}

// ---------------------------------------------------------------------------
// Capture and apply.

BriskoFullControlState BriskoFullAmpCabChain::capture_active_control_state_stopped() const noexcept {
    const Stages& st = *stages_;
    BriskoFullControlState s;
    s.stored_toggle = st.stored_toggle;
    s.gate = st.gates[0].amount();
    s.boost_enabled = st.routes[0].boost().enabled();
    s.drive_db = st.routes[0].drive_db();
    s.eq_low = st.eq_parameters.low.get();
    s.eq_low_mid = st.eq_parameters.low_mid.get();
    s.eq_high_mid = st.eq_parameters.high_mid.get();
    s.eq_high = st.eq_parameters.high.get();
    s.eq_contour = st.eq_parameters.contour.get();
    s.presence = st.presence.control();
    s.depth = st.depth.raw_amount();
    s.doubler = st.doubler.amount();
    s.echo = st.echo.amount();
    s.output_db = st.output_db;
    s.tuner_mute = st.mutes[0].muted();
    // The version 1 route holds user IRs only; with a factory cabinet active
    // it keeps its default selection (the version 2 capture covers that case).
    const auto* bank = st.slot.active();
    if (bank != nullptr) {
        if (const auto* member = std::get_if<orvel_cab::UserIrMembership>(&bank->source())) {
            s.cab_route = {orvel_cab::CabRouteSelection::user(orvel_cab::UserIrRecall::from_membership(*member)),
                           requested_};
        } else {
            s.cab_route.bypassed = requested_;
        }
    }
    return s;
}

BriskoFullControlStateV2 BriskoFullAmpCabChain::capture_active_control_state_v2_stopped() const noexcept {
    BriskoFullControlStateV2 v2;
    v2.controls = capture_active_control_state_stopped();
    const auto* bank = stages_->slot.active();
    v2.full_cab_route.bypassed = requested_;
    if (bank != nullptr) {
        if (const auto* member = std::get_if<orvel_cab::UserIrMembership>(&bank->source())) {
            v2.full_cab_route.selection =
                orvel_cab::FullCabSelection::user(orvel_cab::UserIrRecall::from_membership(*member));
        } else if (const auto index = orvel_cab::FullCabSelection::factory(std::get<std::uint8_t>(bank->source()))) {
            v2.full_cab_route.selection = *index;
        }
    }
    return v2;
}

bool BriskoFullAmpCabChain::cab_matches(const ResolvedCabMember& member, bool version2) const noexcept {
    const auto* bank = stages_->slot.active();
    if (bank == nullptr) return false;
    const auto* active_user = std::get_if<orvel_cab::UserIrMembership>(&bank->source());
    if (member.user) return active_user != nullptr && *active_user == *member.user;
    if (!version2) return false;
    const auto* active_factory = std::get_if<std::uint8_t>(&bank->source());
    return active_factory != nullptr && *active_factory == member.factory_index;
}

void BriskoFullAmpCabChain::apply_controls(const BriskoFullControlState& s) noexcept {
    Stages& st = *stages_;
    st.stored_toggle = s.stored_toggle;
    set_gate(s.gate);
    set_boost_target(s.boost_enabled);
    for (auto& route : st.routes) route.set_drive_target(s.drive_db);
    st.eq_parameters = eq_parameters_of(s);
    for (auto& eq : st.eqs) eq.set_parameters(st.eq_parameters);
    request_cab_bypass(s.cab_route.bypassed);
    st.presence.set_target(normalized_of(s.presence));
    set_depth_target(s.depth);
    set_doubler_target(s.doubler);
    set_echo_target(s.echo);
    set_output_db(s.output_db);
    set_tuner_mute(s.tuner_mute);
}

bool BriskoFullAmpCabChain::apply_resolved_control_state_to_active_cab(
    const ResolvedBriskoFullControlState& resolved) noexcept {
    if (!cab_matches(resolved.member, false)) return true;
    BriskoFullControlState s = resolved.state;
    s.cab_route.bypassed = resolved.bypassed;
    apply_controls(s);
    return false;
}

bool BriskoFullAmpCabChain::apply_resolved_control_state_v2_to_active_cab(
    const ResolvedBriskoFullControlStateV2& resolved) noexcept {
    if (!cab_matches(resolved.member, true)) return true;
    BriskoFullControlState s = resolved.state.controls;
    s.cab_route.bypassed = resolved.bypassed;
    apply_controls(s);
    return false;
}

// ---------------------------------------------------------------------------
// Blocks.

void BriskoFullAmpCabChain::run_amp_path(std::size_t path, std::span<float> samples) noexcept {
    Stages& st = *stages_;
    st.mutes[path].process_block(samples);
    st.gates[path].process_block(samples);
    (void)st.routes[path].process(samples);  // a faulted lane writes silence and recovers itself
    st.eqs[path].process_block(samples);
}

std::expected<void, AmpCabProcessError> BriskoFullAmpCabChain::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(AmpCabProcessError{AmpCabProcessError::Kind::LengthMismatch, left.size(), right.size()});
    }
    if (left.size() > format_.max_block_frames()) {
        return std::unexpected(
            AmpCabProcessError{AmpCabProcessError::Kind::BlockTooLong, left.size(), format_.max_block_frames()});
    }
    // Denormal tails (a rack or cab ringing out into silence) cost nothing.
    const platform::ScopedDenormalsOff denormals_off;
    Stages& st = *stages_;
    const std::size_t n = left.size();
    const std::uint64_t t0 = now_ns();
    // 1-2. The transposer (the cab hand-over happens inside the cab slot at its block start).
    if (!st.family.process_pre_amp_in_place(left, right)) zero_both(left, right);
    // 3. The sidechain.
    const std::span<float> side_left(st.side_left.data(), n);
    const std::span<float> side_right(st.side_right.data(), n);
    std::copy(left.begin(), left.end(), side_left.begin());
    std::copy(right.begin(), right.end(), side_right.begin());
    // 4. The two mono amp paths.
    run_amp_path(0, left);
    run_amp_path(1, right);
    const std::uint64_t t1 = now_ns();
    // 5. The cab with the bypass crossfade.
    run_cab_with_bypass(left, right);
    const std::uint64_t t2 = now_ns();
    // 6-13. The effects.
    (void)st.presence.process_planar_in_place(left, right);
    (void)st.depth.process_sidechain_planar_in_place(side_left, side_right, left, right);
    (void)st.gallowmere.process_sidechain_planar_in_place(side_left, side_right, left, right);
    st.depth_finish.process_planar_in_place(left, right);
    (void)st.doubler.process_planar_in_place(left, right);
    if (rack_revision_ == 0 && st.doubler_on) (void)st.dynamics.process_planar_in_place(left, right);
    (void)st.echo.process_planar_in_place(left, right);
    (void)st.family.process_post_gallowmere_in_place(left, right);
    (void)st.output.process_planar_in_place(left, right);
    const std::uint64_t t3 = now_ns();
    st.clock.amp_ns += t1 - t0;
    st.clock.cab_ns += t2 - t1;
    st.clock.effects_ns += t3 - t2;
    return {};
}

// ---------------------------------------------------------------------------
// Observation.

const PreparedBriskoFullBoundAmpRoute& BriskoFullAmpCabChain::route(std::size_t path) const noexcept {
    return stages_->routes[path];
}
const orvel_core::PreparedMetalGate& BriskoFullAmpCabChain::gate(std::size_t path) const noexcept {
    return stages_->gates[path];
}
const orvel_core::PreparedTunerMute& BriskoFullAmpCabChain::tuner_mute(std::size_t path) const noexcept {
    return stages_->mutes[path];
}
const orvel_full_dsp::PreparedFullEqContour& BriskoFullAmpCabChain::eq_contour(std::size_t path) const noexcept {
    return stages_->eqs[path];
}
const orvel_full_dsp::PreparedFullPresence& BriskoFullAmpCabChain::presence() const noexcept {
    return stages_->presence;
}
const orvel_full_dsp::PreparedFullEcho& BriskoFullAmpCabChain::echo() const noexcept { return stages_->echo; }
const orvel_full_dsp::PreparedFullDepth& BriskoFullAmpCabChain::depth() const noexcept { return stages_->depth; }
const orvel_full_dsp::PreparedFullGallowmere& BriskoFullAmpCabChain::gallowmere() const noexcept {
    return stages_->gallowmere;
}
const orvel_full_dsp::PreparedFullDoubler& BriskoFullAmpCabChain::doubler() const noexcept { return stages_->doubler; }
const orvel_full_dsp::PreparedFullOutputSafety& BriskoFullAmpCabChain::output_safety() const noexcept {
    return stages_->output;
}
const PreparedHalvornDepthFinish& BriskoFullAmpCabChain::depth_finish() const noexcept { return stages_->depth_finish; }
const PreparedFullFamilyEffects& BriskoFullAmpCabChain::family_effects() const noexcept { return stages_->family; }
const CabSlot& BriskoFullAmpCabChain::cab_slot() const noexcept { return stages_->slot; }
bool BriskoFullAmpCabChain::doubler_on() const noexcept { return stages_->doubler_on; }
std::uint64_t BriskoFullAmpCabChain::child_enable_writes() const noexcept { return stages_->child_enable_writes; }
AmpCabStageClock& BriskoFullAmpCabChain::stage_clock() noexcept { return stages_->clock; }

CabSlot BriskoFullAmpCabChain::into_cab_slot() && noexcept { return std::move(stages_->slot); }

std::expected<PreparedFixedHalvornSession, AmpCabSessionPrepareError> PreparedFixedHalvornSession::prepare(
    const orvel_core::AudioSpec& host_format, std::uint8_t rack_revision, const BriskoFullControlStateV2& initial_state,
    BriskoFullCabAudioMailbox mailbox, PreparedBriskoFullCabBank initial_bank) {
    AmpCabSessionConfig config;
    config.family_form = FamilyForm::Fixed;
    config.rack_revision = rack_revision;
    config.initial_state = initial_state;
    auto session = BriskoFullAmpCabChain::prepare(host_format, config, std::move(mailbox), std::move(initial_bank));
    if (!session) return std::unexpected(session.error());
    return PreparedFixedHalvornSession(std::move(*session));
}

}  // namespace orvel_brisko_full
