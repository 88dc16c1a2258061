/*
 * Turns control events and whole control states into settings on the chain's stages, and reads
 * those settings back. A live event goes to a scalar setter, a family effect or the low-end
 * master, and applying a saved state runs largely the same setters in one pass. Echo and Doubler
 * are written both to their own stage and to the family effects, and the rack revision decides who
 * owns the Doubler enable there. A cab bypass request only sets up a crossfade and publishes it as
 * one atomic word. Setters write both paths alike, which lets capture read path 0 alone.
 */
#include "engine/brisko_full/amp_cab_session.hpp"

#include <cmath>
#include <string_view>

#include "engine/brisko_full/amp_cab_session_stages.hpp"
#include "platform/fatal.hpp"

// The chain's live control: scalar controls, the family effects, the cab
// bypass request, and capturing and applying a control state.

namespace orvel_brisko_full {

using orvel_full_dsp::FullDepthAmount;
using session_parts::amount_of;
using session_parts::eq_parameters_of;
using session_parts::k_children;
using session_parts::k_first_child;
using session_parts::normalized_of;
using Kind = BriskoFullScalarControlKind;

namespace {

// These raw ids are cast to FullEffectsParameterId, so they have to follow that enum's numbering;
// no compile-time check ties the two together.
constexpr std::uint32_t k_delay_enabled = 27;
constexpr std::uint32_t k_delay_mode = 28;
constexpr std::uint32_t k_delay_mix = 33;
constexpr std::uint32_t k_doubler_enabled = 22;
constexpr std::uint32_t k_doubler_amount = 24;

// The cast has no range check, so it suits only ids the chain forms itself. Ids from callers go
// through FullFamilyEffectsParameterId::from_u32 instead.
FullFamilyEffectsParameterId family_id(std::uint32_t id) noexcept {
    return FullFamilyEffectsParameterId::rack(static_cast<FullEffectsParameterId>(id));
}

// A value the chain derived itself; a refusal is an internal fault.
void must_set(PreparedFullFamilyEffects& family, std::uint32_t id, float value, std::string_view message) noexcept {
    // This writes straight to the family effects and skips set_family_effects_normalized, so
    // neither the Doubler ownership rule nor the doubler flag comes into play.
    const auto set = family.set_normalized(family_id(id), value);
    if (!set) platform::fatal(message, to_string(set.error()));
}

std::array<bool, k_children> child_enables_of(const PreparedFullFamilyEffects& family) noexcept {
    std::array<bool, k_children> out{};
    for (std::size_t k = 0; k < k_children; ++k) {
        // family_live_control applies the same 0.5 threshold to incoming values; the two must
        // agree, or its test for a changed enable would go wrong.
        out[k] = family.parameters().rack.get(static_cast<FullEffectsParameterId>(k_first_child + k)) >= 0.5f;
    }
    return out;
}

// One byte per child, child 0 lowest, bit 0 the enable.
std::uint32_t child_bytes(const std::array<bool, k_children>& flags, std::size_t first, std::size_t count) noexcept {
    std::uint32_t bytes = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // With first 4 and count 3, enabled children 4 and 6 give 0x00010001. Count may be at most
        // 4, as a shift by 32 would be undefined.
        if (flags[first + k]) bytes |= 1u << (8 * k);
    }
    return bytes;
}

}  // namespace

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
        // The five EQ kinds share one setter, which looks at the kind again to pick the band.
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
        // An exact zero, -0.0 included, also resets the gate, even if the amount was refused; 0.01
        // just sets the amount.
        if (amount == 0.0f) gate.reset();
    }
}

void BriskoFullAmpCabChain::set_eq(const BriskoFullScalarControl& control) noexcept {
    // This is a reference to the stored set, so changing one band keeps the other four, and
    // capture later reads the same values.
    auto& p = stages_->eq_parameters;
    const auto x = normalized_of(control.value);
    switch (control.kind) {
        case Kind::EqLow: p.low = x; break;
        case Kind::EqLowMid: p.low_mid = x; break;
        case Kind::EqHighMid: p.high_mid = x; break;
        case Kind::EqHigh: p.high = x; break;
        // Stands for EqContour, the one kind left, because apply_scalar_control sends only EQ
        // kinds here. Another kind routed to this method would overwrite the contour.
        default: p.contour = x; break;
    }
    for (auto& eq : stages_->eqs) eq.set_parameters(p);
}

void BriskoFullAmpCabChain::set_output_db(float db) noexcept {
    // The output stage skips the ramp when the gain equals its target bit for bit.
    if (stages_->output.try_set_target_db(db) != orvel_effects::SetterResult::Success) {
        platform::fatal("a validated OutputDb is in the output stage's range");
    }
    // Kept as decibels for capture, and stored only after the output stage has accepted the value.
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
        // A route may have no bank; it is then skipped and the controls have no effect on it.
        if (auto* bank = route.bank()) bank->set_controls(controls);
    }
}

void BriskoFullAmpCabChain::set_echo_target(float x) noexcept {
    Stages& st = *stages_;
    // An unchanged amount does not set the Echo target again, but the family writes below run on
    // each call. NaN compares unequal to everything, so it still goes through amount_of.
    if (x != st.echo.amount()) st.echo.set_target(amount_of(x, "a typed legacy Echo amount is valid"));
    must_set(st.family, k_delay_mode, 0.0f, "zero is the canonical Analog Delay mode");
    must_set(st.family, k_delay_mix, x, "a typed legacy Echo amount is valid for the shared Delay mix");
    // The enable follows from the amount: 0.3 writes mix 0.3 and enable 1, while 0 writes mix 0
    // and enable 0.
    must_set(st.family, k_delay_enabled, x == 0.0f ? 0.0f : 1.0f, "the derived legacy Echo bypass is an exact toggle");
}

void BriskoFullAmpCabChain::set_depth_target(float x) noexcept {
    Stages& st = *stages_;
    const FullDepthAmount amount = amount_of(x, "a typed Depth amount is valid");
    if (x != st.depth.raw_amount()) st.depth.set_target(amount);
    // The synthesis gets the amount scaled for the revision, while the Depth stage and the finish
    // get it unscaled. With revision 3, 0.5 gives about 0.1984 here and 0.5 for the other two, and
    // capture reads back 0.5.
    st.gallowmere.set_amount(gallowmere_synthesis_amount(amount, rack_revision_));
    st.depth_finish.set_amount(format_.sample_rate_hz(), x);
}

void BriskoFullAmpCabChain::set_doubler_flag(bool on) noexcept {
    if (on == stages_->doubler_on) return;
    // The early return above matters because of this reset: moving Doubler from 0.2 to 0.6 leaves
    // the flag on and must not reset the dynamics.
    stages_->dynamics.reset();
    stages_->doubler_on = on;
}

void BriskoFullAmpCabChain::set_doubler_target(float x) noexcept {
    Stages& st = *stages_;
    if (x != st.doubler.amount()) st.doubler.set_target(amount_of(x, "a typed legacy Doubler amount is valid"));
    const bool on = x != 0.0f;
    if (rack_revision_ == 0) set_doubler_flag(on);
    must_set(st.family, k_doubler_amount, x, "a typed legacy Doubler amount is valid for the shared Doubler macro");
    // From revision 2 on, the enable mirrors the low-end master and not the amount: Doubler at 0.4
    // with the master off writes 0. With revisions 0 and 1 the same amount writes 1.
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
    // A valid value for this id returns success here without being stored, so the enable stays as
    // set_gallowmere_master and set_doubler_target last wrote it.
    if (id == k_doubler_enabled && rack_revision_ >= 2) {
        // The low-end master owns this enable: validate only.
        if (std::isnan(x) || std::isinf(x))
            return std::unexpected(SessionFamilyError{FE{FE::Kind::NonFinite, *checked}});
        if (x < 0.0f || x > 1.0f) return std::unexpected(SessionFamilyError{FE{FE::Kind::OutOfRange, *checked}});
        // Running the setter on a throwaway set applies the parameter's own rules, so a refusal is
        // reported as usual while the live effects stay untouched.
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
    // Runs only after the family effects accepted the value, so a refused one cannot move the
    // flag. Revision 1 stores the enable and leaves the flag alone.
    if (id == k_doubler_enabled && rack_revision_ == 0) set_doubler_flag(x == 1.0f);
    return {};
}

// A child enable that changes the set of enabled children writes every
// child's enable and the rack's enable bytes once per new set.
void BriskoFullAmpCabChain::family_live_control(FullFamilyEffectsParameterId id, float value) noexcept {
    constexpr std::string_view k_validated = "the live event stores a previously validated canonical target";
    Stages& st = *stages_;
    const bool child_enable = is_child_enable_parameter(id);
    // The enables must be read before the write below, or the old state of this child would be
    // lost. For other parameters the array stays unused.
    const auto before = child_enable ? child_enables_of(st.family) : std::array<bool, k_children>{};
    if (!set_family_effects_normalized(id.value(), value)) platform::fatal(k_validated);
    if (!child_enable) return;
    const std::size_t child = id.value() - k_first_child;
    // A repeated value ends here: 1.0 for a child that is already enabled causes no further
    // writes.
    if ((value >= 0.5f) == before[child]) return;
    // The set is read again from the stored parameters because the setter can accept a value
    // without storing it, as it does for the Doubler enable from revision 2 on. An empty
    // last_children counts as a new set.
    const auto now = child_enables_of(st.family);
    if (st.last_children && *st.last_children == now) return;
    for (std::size_t k = 0; k < k_children; ++k) {
        must_set(st.family, static_cast<std::uint32_t>(k_first_child + k), now[k] ? 1.0f : 0.0f,
                 "a child enable is an exact boolean scalar");
    }
    // The children are split into groups of 4, 3 and 4, eleven in all. With only children 0 and 5
    // enabled the arguments are 0x00000001, 0x00000100 and 0.
    st.family.set_child_enables(child_bytes(now, 0, 4), child_bytes(now, 4, 3), child_bytes(now, 7, 4));
    ++st.child_enable_writes;
    st.last_children = now;
}

void BriskoFullAmpCabChain::set_gallowmere_master(bool on) noexcept {
    // The master is set with every revision; set_doubler_target later reads this state back to
    // derive the Doubler enable.
    stages_->gallowmere.set_enabled(on);
    if (rack_revision_ >= 2) {
        // Must go through must_set: set_family_effects_normalized would accept this id with these
        // revisions and store nothing.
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
    // Packing the three fields into one word keeps a reader from mixing values of two moments.
    // With 480 frames left, bypass requested and not settled, the word is 0x400001E0. Only 30 bits
    // hold the frames, so a crossfade has to stay below 2^30 frames.
    const CabBypassStatus status{static_cast<std::uint32_t>(frames_remaining_), requested_, settled_};
    cells_.status->store(status.encode(), std::memory_order_release);
}

void BriskoFullAmpCabChain::request_cab_bypass(bool bypass) noexcept {
    cells_.request->store(bypass, std::memory_order_release);
    // Repeating the current request leaves a running crossfade alone and only publishes the status
    // again.
    if (bypass != requested_) {
        requested_ = bypass;
        const float target = bypass ? 0.0f : 1.0f;
        // Holds, for example, when bypass is switched on and off again before the gain has moved
        // from 1. No fade is needed then, and settled_ ends false because it is true only for a
        // completed bypass, not for a cab that is fully on.
        if (cab_gain_ == target) {
            settled_ = bypass;
            frames_remaining_ = 0;
        } else {
            // The fade starts from the present gain, so a reversal causes no jump: turned back at
            // 0.4, it heads for 1 from 0.4 and gets the full crossfade length again.
            start_gain_ = cab_gain_;
            progress_ = 0;
            frames_remaining_ = crossfade_frames_;
            settled_ = false;
        }
    }
    publish_bypass_status();
}

// ---------------------------------------------------------------------------
// Capture and apply.

BriskoFullControlState BriskoFullAmpCabChain::capture_active_control_state_stopped() const noexcept {
    // Reads the stages without any synchronisation, so no block or control may run at the same
    // time.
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
        // The captured bypass is the requested state, even while the crossfade towards it is still
        // running.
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
    // Set before the bank is looked at, so the request is captured even with no active cab.
    v2.full_cab_route.bypassed = requested_;
    if (bank != nullptr) {
        // The source holds either a user membership or a factory index. An index that
        // FullCabSelection::factory refuses leaves the default selection in place.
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
    // A user member matches only an equal active membership; an active factory cab gives false.
    if (member.user) return active_user != nullptr && *active_user == *member.user;
    // Version 1 states can name user IRs only, so a factory member never matches for them.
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
    // The whole EQ set is replaced at once, so each EQ stage receives it once and not once per
    // band.
    st.eq_parameters = eq_parameters_of(s);
    for (auto& eq : st.eqs) eq.set_parameters(st.eq_parameters);
    request_cab_bypass(s.cab_route.bypassed);
    st.presence.set_target(normalized_of(s.presence));
    set_depth_target(s.depth);
    // The low-end master is not changed by this method, so from revision 2 on the Doubler enable
    // follows the master as it stands now.
    set_doubler_target(s.doubler);
    set_echo_target(s.echo);
    set_output_db(s.output_db);
    set_tuner_mute(s.tuner_mute);
}

bool BriskoFullAmpCabChain::apply_resolved_control_state_to_active_cab(
    const ResolvedBriskoFullControlState& resolved) noexcept {
    // True means the active cab is a different one and nothing was applied; false means the whole
    // state was applied. The check comes first so that a mismatch leaves every control as it was.
    if (!cab_matches(resolved.member, false)) return true;
    BriskoFullControlState s = resolved.state;
    // apply_controls takes the bypass from the route, so the resolved flag has to replace the
    // stored one before the call.
    s.cab_route.bypassed = resolved.bypassed;
    apply_controls(s);
    return false;
}

bool BriskoFullAmpCabChain::apply_resolved_control_state_v2_to_active_cab(
    const ResolvedBriskoFullControlStateV2& resolved) noexcept {
    // Passing true lets factory cabs match by index as well; the result has the same sense as in
    // version 1.
    if (!cab_matches(resolved.member, true)) return true;
    BriskoFullControlState s = resolved.state.controls;
    s.cab_route.bypassed = resolved.bypassed;
    apply_controls(s);
    return false;
}

}  // namespace orvel_brisko_full
