/*
 * Checks the amp and cabinet chain from preparation, through controls and state recall, to the
 * rendered audio. Two rig builders put a mailbox's audio half and a cabinet bank into a chain and
 * keep the control half beside it. The tests then drive the chain with typed controls, host ids or
 * saved states, run blocks through it in place and read the stages back through accessors.
 * Controls are applied between blocks and fades advance as blocks run, so a test that needs a
 * settled value runs silence first. Some tests watch the heap during control calls and blocks, and
 * others compare whole renders bit for bit.
 */
#include "engine/brisko_full/amp_cab_session.hpp"

#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/tests/cab_banks.hpp"
#include "engine/brisko_full/tests/linear_amp_models.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using cab_testing::impulse_bank;
using cab_testing::stereo_format;
using Id = FullEffectsParameterId;

constexpr std::uint32_t k_rates[] = {44100, 48000, 88200, 96000};

// Holds both ends of one mailbox: a cabinet published through control reaches this chain, and the
// one it replaces comes back through control.
struct Rig {
    CabControl control;
    BriskoFullAmpCabChain chain;
};

// A chain at `rate` whose cabinet is a unit impulse (user tag 7) unless a bank is given.
Rig rig_for(std::uint32_t rate = 48000, AmpCabSessionConfig config = {}, std::uint64_t block = 256) {
    const auto format = stereo_format(rate, block);
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    // Failures are thrown because a gtest ASSERT needs a function that returns void, and this one
    // returns the rig.
    if (!mailbox) throw std::runtime_error(to_string(mailbox.error()));
    auto chain = BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio), impulse_bank(7, 0, format));
    if (!chain) throw std::runtime_error(to_string(chain.error()));
    return Rig{CabControl(std::move(mailbox->control)), std::move(*chain)};
}

// Same wiring as rig_for, but the cabinet comes from the factory set, so the active selection is a
// factory index and not a user IR. The block limit is fixed at 256 frames, which bounds the block
// sizes the tests may pass to run.
Rig factory_rig(std::uint32_t rate, std::size_t factory_index, AmpCabSessionConfig config = {}) {
    const auto format = stereo_format(rate, 256);
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    if (!mailbox) throw std::runtime_error(to_string(mailbox.error()));
    auto bank = prepare_brisko_full_factory_cab_bank(factory_index, format);
    if (!bank) throw std::runtime_error(to_string(bank.error()));
    auto chain = BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio), std::move(*bank));
    if (!chain) throw std::runtime_error(to_string(chain.error()));
    return Rig{CabControl(std::move(mailbox->control)), std::move(*chain)};
}

// Carries both payloads; on/off kinds such as CabBypass take the toggle and the others take the
// value, so callers pass 0.0f for a value that does not matter. The toggle comes last here but
// before the value in the struct.
BriskoFullScalarControl scalar(BriskoFullScalarControlKind kind, float value, bool toggle = false) {
    return BriskoFullScalarControl{kind, toggle, value, 0};
}

// Reads the rack's own copy of a parameter, which lets a test check that a control given to a
// chain stage was also mirrored into the rack.
float rack_value(const BriskoFullAmpCabChain& chain, Id id) { return chain.family_effects().parameters().rack.get(id); }

// Runs `frames` of the pair through the chain in blocks.
void run(BriskoFullAmpCabChain& chain, std::vector<float>& left, std::vector<float>& right, std::size_t block = 64) {
    for (std::size_t start = 0; start < left.size(); start += block) {
        // The last block is shortened to what is left: 100 frames in blocks of 64 run as 64 and
        // then 36.
        const std::size_t n = std::min(block, left.size() - start);
        // A refused block ends this helper but not the calling test, since ASSERT returns from the
        // current function alone.
        ASSERT_TRUE(
            chain.process_planar_in_place(std::span(left).subspan(start, n), std::span(right).subspan(start, n)));
    }
}

// Used to let time pass: ramps, fades and gate holds count processed frames, so the frame count
// decides how far they get.
void run_silence(BriskoFullAmpCabChain& chain, std::size_t frames) {
    std::vector<float> left(frames), right(frames);
    run(chain, left, right);
}

// A plucked-string phrase: decaying harmonics of a few low notes.
std::vector<float> guitar_phrase(std::uint32_t rate, std::size_t frames, float detune) {
    // Fundamental frequencies in Hz, played one after the other. The detune is relative: 0.003
    // moves 110 Hz to 110.33 Hz, which gives the right side a signal unlike the left.
    const double notes[] = {82.41, 110.0, 146.83, 98.0};
    std::vector<float> x(frames, 0.0f);
    // Each note takes a quarter of the buffer; up to three frames left over by the division stay
    // at zero.
    const std::size_t note_len = frames / 4;
    for (std::size_t n = 0; n < 4; ++n) {
        for (std::size_t k = 0; k < note_len; ++k) {
            // Time restarts at zero for each note, so every note begins with a fresh attack.
            const double t = static_cast<double>(k) / rate;
            double s = 0.0;
            for (int h = 1; h <= 8; ++h) {
                // Harmonic h starts at 1/h of the fundamental and decays at 2 + h per second, so
                // the upper harmonics die away first.
                s +=
                    std::sin(2.0 * std::numbers::pi * notes[n] * (1.0 + detune) * h * t) / h * std::exp(-t * (2.0 + h));
            }
            // The eight harmonic weights add up to about 2.72, so the factor 0.25 keeps the phrase
            // below 0.68 in magnitude.
            x[n * note_len + k] = static_cast<float>(0.25 * s);
        }
    }
    return x;
}

// ---------------------------------------------------------------------------

TEST(AmpCabSmallOperations, SlicesAndFixedValues) {
    const std::vector<float> a{1.0f, -0.0f, 2.0f}, b{1.0f, 0.0f, 2.0f}, c{1.0f, -0.0f, 2.0f};
    EXPECT_TRUE(bit_identical(a, c));
    EXPECT_FALSE(bit_identical(a, b));  // -0.0 and 0.0 differ in their bits
    // Slices of different length are never identical, even when the shorter one matches the start
    // of the longer.
    EXPECT_FALSE(bit_identical(a, std::span(c).first(2)));
    std::vector<float> to{9.0f, 9.0f};
    // The destination's length decides how much is copied: two of the three samples arrive, with
    // the sign of the negative zero kept.
    copy_shared_amp_output(a, to);
    EXPECT_EQ(to, (std::vector<float>{1.0f, -0.0f}));
    // The two sides have different lengths on purpose; each is cleared over its own length.
    std::vector<float> l{1.0f, 2.0f}, r{3.0f};
    zero_both(l, r);
    EXPECT_EQ(l, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(r, (std::vector<float>{0.0f}));

    const auto timing = brisko_full_gate_timing();
    EXPECT_EQ(timing.attack_ms(), 0.25f);
    EXPECT_EQ(timing.hold_ms(), 4.0f);
    EXPECT_EQ(timing.release_ms(), 35.0f);
    EXPECT_EQ(orvel_core::to_string(orvel_core::GateTimingError::NonFinite), "NonFinite");
    EXPECT_EQ(orvel_core::to_string(orvel_core::GateTimingError::OutOfRange), "OutOfRange");

    const auto one = *orvel_full_dsp::FullDepthAmount::create(1.0f);
    // Revision 3 scales a full amount of 1.0 down to 0.39685026, while revisions 0 to 2 pass it
    // through unchanged. DepthByRevision checks the same numbers inside a chain.
    EXPECT_EQ(gallowmere_synthesis_amount(one, 3).get(), 0.39685026f);
    for (std::uint8_t revision : {0, 1, 2}) EXPECT_EQ(gallowmere_synthesis_amount(one, revision).get(), 1.0f);

    const CabBypassStatus status{960, true, false};
    // The frame count sits in the low bits and the request flag in bit 30. The status is not
    // settled, so no further bit is set.
    EXPECT_EQ(status.encode(), 960u | 1u << 30);
    EXPECT_EQ(CabBypassStatus::decode(status.encode()), status);
}

TEST(AmpCabChain, PrepareRefusesBadGeometry) {
    const auto format = stereo_format();
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(mailbox);
    AmpCabSessionConfig config;
    // Revisions 0, 2 and 3 are accepted elsewhere in these tests; 4 is the first one refused, and
    // the error text carries the value.
    config.rack_revision = 4;
    const auto refused =
        BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio), impulse_bank(1, 0, format));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "RackRevision(4)");

    // A second mailbox is needed because the audio half of the first was moved into the refused
    // call.
    auto other = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(other);
    // The config is the default and only the bank is built for another rate, so the refusal must
    // come from comparing the bank with the chain's format.
    const auto mismatch =
        BriskoFullAmpCabChain::prepare(format, {}, std::move(other->audio), impulse_bank(1, 0, stereo_format(44100)));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, AmpCabSessionPrepareError::Kind::CabSpecMismatch);
}

TEST(AmpCabChain, PrepareNamesTheFirstRefusalWithItsValue) {
    // Several faults at once: the one checked first is reported, with the
    // value it concerns, and nothing is prepared.
    struct Case {
        std::uint16_t lanes;
        std::uint8_t revision;
        std::uint8_t channel;
        std::uint32_t bank_rate;
        const char* expected;
    };
    // The channel count is the first index past the end: the expected text shows it is 3, with 0
    // to 2 valid.
    const auto too_high = static_cast<std::uint8_t>(amp_model::k_halvorn_channel_count);
    // Each row mends the fault that the row above reported and leaves the later ones in, which
    // pins the order of the checks: lanes, revision, channel, then cabinet format. The second row
    // still has a bad channel and a 44100 Hz bank, yet must report RackRevision(5).
    const Case cases[] = {
        {1, 4, too_high, 44100, "NotStereo(1)"},
        {2, 5, too_high, 44100, "RackRevision(5)"},
        {2, 3, too_high, 44100, "AmpChannel(3)"},
        {2, 3, 0, 44100, "CabSpecMismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto format = *orvel_core::AudioSpec::create(48000, 128, c.lanes);
        // The mailbox is stereo even for the one-lane row, so that row gets as far as the chain's
        // own prepare and is refused there.
        auto mailbox = prepare_brisko_full_cab_mailbox(stereo_format());
        ASSERT_TRUE(mailbox);
        AmpCabSessionConfig config;
        config.rack_revision = c.revision;
        config.amp_channels.channel = c.channel;
        const auto refused = BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio),
                                                            impulse_bank(1, 0, stereo_format(c.bank_rate)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(to_string(refused.error()), c.expected);
    }
}

// The gate's open threshold follows 10^((x^2.25 * 60 - 80) / 20): at 0.5 that
// is 4.2724e-4 (not "about 3.4e-4"), the close threshold 0.5011872 times it.
TEST(AmpCabControls, GateThresholdAndReset) {
    Rig rig = rig_for();
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Gate, 0.5f));
    // One control sets the gates of both paths. For 0.5 the curve gives 0.5^2.25 = 0.2102, times
    // 60 less 80 is -67.39 dB, or 4.2724e-4 as a gain.
    for (std::size_t p = 0; p < 2; ++p) {
        EXPECT_NEAR(rig.chain.gate(p).open_threshold(), 4.2724e-4f, 1e-8f);
        EXPECT_NEAR(rig.chain.gate(p).close_threshold(), 2.1413e-4f, 1e-8f);
    }
    // One second of zeros is far longer than the 4 ms hold and the 35 ms release time, so both
    // gates have had time to close before the reset is tried.
    run_silence(rig.chain, 48000);  // the gates close on silence
    EXPECT_FALSE(rig.chain.gate(0).is_open());
    EXPECT_FALSE(rig.chain.gate(1).is_open());
    // An amount of zero must open both gates at once, with unit gain and no hold left. No block
    // runs before the checks, so the control call itself has to do the reset; otherwise a closed
    // gate would still be muting the next block.
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Gate, 0.0f));
    for (std::size_t p = 0; p < 2; ++p) {
        EXPECT_TRUE(rig.chain.gate(p).is_open());
        EXPECT_EQ(rig.chain.gate(p).gain(), 1.0f);
        EXPECT_EQ(rig.chain.gate(p).hold_remaining(), 0u);
    }
}

TEST(AmpCabControls, EchoMirrorsIntoTheRack) {
    Rig rig = rig_for();
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.3f));
    EXPECT_EQ(rig.chain.echo().amount(), 0.3f);
    // The wet gain aims at half the amount, here 0.3 giving 0.15, while the rack's DelayMix
    // receives the amount itself.
    EXPECT_EQ(rig.chain.echo().wet_gain().target(), 0.15f);
    EXPECT_EQ(rack_value(rig.chain, Id::DelayMode), 0.0f);
    EXPECT_EQ(rack_value(rig.chain, Id::DelayMix), 0.3f);
    EXPECT_EQ(rack_value(rig.chain, Id::DelayEnabled), 1.0f);
    // Zero also clears the rack's enable, so DelayEnabled follows whether the amount is above
    // zero.
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.0f));
    EXPECT_EQ(rack_value(rig.chain, Id::DelayEnabled), 0.0f);
    EXPECT_EQ(rack_value(rig.chain, Id::DelayMix), 0.0f);
}

TEST(AmpCabControls, DepthByRevision) {
    for (std::uint8_t revision : {0, 3}) {
        AmpCabSessionConfig config;
        config.rack_revision = revision;
        Rig rig = rig_for(48000, config);
        rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Depth, 1.0f));
        EXPECT_EQ(rig.chain.depth().raw_amount(), 1.0f);
        // Only this stage sees the revision's scaling: with revision 3 it gets 0.39685026, while
        // the raw depth amount and the depth finish target stay at 1.0 for both revisions.
        EXPECT_EQ(rig.chain.gallowmere().amount(), revision == 3 ? 0.39685026f : 1.0f);
        EXPECT_EQ(rig.chain.depth_finish().target_amount(), 1.0f);
    }
}

TEST(AmpCabControls, DoublerEnableOwnedByTheMasterFromRevisionTwo) {
    AmpCabSessionConfig config;
    config.rack_revision = 2;
    Rig rig = rig_for(48000, config);
    const auto before = rig.chain.family_effects().parameters();
    // Id 22 is the rack's DoublerEnabled. From revision 2 an exact 1 or 0 is accepted but leaves
    // the parameters as they were, so a host that still sends it gets no error.
    EXPECT_TRUE(rig.chain.set_family_effects_normalized(22, 1.0f));
    EXPECT_TRUE(rig.chain.set_family_effects_normalized(22, 0.0f));
    EXPECT_EQ(rig.chain.family_effects().parameters(), before);
    // Values are still checked although a valid one would be ignored: 0.5 is refused because a
    // toggle must be exactly 0 or 1.
    const auto half = rig.chain.set_family_effects_normalized(22, 0.5f);
    ASSERT_FALSE(half);
    // The error is a variant of an unknown id and a refused value; std::get throws if the refusal
    // is of the other sort, which also fails the test.
    const auto& error = std::get<FullFamilyEffectsParameterError>(half.error());
    EXPECT_EQ(error.kind, FullFamilyEffectsParameterError::Kind::Rack);
    EXPECT_EQ(error.rack.kind, FullEffectsParameterError::Kind::RequiresExactToggle);
    EXPECT_EQ(error.id.value(), 22u);
    EXPECT_EQ(error.rack.id, Id::DoublerEnabled);
    // NaN and out-of-range values have their own codes, 3 and 4, and are told apart from the
    // inexact toggle above.
    const auto nan = rig.chain.set_family_effects_normalized(22, NAN);
    ASSERT_FALSE(nan);
    EXPECT_EQ(std::get<FullFamilyEffectsParameterError>(nan.error()).code(), 3);
    EXPECT_EQ(
        std::get<FullFamilyEffectsParameterError>(rig.chain.set_family_effects_normalized(22, 2.0f).error()).code(), 4);
    EXPECT_EQ(rig.chain.family_effects().parameters(), before);

    // The master writes the enable.
    rig.chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(k_gallowmere_master_host_id, 0.0f));
    // Turning the master off must clear both the stage's flag and the rack's enable in the same
    // call, so the two cannot disagree.
    EXPECT_FALSE(rig.chain.gallowmere().enabled());
    EXPECT_EQ(rack_value(rig.chain, Id::DoublerEnabled), 0.0f);
}

// Ids above 130 do not exist; the family id type would otherwise narrow them.
TEST(AmpCabControls, UnknownFamilyIdIsRefusedAndChangesNothing) {
    Rig rig = rig_for();
    const auto before = rig.chain.family_effects().parameters();
    // 256 + 27 is 283, which cut down to eight bits would be 27, an id in the valid range. The
    // check must therefore come before the id is narrowed, and the error must report the full
    // value.
    for (std::uint32_t id : {131u, 256u + 27u, 0xFFFFFFFFu}) {
        const auto refused = rig.chain.set_family_effects_normalized(id, 1.0f);
        ASSERT_FALSE(refused);
        EXPECT_EQ(std::get<UnknownFullFamilyEffectsParameterId>(refused.error()).value, id);
    }
    EXPECT_EQ(rig.chain.family_effects().parameters(), before);
}

TEST(AmpCabControls, RevisionZeroDoublerFlagResetsTheDynamics) {
    AmpCabSessionConfig config;
    config.rack_revision = 0;
    Rig rig = rig_for(48000, config);
    EXPECT_FALSE(rig.chain.doubler_on());
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Doubler, 0.5f));
    EXPECT_TRUE(rig.chain.doubler_on());
    // The wet gain target is 0.2 for an amount of 0.5, while the rack's DoublerAmount takes the
    // 0.5 unscaled and its enable goes to 1.
    EXPECT_EQ(rig.chain.doubler().wet_gain().target(), 0.2f);
    EXPECT_EQ(rack_value(rig.chain, Id::DoublerAmount), 0.5f);
    EXPECT_EQ(rack_value(rig.chain, Id::DoublerEnabled), 1.0f);
    // At revision 0 the same id 22 is a real write: it turns the doubler off, whereas from
    // revision 2 it changes nothing.
    ASSERT_TRUE(rig.chain.set_family_effects_normalized(22, 0.0f));
    EXPECT_FALSE(rig.chain.doubler_on());
}

TEST(AmpCabControls, ChildEnablesReplayOnlyOnChange) {
    Rig rig = rig_for();
    // The host id lies 45 above the family id, so 48 becomes 93, the id that NoControlAllocates
    // uses for its child enable.
    const std::uint32_t host_48 = 48 + 45;
    const float present = rack_value(rig.chain, Id::ModChildPhaser);
    const auto before = rig.chain.family_effects().parameters();
    // Sending the value already present must leave the parameters and the write counter alone.
    rig.chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(host_48, present));
    EXPECT_EQ(rig.chain.family_effects().parameters(), before);
    EXPECT_EQ(rig.chain.child_enable_writes(), 0u);

    // Takes the opposite of whatever the default is, so the next call is a change in either case.
    const float flipped = present >= 0.5f ? 0.0f : 1.0f;
    rig.chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(host_48, flipped));
    EXPECT_EQ(rig.chain.child_enable_writes(), 1u);
    EXPECT_EQ(rack_value(rig.chain, Id::ModChildPhaser), flipped);
    // After the hand-over the enables with ids 47 to 57 must hold exactly 0 or 1, with nothing in
    // between.
    for (std::uint32_t id = 47; id <= 57; ++id) {
        const float v = rack_value(rig.chain, static_cast<Id>(id));
        EXPECT_TRUE(v == 0.0f || v == 1.0f) << id;
    }
    // The same set again: no second hand-over.
    rig.chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(host_48, flipped));
    EXPECT_EQ(rig.chain.child_enable_writes(), 1u);
}

TEST(AmpCabControls, CabBypassRequestAndFade) {
    Rig rig = rig_for();
    const auto cells = rig.chain.cab_bypass_cells();
    const std::uint64_t length = rig.chain.cab_crossfade_length();
    // 960 frames are 20 ms at 48 kHz.
    EXPECT_EQ(length, 960u);
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::CabBypass, 0.0f, true));
    // The request and a full-length fade are published by the control call itself, before a block
    // has run, so a reader on another thread sees the change at once.
    EXPECT_TRUE(cells.request->load());
    EXPECT_EQ(CabBypassStatus::decode(cells.status->load()), (CabBypassStatus{960, true, false}));
    run_silence(rig.chain, 100);
    // Repeating the current request must not restart the fade: after 100 frames 960 - 100 = 860
    // remain, and they still remain after this call.
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::CabBypass, 0.0f, true));
    EXPECT_EQ(CabBypassStatus::decode(cells.status->load()), (CabBypassStatus{860, true, false}));
    // Runs exactly the remaining 860 frames, so settled has to be set on the fade's last frame and
    // not one block later.
    run_silence(rig.chain, 860);
    EXPECT_EQ(CabBypassStatus::decode(cells.status->load()), (CabBypassStatus{0, true, true}));
    EXPECT_EQ(rig.chain.cab_gain(), 0.0f);
    // Back in: a fade toward the cab, settled off at its end.
    rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::CabBypass, 0.0f, false));
    // The way back has the full length again, and settled drops as soon as the request does. At
    // its end the word is all zero: settled marks a finished bypass, not a finished fade.
    EXPECT_EQ(CabBypassStatus::decode(cells.status->load()), (CabBypassStatus{960, false, false}));
    run_silence(rig.chain, 960);
    EXPECT_EQ(CabBypassStatus::decode(cells.status->load()), (CabBypassStatus{0, false, false}));
    EXPECT_EQ(rig.chain.cab_gain(), 1.0f);
}

TEST(AmpCabControls, RampLengths) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        Rig rig = rig_for(rate);
        rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::TunerMute, 0.0f, true));
        EXPECT_TRUE(rig.chain.tuner_mute(0).muted());
        EXPECT_TRUE(rig.chain.tuner_mute(1).muted());
        // The mute ramp is 5 ms rounded up to whole frames: 44100 / 200 is 220.5 and gives 221,
        // while 48000 gives 240.
        EXPECT_EQ(rig.chain.tuner_mute(0).ramp_frames(), (rate + 199) / 200);
        rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::OutputDb, -6.0f));
        // No block has run since the control, so the whole 20 ms ramp remains: 882 frames at 44.1
        // kHz and 960 at 48 kHz.
        EXPECT_EQ(rig.chain.output_safety().ramp(orvel_full_dsp::PreparedFullOutputSafety::Channel::Left).remaining(),
                  (rate * 20 + 999) / 1000);
    }
}

TEST(AmpCabState, CaptureAndApply) {
    Rig rig = factory_rig(48000, 3);
    BriskoFullControlStateV2 state = rig.chain.capture_active_control_state_v2_stopped();
    EXPECT_EQ(state.full_cab_route.selection, *orvel_cab::FullCabSelection::factory(3));

    // Another factory cabinet: nothing applied.
    BriskoFullControlStateV2 changed = state;
    // Two scalars are changed so that a state applied by mistake would show in the capture.
    changed.controls.gate = 0.7f;
    changed.controls.echo = 0.4f;
    // The copied state still names factory cabinet 3; only the resolved source says 4. The
    // resolved source therefore decides, and the call returns true to say the state belongs to
    // another cabinet and was not applied.
    ResolvedBriskoFullControlStateV2 other{changed, {std::nullopt, 4}, false, 0};
    EXPECT_TRUE(rig.chain.apply_resolved_control_state_v2_to_active_cab(other));
    EXPECT_EQ(rig.chain.capture_active_control_state_v2_stopped(), state);
    // A user IR does not match an active factory cabinet either, whatever its ordinal.
    ResolvedBriskoFullControlStateV2 user{
        changed, {impulse_bank(3, 0, stereo_format(48000, 256)).membership(), 0}, false, 0};
    EXPECT_TRUE(rig.chain.apply_resolved_control_state_v2_to_active_cab(user));
    EXPECT_EQ(rig.chain.capture_active_control_state_v2_stopped(), state);

    // The same cabinet: every scalar comes back.
    changed.controls.drive_db = 4.5f;
    changed.controls.eq_high = 0.8f;
    changed.controls.presence = 0.25f;
    changed.controls.depth = 0.6f;
    changed.controls.doubler = 0.3f;
    changed.controls.output_db = -3.0f;
    changed.controls.stored_toggle = true;
    changed.controls.boost_enabled = true;
    changed.controls.tuner_mute = true;
    changed.full_cab_route.bypassed = true;
    // The bypass is stored in two places, the full route and the route inside the controls; both
    // must be set here for the whole-state comparison at the end to match.
    changed.controls.cab_route.bypassed = true;
    ResolvedBriskoFullControlStateV2 same{changed, {std::nullopt, 3}, true, 0};
    // False means the state was applied to the active cabinet, without going through the mailbox.
    EXPECT_FALSE(rig.chain.apply_resolved_control_state_v2_to_active_cab(same));
    // No block runs between apply and capture, so the capture has to report the requested settings
    // and not how far the ramps have come.
    const auto after = rig.chain.capture_active_control_state_v2_stopped();
    // Compares id by id first, so that a failure names the scalar; the whole-state comparison
    // below would only say that something differs.
    for (BriskoFullScalarControlId id = 0; id <= 16; ++id) {
        EXPECT_EQ(after.normalized_scalar(id), changed.normalized_scalar(id)) << int(id);
    }
    EXPECT_EQ(after.full_cab_route, changed.full_cab_route);
    EXPECT_EQ(after, changed);
}

TEST(AmpCabState, VersionOneNeedsTheActiveUserIr) {
    Rig rig = rig_for();  // user IR, tag 7
    const BriskoFullControlState captured = rig.chain.capture_active_control_state_stopped();
    ASSERT_TRUE(captured.cab_route.selection.is_user());
    const auto recall = *captured.cab_route.selection.user_recall();
    // The ordinal is the tag 7 that rig_for gave its impulse bank, which ties the captured state
    // to that cabinet.
    EXPECT_EQ(recall.ordinal, 7u);
    BriskoFullControlState changed = captured;
    changed.gate = 0.4f;
    const orvel_cab::UserIrMembership member{recall.namespace_, recall.ordinal, recall.id};
    orvel_cab::UserIrMembership wrong = member;
    // Namespace and id still match; a different ordinal alone makes it another cabinet.
    wrong.ordinal = 8;
    EXPECT_TRUE(rig.chain.apply_resolved_control_state_to_active_cab({changed, {wrong, 0}, false, 0}));
    // With no user membership the source is a factory cabinet, which cannot match the active user
    // IR, so this state is left unapplied too.
    EXPECT_TRUE(rig.chain.apply_resolved_control_state_to_active_cab({changed, {std::nullopt, 0}, false, 0}));
    EXPECT_EQ(rig.chain.capture_active_control_state_stopped(), captured);
    EXPECT_FALSE(rig.chain.apply_resolved_control_state_to_active_cab({changed, {member, 0}, false, 0}));
    EXPECT_EQ(rig.chain.capture_active_control_state_stopped(), changed);
}

// Host ids reach the same stage values as the typed calls.
TEST(AmpCabControls, HostIdsMatchTypedCalls) {
    struct Row {
        std::uint32_t host;
        float normalized;
    };
    const Row rows[] = {{1, 0.5f},  {2, 1.0f},  {3, 0.8f},  {4, 0.3f},   {8, 0.6f},  {10, 0.2f},
                        {11, 0.7f}, {12, 0.4f}, {13, 0.3f}, {14, 0.25f}, {15, 1.0f}, {9, 1.0f}};
    Rig by_host = rig_for();
    Rig typed = rig_for();
    for (const Row& row : rows) {
        const auto control = BriskoFullLiveControl::from_parameter_id(row.host, row.normalized);
        ASSERT_TRUE(control) << row.host;
        // The scalar member is read below, so the control must be known to be of the scalar kind
        // first.
        ASSERT_EQ(control->kind, BriskoFullLiveControl::Kind::Scalar);
        by_host.chain.apply_live_control(*control);
        // The typed chain gets the very scalar decoded from the host id, so this compares the two
        // ways into the chain and not the mapping of host ids to kinds.
        typed.chain.apply_scalar_control(control->scalar);
    }
    EXPECT_EQ(by_host.chain.capture_active_control_state_v2_stopped(),
              typed.chain.capture_active_control_state_v2_stopped());
    EXPECT_EQ(by_host.chain.family_effects().parameters(), typed.chain.family_effects().parameters());
    EXPECT_EQ(by_host.chain.output_safety().target_gain(), typed.chain.output_safety().target_gain());
    // And they reached the stages.
    const auto s = by_host.chain.capture_active_control_state_stopped();
    // Two chains that ignored every control would also compare equal, so a few values are checked
    // directly: host id 4 at 0.3 must be the echo amount.
    EXPECT_EQ(s.echo, 0.3f);
    EXPECT_EQ(by_host.chain.echo().amount(), 0.3f);
    EXPECT_TRUE(by_host.chain.route(1).boost().enabled());
    EXPECT_TRUE(by_host.chain.tuner_mute(1).muted());
}

TEST(AmpCabControls, NoControlAllocates) {
    Rig rig = rig_for();
    const auto state = rig.chain.capture_active_control_state_v2_stopped();
    // The active cabinet's own membership is used, so the state matches and is really applied
    // under the guard. The pointer from get_if is valid because rig_for installs a user IR.
    const auto resolved = ResolvedBriskoFullControlStateV2{
        state, {*std::get_if<orvel_cab::UserIrMembership>(&rig.chain.cab_slot().active()->source()), 0}, false, 0};
    const auto child = *BriskoFullLiveControl::from_parameter_id(93, 1.0f);
    const auto master = *BriskoFullLiveControl::from_parameter_id(k_gallowmere_master_host_id, 0.0f);
    // The inputs are built above this line, so the guard's scope holds just the control calls.
    platform::testing::HeapActivityGuard guard;
    for (int kind = 0; kind < 16; ++kind) {
        const auto k = static_cast<BriskoFullScalarControlKind>(kind);
        // The two decibel kinds take -2.0, and the rest 0.6, which fits a normalized range. The
        // toggle is true throughout, for the kinds that read it.
        const bool db = k == BriskoFullScalarControlKind::DriveDb || k == BriskoFullScalarControlKind::OutputDb;
        rig.chain.apply_scalar_control(scalar(k, db ? -2.0f : 0.6f, true));
    }
    rig.chain.apply_live_control(child);
    rig.chain.apply_live_control(master);
    (void)rig.chain.set_family_effects_normalized(300, 1.0f);
    (void)rig.chain.capture_active_control_state_stopped();
    (void)rig.chain.capture_active_control_state_v2_stopped();
    // The refusals and captures above must stay off the heap as well; this call is expected to
    // return false, so it covers the path that applies everything.
    EXPECT_FALSE(rig.chain.apply_resolved_control_state_v2_to_active_cab(resolved));
    rig.chain.set_amp_channel_controls({});
}

// ---------------------------------------------------------------------------
// Blocks.

TEST(AmpCabBlocks, RefusalsTouchNothing) {
    Rig rig = rig_for(48000, {}, 128);
    std::vector<float> left(64, 0.25f), right(63, 0.25f);
    const auto mismatch = rig.chain.process_planar_in_place(left, right);
    ASSERT_FALSE(mismatch);
    // The error carries both lengths, left first.
    EXPECT_EQ(mismatch.error(), (AmpCabProcessError{AmpCabProcessError::Kind::LengthMismatch, 64, 63}));
    // Processing is in place, so the lengths must be checked before the first write, or the caller
    // would lose its input on a refusal.
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.25f; }));
    std::vector<float> long_left(129, 0.25f), long_right(129, 0.25f);
    const auto too_long = rig.chain.process_planar_in_place(long_left, long_right);
    ASSERT_FALSE(too_long);
    // One frame over the prepared limit is already refused; the error gives the length asked for
    // and the limit.
    EXPECT_EQ(too_long.error(), (AmpCabProcessError{AmpCabProcessError::Kind::BlockTooLong, 129, 128}));
    EXPECT_TRUE(std::all_of(long_right.begin(), long_right.end(), [](float x) { return x == 0.25f; }));
}

// A linear chain: an impulse of 0.5 comes out latency_frames() later.
TEST(AmpCabBlocks, ImpulseArrivesAfterTheLatency) {
    const auto models = amp_testing::linear_set(1.0f, 1.0f, 1.0f);
    for (const bool bypassed : {false, true}) {
        for (const std::uint32_t rate : k_rates) {
            SCOPED_TRACE(testing::Message() << rate << (bypassed ? " bypassed" : ""));
            AmpCabSessionConfig config;
            config.amp_snapshots = models.snapshots();
            config.amp_identities = models.identities;
            // Depth and the master are set to zero so that they do not add to the impulse, which
            // should leave the linear chain with its height of 0.5.
            config.initial_state.controls.depth = 0.0f;
            Rig rig = rig_for(rate, config);
            rig.chain.apply_live_control(*BriskoFullLiveControl::from_parameter_id(k_gallowmere_master_host_id, 0.0f));
            if (bypassed) rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::CabBypass, 0.0f, true));
            run_silence(rig.chain, rate / 2);  // ramps and fades settle, the amp warms up
            const std::uint64_t latency = rig.chain.latency_frames();
            // The extra 4096 frames leave room for the peak and whatever follows it after the
            // delay.
            std::vector<float> left(latency + 4096, 0.0f), right(latency + 4096, 0.0f);
            left[0] = right[0] = 0.5f;
            run(rig.chain, left, right);
            for (const auto* out : {&left, &right}) {
                // Compared by magnitude, so an inverted peak would be found too and then fail the
                // height check at 48 kHz.
                const auto peak = std::max_element(out->begin(), out->end(),
                                                   [](float a, float b) { return std::abs(a) < std::abs(b); });
                // Signed, because the difference from the latency below can be negative.
                const auto at = static_cast<std::int64_t>(peak - out->begin());
                // At 48 kHz the peak must land on the exact frame at its full height. At the other
                // rates one frame either way is allowed and the height is not checked. The same
                // holds with the cabinet bypassed, so the bypass may not shift the signal.
                if (rate == 48000) {
                    EXPECT_EQ(at, static_cast<std::int64_t>(latency));
                    EXPECT_NEAR(*peak, 0.5f, 1e-4f);
                } else {
                    EXPECT_LE(std::abs(at - static_cast<std::int64_t>(latency)), 1);
                }
            }
        }
    }
}

TEST(AmpCabBlocks, PublishedCabinetCrossfadesAndIsReclaimed) {
    Rig rig = rig_for();
    std::vector<float> left(4800, 0.1f), right(4800, 0.1f);
    // Publishing only hands the bank over; the chain takes it up and starts the fade while it
    // processes the blocks below.
    auto published = rig.control.publish(impulse_bank(8, 5, stereo_format(48000, 256)));
    ASSERT_TRUE(published);
    {
        platform::testing::HeapActivityGuard guard;
        std::vector<float>::size_type done = 0;
        // Four blocks make 256 frames, enough for the new cabinet to have been taken up but not
        // for the fade to end.
        for (; done < 64 * 4; done += 64) {
            ASSERT_TRUE(rig.chain.process_planar_in_place(std::span(left).subspan(done, 64),
                                                          std::span(right).subspan(done, 64)));
        }
        EXPECT_TRUE(rig.chain.cab_slot().fading());
        // Continues from frame 256 to 4800, which is 75 whole blocks of 64 in all, so no subspan
        // runs past the buffer.
        for (; done < left.size(); done += 64) {
            ASSERT_TRUE(rig.chain.process_planar_in_place(std::span(left).subspan(done, 64),
                                                          std::span(right).subspan(done, 64)));
        }
    }
    EXPECT_FALSE(rig.chain.cab_slot().fading());
    EXPECT_EQ(rig.chain.cab_slot().active()->membership().ordinal, 8u);
    // The replaced cabinet comes back to the control side to be released there, so the audio side
    // need not free memory within a block.
    const auto old = rig.control.reclaim();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->membership().ordinal, 7u);
}

TEST(AmpCabBlocks, GuitarPhraseStaysFiniteAndBoundedWithoutHeapActivity) {
    for (const std::uint32_t rate : k_rates) {
        for (const bool identical : {true, false}) {
            SCOPED_TRACE(testing::Message() << rate << (identical ? " identical" : " stereo"));
            Rig rig = factory_rig(rate, 1);
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.4f));
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Doubler, 0.5f));
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Gate, 0.3f));
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::BoostEnabled, 0.0f, true));
            // Plays the third channel with 6 dB of gain on its entry, on top of the boost, to push
            // the signal hard towards the output limit.
            rig.chain.set_amp_channel_controls({.gain_db = {0.0f, 0.0f, 6.0f}, .level_db = {}, .channel = 2});
            auto left = guitar_phrase(rate, rate, 0.0f);
            auto right = identical ? left : guitar_phrase(rate, rate, 0.003f);
            {
                platform::testing::HeapActivityGuard guard;
                // Blocks of 200 stay under the limit of 256; at 44.1 kHz the last one is shortened
                // to 100 frames.
                run(rig.chain, left, right, 200);
            }
            for (const auto* out : {&left, &right}) {
                EXPECT_TRUE(std::all_of(out->begin(), out->end(),
                                        [](float x) { return std::isfinite(x) && std::abs(x) <= 1.0f; }));
            }
            // Silence would pass the finite and bounded checks, so some audible output is required
            // as well.
            EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.01f);
        }
    }
}

TEST(AmpCabFixed, ForwardsControls) {
    const auto format = stereo_format();
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(mailbox);
    auto fixed =
        PreparedFixedHalvornSession::prepare(format, 3, {}, std::move(mailbox->audio), impulse_bank(1, 0, format));
    ASSERT_TRUE(fixed) << to_string(fixed.error());
    EXPECT_FALSE(fixed->session().family_effects().has_live_transposer());
    fixed->apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.3f));
    // Both entry points are tried: a typed control must reach the echo, and host id 1 the gate, of
    // the session held inside.
    EXPECT_EQ(fixed->session().echo().amount(), 0.3f);
    fixed->apply_live_control(*BriskoFullLiveControl::from_parameter_id(1, 0.5f));
    EXPECT_EQ(fixed->session().gate(0).amount(), 0.5f);
}

}  // namespace

namespace {

// The chain's output does not depend on how the host cuts the blocks.
TEST(AmpCabBlocks, BlockSizeInvariance) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<float>> outputs;
        for (const std::size_t block : {std::size_t{256}, std::size_t{37}, std::size_t{1}}) {
            // A fresh rig for each block size, since tails and ramps left from an earlier run
            // would change the output.
            Rig rig = factory_rig(rate, 2);
            // Controls are set before the first block, so their ramps start at frame 0 in each run
            // and must advance by frame, not by block.
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.3f));
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Doubler, 0.4f));
            rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Depth, 0.8f));
            auto left = guitar_phrase(rate, rate / 2, 0.0f);
            auto right = guitar_phrase(rate, rate / 2, 0.002f);
            run(rig.chain, left, right, block);
            // The right side is appended to the left, so one comparison covers both.
            left.insert(left.end(), right.begin(), right.end());
            outputs.push_back(std::move(left));
        }
        // The match is exact, with no tolerance; a value updated once per block would already
        // break it for blocks of 37 or 1.
        EXPECT_TRUE(bit_identical(outputs[0], outputs[1]));
        EXPECT_TRUE(bit_identical(outputs[0], outputs[2]));
    }
}

// A chain prepared on a channel plays that channel from its first block: no
// switch from the clean channel runs. A channel outside 0..2 is refused.
TEST(AmpCabChain, PreparesOnTheGivenAmpChannel) {
    for (const std::size_t channel : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        AmpCabSessionConfig config;
        config.amp_channels.channel = channel;
        Rig rig = rig_for(48000, config);
        auto left = guitar_phrase(48000, 256, 0.0f), right = left;
        run(rig.chain, left, right, 256);
        for (std::size_t path = 0; path < 2; ++path) {
            const auto seen = rig.chain.route(path).bank()->observation();
            // The observation counts channels from 1, so channel 0 is seen as 1. After one block
            // the active and requested channels agree and nothing is warming or fading, which
            // shows that no switch was started.
            EXPECT_EQ(seen.active_channel, channel + 1) << path;
            EXPECT_EQ(seen.requested_channel, channel + 1) << path;
            EXPECT_EQ(seen.warming, 0) << path;
            EXPECT_EQ(seen.crossfading, 0) << path;
        }
    }
    AmpCabSessionConfig config;
    config.amp_channels.channel = 3;
    const auto format = stereo_format();
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(mailbox);
    const auto refused =
        BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio), impulse_bank(1, 0, format));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "AmpChannel(3)");
}

// Each block runs with denormals flushed, whatever the caller's mode, and
// hands the caller's mode back: a phrase and its long tail come out the same
// bits from a caller with the default mode as from one that flushes.
TEST(AmpCabBlocks, BlocksRunWithDenormalsOffAndRestoreTheCallersMode) {
    // Returns its samples through a reference because the ASSERTs inside need a function without a
    // return value.
    const auto render = [](std::uint32_t caller_mode, std::vector<float>& out) {
        Rig rig = factory_rig(48000, 2);
        rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Echo, 0.5f));
        rig.chain.apply_scalar_control(scalar(BriskoFullScalarControlKind::Depth, 0.6f));
        ASSERT_TRUE(rig.chain.set_family_effects_normalized(38, 1.0f));  // reverb on
        auto left = guitar_phrase(48000, 48000, 0.0f);
        // Rounds the length up to whole blocks: 240000 leaves 128 over 256, so it becomes 240128,
        // or 938 blocks. The zeros after the first second let the echo and reverb tails decay
        // towards the denormal range.
        left.resize(5 * 48000 + 256 - 5 * 48000 % 256, 0.0f);
        auto right = left;
        const std::uint32_t saved = _mm_getcsr();
        _mm_setcsr(caller_mode);
        for (std::size_t at = 0; at < left.size(); at += 256) {
            const auto done =
                rig.chain.process_planar_in_place(std::span(left).subspan(at, 256), std::span(right).subspan(at, 256));
            // The mode is read right after the block and the saved one put back before the
            // ASSERTs, so a failure that returns early does not leave the test thread in the
            // caller's mode.
            const std::uint32_t after = _mm_getcsr();
            _mm_setcsr(saved);
            ASSERT_TRUE(done);
            // The whole control register must match, with its sticky exception flags, so putting
            // back just the flush bits would not be enough.
            ASSERT_EQ(after, caller_mode);
            _mm_setcsr(caller_mode);
        }
        _mm_setcsr(saved);
        left.insert(left.end(), right.begin(), right.end());
        out = std::move(left);
    };
    std::vector<float> plain, flushing;
    // 0x1F80 is the default SSE mode, with exceptions masked and denormals kept. The second run
    // adds 0x8040, the flush-to-zero and denormals-are-zero bits.
    ASSERT_NO_FATAL_FAILURE(render(0x1F80, plain));
    ASSERT_NO_FATAL_FAILURE(render(0x1F80 | 0x8040, flushing));
    EXPECT_TRUE(bit_identical(plain, flushing));
}

}  // namespace
