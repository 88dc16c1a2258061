/*
 * Builds a ready-to-run stereo amp-and-cab chain from a host format, a configuration, the cab's
 * mailbox and its first bank. Bad settings are refused first; then the family spec, the amp
 * routes, the cab slot and the effects are prepared one after another, and the first failure is
 * returned as the error. The finished parts move into one heap-held Stages object, which the block
 * processing works on. start_at then settles that object at the stored controls, so it has to run
 * once the chain owns its stages and before the first block. A second entry point wraps the same
 * preparation for the fixed family form.
 */
#include "engine/brisko_full/amp_cab_session.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "engine/brisko_full/amp_cab_session_stages.hpp"
#include "platform/fatal.hpp"

// The chain's preparation: every stage prepared, then started at the
// initial control state without ramps.

namespace orvel_brisko_full {

using orvel_full_dsp::FullDepthAmount;
using session_parts::amount_of;
using session_parts::eq_parameters_of;
using session_parts::normalized_of;

namespace {

using E = AmpCabSessionPrepareError;

// What the chain refuses before it prepares anything, in this order.
std::optional<E> refusal_of(const orvel_core::AudioSpec& host_format, const AmpCabSessionConfig& config,
                            const BriskoFullCabAudioMailbox& mailbox,
                            const PreparedBriskoFullCabBank& initial_bank) noexcept {
    // The value goes back with the error so a caller can report it: a mono host format yields
    // NotStereo with value 1. The later code relies on two lanes, since it builds exactly two amp
    // paths.
    if (host_format.lanes() != 2) return E{.kind = E::Kind::NotStereo, .value = host_format.lanes()};
    if (config.rack_revision > 3) return E{.kind = E::Kind::RackRevision, .value = config.rack_revision};
    if (config.amp_channels.channel >= amp_model::k_halvorn_channel_count) {
        return E{.kind = E::Kind::AmpChannel, .value = config.amp_channels.channel};
    }
    // Both cab objects must match the host format in full. Either mismatch gives the same error,
    // which does not say which of the two differed.
    if (!(mailbox.format() == host_format) || !(initial_bank.format() == host_format)) {
        return E{.kind = E::Kind::CabSpecMismatch};
    }
    return std::nullopt;
}

// The two amp paths' routes, each with its own bank of the same models.
std::expected<std::array<PreparedBriskoFullBoundAmpRoute, 2>, E> prepare_amp_routes(const AmpCabSessionConfig& config,
                                                                                    std::uint32_t rate,
                                                                                    std::uint64_t block) {
    // Snapshots in the config replace the factory set as a whole. One local copy feeds both calls
    // below, so the left and right paths cannot end up with different models.
    const auto snapshots = config.amp_snapshots ? *config.amp_snapshots : amp_model::factory_halvorn_snapshots();
    const float drive_db = config.initial_state.controls.drive_db;
    auto route_a = prepare_halvorn_amp_route_with_identities(snapshots, config.amp_channels, rate, block, drive_db,
                                                             config.amp_identities);
    if (!route_a) return std::unexpected(E{.kind = E::Kind::AmpRoute, .route = route_a.error()});
    auto route_b = prepare_halvorn_amp_route_with_identities(snapshots, config.amp_channels, rate, block, drive_db,
                                                             config.amp_identities);
    if (!route_b) return std::unexpected(E{.kind = E::Kind::AmpRoute, .route = route_b.error()});
    // The routes are moved, not copied, into the array. Index 0 later processes the left channel
    // and index 1 the right.
    return std::array<PreparedBriskoFullBoundAmpRoute, 2>{std::move(*route_a), std::move(*route_b)};
}

// The stages around the cab, at the initial controls.
struct EffectStages {
    std::array<orvel_full_dsp::PreparedFullEqContour, 2> eqs;
    orvel_full_dsp::PreparedFullPresence presence;
    orvel_full_dsp::PreparedFullEcho echo;
    orvel_full_dsp::PreparedFullDoubler doubler;
    orvel_full_dsp::PreparedFullGallowmereDynamics dynamics;
    orvel_full_dsp::PreparedFullOutputSafety output;
    orvel_full_dsp::PreparedFullDepth depth;
    orvel_full_dsp::PreparedFullGallowmere gallowmere;
};

// `main_latency`: the frames the amp routes and the cab delay the main path,
// which the low-end synthesis lines up with.
std::expected<EffectStages, E> prepare_effect_stages(const orvel_core::AudioSpec& host_format,
                                                     const orvel_core::AudioSpec& mono, const BriskoFullControlState& s,
                                                     const orvel_full_dsp::FullEqContourParameters& eq_parameters,
                                                     std::uint8_t rack_revision, std::uint64_t main_latency) {
    // The EQ runs inside each mono amp path, so there are two instances with equal parameters and
    // separate state. The stages prepared with host_format below handle left and right together.
    auto eq_a = orvel_full_dsp::PreparedFullEqContour::prepare(mono, eq_parameters);
    auto eq_b = orvel_full_dsp::PreparedFullEqContour::prepare(mono, eq_parameters);
    auto presence = orvel_full_dsp::PreparedFullPresence::prepare(host_format, normalized_of(s.presence));
    auto echo = orvel_full_dsp::PreparedFullEcho::prepare(host_format, amount_of(s.echo, "a stored Echo is valid"));
    auto doubler =
        orvel_full_dsp::PreparedFullDoubler::prepare(host_format, amount_of(s.doubler, "a stored Doubler is valid"));
    auto dynamics = orvel_full_dsp::PreparedFullGallowmereDynamics::prepare(host_format);
    auto output = orvel_full_dsp::PreparedFullOutputSafety::prepare(host_format);
    // Seven results share one error kind, so LaneCount does not tell which stage refused. Depth
    // and Gallowmere are checked separately because their errors carry details of their own.
    // Nothing may be dereferenced before these checks.
    if (!eq_a || !eq_b || !presence || !echo || !doubler || !dynamics || !output) {
        return std::unexpected(E{.kind = E::Kind::LaneCount});
    }
    // amount_of ends the program on a value it refuses, so an out-of-range control does not come
    // back as an error from here. The same amount then feeds both Depth and the Gallowmere
    // synthesis.
    const FullDepthAmount depth_amount = amount_of(s.depth, "a stored Depth is valid");
    auto depth = orvel_full_dsp::PreparedFullDepth::prepare(host_format, depth_amount);
    if (!depth) return std::unexpected(E{.kind = E::Kind::Depth, .depth = depth.error()});
    auto gallowmere = orvel_full_dsp::PreparedFullGallowmere::prepare_with_main_path_latency(
        host_format, gallowmere_synthesis_amount(depth_amount, rack_revision), main_latency);
    if (!gallowmere) return std::unexpected(E{.kind = E::Kind::Gallowmere, .gallowmere = gallowmere.error()});
    return EffectStages{
        .eqs = {std::move(*eq_a), std::move(*eq_b)},
        .presence = std::move(*presence),
        .echo = std::move(*echo),
        .doubler = std::move(*doubler),
        .dynamics = std::move(*dynamics),
        .output = std::move(*output),
        .depth = std::move(*depth),
        .gallowmere = std::move(*gallowmere),
    };
}

// Only the Live form reads config.family_parameters; the other two ignore them. Immediate leaves
// the switch and reaches the final return, which also gives the function a result for a value
// outside the enumerators.
PreparedFullFamilyEffects prepare_family(const AmpCabSessionConfig& config, const FullFamilyEffectsSpec& format) {
    switch (config.family_form) {
        case FamilyForm::Live: return PreparedFullFamilyEffects::prepare(format, config.family_parameters);
        case FamilyForm::Fixed: return PreparedFullFamilyEffects::prepare_fixed_halvorn(format);
        case FamilyForm::Immediate: break;
    }
    return PreparedFullFamilyEffects::prepare_immediate_halvorn(format);
}

}  // namespace

// The mailbox and the bank are taken by value, so a caller that moved them in does not get them
// back when preparation fails. No partly built chain escapes: until the last step everything is
// held by locals, which clean up on an early return.
std::expected<BriskoFullAmpCabChain, AmpCabSessionPrepareError> BriskoFullAmpCabChain::prepare(
    const orvel_core::AudioSpec& host_format, const AmpCabSessionConfig& config, BriskoFullCabAudioMailbox mailbox,
    PreparedBriskoFullCabBank initial_bank) {
    if (const auto refused = refusal_of(host_format, config, mailbox, initial_bank)) return std::unexpected(*refused);
    const std::uint32_t rate = host_format.sample_rate_hz();
    const std::uint64_t block = host_format.max_block_frames();
    // Same rate and block length as the host but one lane, for the stages that exist once per amp
    // path: mute, gate and EQ.
    const auto mono = *orvel_core::AudioSpec::create(rate, block, 1);
    const BriskoFullControlState& s = config.initial_state.controls;

    const auto family_format = FullFamilyEffectsSpec::create(rate, block, config.rack_revision);
    if (!family_format) return std::unexpected(E{.kind = E::Kind::FamilySpec, .family = family_format.error()});
    auto routes = prepare_amp_routes(config, rate, block);
    if (!routes) return std::unexpected(routes.error());
    // refusal_of has to see the mailbox and bank before this line, because both are moved into the
    // slot here and must not be read afterwards.
    auto slot = CabSlot::prepare_with_active(std::move(mailbox), std::move(initial_bank));
    if (!slot) return std::unexpected(E{.kind = E::Kind::CabSlot, .slot = slot.error()});
    const auto eq_parameters = eq_parameters_of(s);
    // Route 0 speaks for both paths, as the two were prepared from identical arguments. It is read
    // now because the routes are moved into Stages further down.
    const std::uint64_t lane_latency = (*routes)[0].bank()->rate_conversion_latency_frames();
    // The cab adds one partition of delay to the amp's rate conversion. With a partition of 128
    // frames and a conversion latency of 40, the main path would be 168 frames late, and the
    // Gallowmere stage is given that figure.
    const std::uint64_t main_latency = lane_latency + k_cab_partition_frames;
    auto effects = prepare_effect_stages(host_format, mono, s, eq_parameters, config.rack_revision, main_latency);
    if (!effects) return std::unexpected(effects.error());
    PreparedFullFamilyEffects family = prepare_family(config, *family_format);

    CabBypassCells cells;
    std::unique_ptr<Stages> stages;
    // make_shared, new and the vectors report a lack of memory by throwing. Catching it here turns
    // it into CellAllocation, which therefore also covers the Stages object and its buffers, not
    // just the two cells.
    try {
        cells.request = std::make_shared<std::atomic<bool>>(false);
        cells.status = std::make_shared<std::atomic<std::uint32_t>>(0);
        const auto timing = brisko_full_gate_timing();
        EffectStages& fx = *effects;
        // Designated initialisers must follow the declaration order in Stages, so a new member has
        // to go in the same place in both. The side and dry buffers get the largest block length
        // here, which lets the processing code use them without allocating. The dry ring's length
        // is the cab's partition instead, because that length sets its delay.
        stages.reset(new Stages{
            .slot = std::move(*slot),
            .family = std::move(family),
            .routes = std::move(*routes),
            .mutes = {orvel_core::PreparedTunerMute::prepare(mono), orvel_core::PreparedTunerMute::prepare(mono)},
            .gates = {orvel_core::PreparedMetalGate::prepare(mono, timing),
                      orvel_core::PreparedMetalGate::prepare(mono, timing)},
            .eqs = std::move(fx.eqs),
            .eq_parameters = eq_parameters,
            .presence = std::move(fx.presence),
            .echo = std::move(fx.echo),
            .depth = std::move(fx.depth),
            .gallowmere = std::move(fx.gallowmere),
            .doubler = std::move(fx.doubler),
            .dynamics = std::move(fx.dynamics),
            .output = std::move(fx.output),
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
    } catch (const std::bad_alloc&) { return std::unexpected(E{.kind = E::Kind::CellAllocation}); }

    // The total adds the transposer's delay to the main path's. It has to be computed before the
    // next line moves the stages away.
    const std::uint64_t latency = stages->family.transpose_latency_frames() + main_latency;
    BriskoFullAmpCabChain chain(std::move(stages), host_format, std::move(cells), config.rack_revision, latency);
    chain.start_at(config);
    return chain;
}

// The stages start at the initial values without ramps.
void BriskoFullAmpCabChain::start_at(const AmpCabSessionConfig& config) {
    // Runs once from prepare, after the chain has taken over the stages, the format and the bypass
    // cells, all of which it uses.
    const BriskoFullControlState& s = config.initial_state.controls;
    const std::uint32_t rate = format_.sample_rate_hz();
    const std::uint64_t block = format_.max_block_frames();
    Stages& st = *stages_;
    for (std::size_t p = 0; p < 2; ++p) {
        // The target goes in before the route reset below, which ends the fade it may start. In
        // the other order, a boost stored as on would still be fading in during the first blocks.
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
    // Sets the target only; the output stage would still ramp towards it. A refusal here is an
    // internal fault, not an error for the caller.
    if (st.output.try_set_target_db(s.output_db) != orvel_effects::SetterResult::Success) {
        platform::fatal("a stored OutputDb is valid");
    }
    {
        // Run the output ramp to its end on silence (only its ramps and statistics move).
        std::vector<float> silence_left(block), silence_right(block);
        std::uint64_t left = st.output.ramp_frames();
        // Feeds the ramp in pieces no longer than a block. A ramp of 1000 frames with a block of
        // 512 takes two passes, of 512 and 488 frames.
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
            // The stage works in place and may have written to the buffers, so they are zeroed
            // again before each pass.
            std::fill_n(silence_left.begin(), n, 0.0f);
            std::fill_n(silence_right.begin(), n, 0.0f);
            (void)st.output.process_planar_in_place(std::span(silence_left).first(n),
                                                    std::span(silence_right).first(n));
            left -= n;
        }
    }
    // The rack starts with the legacy Echo and Doubler mirrored into it.
    set_echo_target(s.echo);
    set_doubler_target(s.doubler);
    // A bypassed cabinet starts bypassed, settled.
    const bool bypassed = config.initial_state.full_cab_route.bypassed;
    // A gain of 1 means the cab's output alone, 0 means the delayed dry signal alone.
    cab_gain_ = bypassed ? 0.0f : 1.0f;
    // With requested_ and settled_ equal and the gain already at its end value, the first block
    // has no crossfade to run.
    requested_ = bypassed;
    settled_ = bypassed;
    // The cell was created holding false, so a cabinet stored as bypassed must be written into it.
    // The status is published last, once the fields above agree.
    cells_.request->store(bypassed, std::memory_order_release);
    publish_bypass_status();
}

std::expected<PreparedFixedHalvornSession, AmpCabSessionPrepareError> PreparedFixedHalvornSession::prepare(
    const orvel_core::AudioSpec& host_format, std::uint8_t rack_revision, const BriskoFullControlStateV2& initial_state,
    BriskoFullCabAudioMailbox mailbox, PreparedBriskoFullCabBank initial_bank) {
    // Config fields not set here keep their defaults. The Fixed form does not read the family
    // parameters, so leaving them alone has no effect on the result.
    AmpCabSessionConfig config;
    config.family_form = FamilyForm::Fixed;
    config.rack_revision = rack_revision;
    config.initial_state = initial_state;
    // All checks and errors are those of the chain's own prepare; this wrapper adds none and takes
    // ownership of the finished chain.
    auto session = BriskoFullAmpCabChain::prepare(host_format, config, std::move(mailbox), std::move(initial_bank));
    if (!session) return std::unexpected(session.error());
    return PreparedFixedHalvornSession(std::move(*session));
}

}  // namespace orvel_brisko_full
