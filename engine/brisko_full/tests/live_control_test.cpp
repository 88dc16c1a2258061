/*
 * Tests the route of a host parameter from its numeric id and float value to the effects that use
 * it. from_parameter_id validates the pair and returns a typed control or an error with a stable
 * code; the family id and normalized value in that control are the form that set_normalized takes.
 * The later tests drive the prepared effects directly in three variants: a live transposer, a
 * pass-through with fixed delay and a pass-through without delay. They check latency, replacement
 * of non-finite samples, ramps, and that refused values leave the state alone.
 */
#include "engine/brisko_full/live_control.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/brisko_full/effects_platform.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using orvel_full_effects_suite::kind_of;
using orvel_full_effects_suite::ParameterKind;
using orvel_full_effects_suite::steps_of;
using FamilyId = FullFamilyEffectsParameterId;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// For accepted specs only; refusals are tested by calling create directly.
FullFamilyEffectsSpec spec_of(std::uint32_t rate, std::uint64_t block = 512, std::uint8_t revision = 0) {
    return FullFamilyEffectsSpec::create(rate, block, revision).value();
}

TEST(BriskoFullLiveControl, EveryKnownHostIdMapsBack) {
    int known = 0;
    for (std::uint32_t id = 0; id <= 200; ++id) {
        SCOPED_TRACE(id);
        bool answered = false;
        // No single value suits all parameters: a toggle takes only exact 0 or 1. An id counts as
        // known once one of the three is accepted, and as unknown on code 7. An id that refuses
        // all three for other reasons fails the test.
        for (const float x : {0.0f, 1.0f, 0.5f}) {
            const auto control = BriskoFullLiveControl::from_parameter_id(id, x);
            if (!control && control.error().code() == 7) {
                EXPECT_EQ(control.error().id, id);
                answered = true;
                break;
            }
            if (control) {
                EXPECT_EQ(control->parameter_id(), id);
                ++known;
                answered = true;
                break;
            }
        }
        EXPECT_TRUE(answered) << "neither unknown nor accepting 0, 1 or 0.5";
    }
    // The total is made up of ids 0 to 15, the transpose ids 16 and 17, 129 rack parameters and
    // the master switch at 84: 16 + 2 + 129 + 1 = 148.
    EXPECT_EQ(known, 148);
}

// Hosts store sessions by these ids: the rack's rows must keep them.
TEST(BriskoFullLiveControl, RackHostIdsKeepTheirThreeRanges) {
    for (std::uint32_t rack = 0; rack < orvel_full_effects_suite::k_parameter_count; ++rack) {
        SCOPED_TRACE(rack);
        // Rack ids 0 to 46 map to hosts 18 to 64, 47 to 57 to hosts 92 to 102, and 58 onward to
        // hosts from 104. For example, rack 47 is host 92 and rack 58 is host 104, which leaves
        // 103 unused.
        const std::uint32_t host = rack <= 46 ? rack + 18 : rack <= 57 ? rack + 45 : rack + 46;
        const auto control = BriskoFullLiveControl::from_parameter_id(host, 0.0f);
        ASSERT_TRUE(control) << to_string(control.error());
        EXPECT_EQ(control->family_id, FamilyId::from_u32(rack).value());
        EXPECT_EQ(control->parameter_id(), host);
    }
}

TEST(BriskoFullLiveControl, TheTablesSpecialCases) {
    struct Row {
        std::uint32_t id;
        float x;
        int code;  // -1: success
    };
    // Codes depend on the kind of parameter. The master at 84 answers 8 to anything but exact 0 or
    // 1, NaN included. Toggle 16 reports non-finite (3) and out of range (4) before inexact (5),
    // while the rack toggle at 18 uses 2 for inexact. -0.0 is refused although it compares equal
    // to 0.0. Ids 65, 91, 103 and 175 lie in the gaps around the known ranges.
    const Row rows[] = {
        {84, 0.5f, 8},  {84, -0.0f, 8}, {84, k_nan, 8}, {84, 1.0f, -1}, {84, 0.0f, -1},  {16, 0.3f, 5},
        {16, -0.0f, 5}, {16, k_nan, 3}, {16, 1.5f, 4},  {16, 1.0f, -1}, {17, 0.49f, -1}, {103, 0.0f, 7},
        {175, 0.0f, 7}, {65, 0.0f, 7},  {91, 0.5f, 7},  {18, k_inf, 3}, {18, 0.5f, 2},   {18, -0.5f, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id) + " " + std::to_string(row.x));
        const auto control = BriskoFullLiveControl::from_parameter_id(row.id, row.x);
        if (row.code < 0) {
            ASSERT_TRUE(control) << to_string(control.error());
        } else {
            ASSERT_FALSE(control);
            EXPECT_EQ(control.error().code(), row.code);
        }
    }
    const auto master = BriskoFullLiveControl::from_parameter_id(84, 1.0f).value();
    EXPECT_EQ(master.kind, BriskoFullLiveControl::Kind::GallowmereMaster);
    EXPECT_TRUE(master.master);
    EXPECT_FALSE(BriskoFullLiveControl::from_parameter_id(84, 0.0f)->master);

    const auto shift = BriskoFullLiveControl::from_parameter_id(17, 0.49f).value();
    EXPECT_EQ(shift.kind, BriskoFullLiveControl::Kind::FamilyEffect);
    EXPECT_EQ(shift.family_id, FamilyId::transpose_shift());
    // The shift has 12 steps: 0.49 x 12 = 5.88 rounds to 6, so the control carries 6/12 rather
    // than the raw 0.49.
    EXPECT_EQ(shift.value, 6.0f / 12.0f);

    const auto enable = BriskoFullLiveControl::from_parameter_id(16, 0.3f);
    // The error carries the family id, 129 for the transpose toggle, and not the host id 16 that
    // was passed in.
    EXPECT_EQ(enable.error().family.id.value(), 129u);
    EXPECT_EQ(to_string(enable.error()), "RequiresExactToggle { id: TransposeEnabled }");
    EXPECT_EQ(to_string(BriskoFullLiveControl::from_parameter_id(103, 0.0f).error()), "UnknownParameterId { id: 103 }");
    EXPECT_EQ(BriskoFullLiveControl::from_parameter_id(175, 0.0f).error().id, 175u);
}

TEST(BriskoFullLiveControl, SteppedRackValuesArriveOnTheirGrid) {
    int stepped = 0;
    for (std::uint32_t host = 18; host <= 174; ++host) {
        const auto probe = BriskoFullLiveControl::from_parameter_id(host, 0.0f);
        // The host range also contains unused ids and the master at 84, so both are skipped. The
        // checks must stay in this order, since probe may hold an error and rack_id is meant for
        // rack parameters.
        if (!probe || probe->kind != BriskoFullLiveControl::Kind::FamilyEffect || !probe->family_id.is_rack()) continue;
        const auto id = probe->family_id.rack_id();
        if (kind_of(id) != ParameterKind::Stepped) continue;
        ++stepped;
        const float n = static_cast<float>(steps_of(id));
        const float value = BriskoFullLiveControl::from_parameter_id(host, 0.37f)->value;
        // A value on the grid k/n gives a whole number when multiplied by n. With n = 4, 0.37
        // would become 0.25.
        EXPECT_EQ(value * n, std::round(value * n)) << host;
        // The nearest grid point is at most half a step away; the small extra term absorbs float
        // rounding.
        EXPECT_NEAR(value, 0.37f, 0.5f / n + 1e-6f) << host;
        // Shows that the value was really moved to the grid and not just passed along.
        EXPECT_NE(value, 0.37f);
    }
    // Fails if the loop found no stepped parameter, in which case nothing above would have been
    // checked.
    EXPECT_GT(stepped, 0);
}

// A host that sends NaN, -0.0 on a toggle or 1.5 on the scalar ids gets the
// error back; it must not abort the process.
TEST(BriskoFullLiveControl, LegacyIdsReturnTheirErrors) {
    for (std::uint32_t id = 0; id < 16; ++id) {
        for (const float x : {k_nan, -0.0f, 1.5f}) {
            SCOPED_TRACE(std::to_string(id) + " " + std::to_string(x));
            const auto plain = BriskoFullLiveControl::from_parameter_id(id, x);
            const auto legacy = BriskoFullLiveControl::from_parameter_id_with_legacy_field(id, 7, x);
            // Both entry points must agree on acceptance before either error is read. Some of
            // these ids accept -0.0, so success is a valid outcome here and must then give a
            // Scalar.
            ASSERT_EQ(plain.has_value(), legacy.has_value());
            if (!plain) {
                EXPECT_EQ(legacy.error(), plain.error());
                // Ids 0 to 15 report their refusals under the single code 9, whichever value
                // caused them.
                EXPECT_EQ(legacy.error().code(), 9);
            } else {
                EXPECT_EQ(legacy->kind, BriskoFullLiveControl::Kind::Scalar);
            }
        }
        // Repeats the refusals with legacy field 0, so the result does not hinge on the field
        // value 7 used above.
        EXPECT_FALSE(BriskoFullLiveControl::from_parameter_id_with_legacy_field(id, 0, 1.5f));
        EXPECT_FALSE(BriskoFullLiveControl::from_parameter_id_with_legacy_field(id, 0, k_nan));
    }
    EXPECT_FALSE(BriskoFullLiveControl::from_parameter_id_with_legacy_field(0, 0, -0.0f)) << "StoredToggle";
    // An id outside the legacy range gives the same kind of control through this entry point as
    // through the plain one.
    EXPECT_EQ(BriskoFullLiveControl::from_parameter_id_with_legacy_field(84, 0, 1.0f)->kind,
              BriskoFullLiveControl::Kind::GallowmereMaster);
}

TEST(FullFamilyEffectsParameterId, SymbolsTextsAndChildEnables) {
    using orvel_full_effects_suite::FullEffectsParameterId;
    // A default-constructed rack id is parameter 0. to_string gives the name used in error texts,
    // symbol the lower-case form.
    EXPECT_EQ(to_string(FamilyId::rack(FullEffectsParameterId{})), "Rack(PostEqEnabled)");
    EXPECT_EQ(symbol(FamilyId::rack(FullEffectsParameterId{})), "post_eq_enabled");
    EXPECT_EQ(to_string(FamilyId::transpose_enabled()), "TransposeEnabled");
    EXPECT_EQ(to_string(FamilyId::transpose_shift()), "TransposeShift");
    EXPECT_EQ(symbol(FamilyId::transpose_enabled()), "transpose_enabled");
    EXPECT_EQ(symbol(FamilyId::transpose_shift()), "transpose_shift");
    EXPECT_EQ(symbol(*FamilyId::from_u32(128)), "reverb_quorl_mix");
    EXPECT_EQ(to_string(FamilyId::from_u32(131).error()), "unknown Full family effects parameter ID 131");
    for (std::uint32_t v = 0; v <= 130; ++v) {
        // The child enables are exactly rack ids 47 to 57, the same block that has its own host
        // range, 92 to 102.
        EXPECT_EQ(is_child_enable_parameter(*FamilyId::from_u32(v)), v >= 47 && v <= 57) << v;
    }
    // Only the kind is set, so the printed id is the default one of the error type.
    FullFamilyEffectsParameterError nonfinite{FullFamilyEffectsParameterError::Kind::NonFinite};
    EXPECT_EQ(to_string(nonfinite), "NonFinite { id: TransposeEnabled }");
    FullFamilyEffectsParameterError transpose{FullFamilyEffectsParameterError::Kind::Transpose};
    // One below -12, the lowest shift.
    transpose.transpose.shift = -13;
    EXPECT_EQ(to_string(transpose), "Transpose(ShiftOutsideRange(-13))");
    EXPECT_EQ(transpose.code(), 6);
}

TEST(FullFamilyEffectsSpec, RefusesRateThenBlock) {
    EXPECT_EQ(to_string(FullFamilyEffectsSpec::create(32000, 512, 0).error()),
              "Transpose(UnsupportedSampleRate(32000))");
    EXPECT_EQ(to_string(FullFamilyEffectsSpec::create(48000, 4097, 0).error()),
              "Transpose(UnsupportedMaximumBlockFrames(4097))");
    // The rate is reported even with a block length of 0, so callers can rely on the rate check
    // coming first.
    EXPECT_EQ(FullFamilyEffectsSpec::create(32000, 0, 0).error().transpose.kind,
              capo_live::TransposePrepareError::Kind::UnsupportedSampleRate);
    EXPECT_EQ(FullFamilyEffectsSpec::with_rack_revision(96000, 4096, 1).value(),
              FullFamilyEffectsSpec::create(96000, 4096, 1).value());
}

// The frame at which a unit impulse comes out on the left.
std::int64_t impulse_delay(PreparedFullFamilyEffects& effects, std::size_t frames) {
    // Returns the index of the first nonzero left sample, -2 if that sample is not exactly 1.0, or
    // -1 if nothing came out. The spec needs a block limit of at least 512.
    std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
    l[0] = 1.0f;
    for (std::size_t at = 0; at < frames; at += 512) {
        const std::size_t n = std::min<std::size_t>(512, frames - at);
        EXPECT_TRUE(effects.process_pre_amp_in_place(std::span(l).subspan(at, n), std::span(r).subspan(at, n)));
    }
    for (std::size_t t = 0; t < frames; ++t) {
        // Demanding exactly 1.0 proves that the path only delays and neither scales nor smears the
        // impulse.
        if (l[t] != 0.0f) return l[t] == 1.0f ? static_cast<std::int64_t>(t) : -2;
    }
    return -1;
}

TEST(PreparedFullFamilyEffects, PassThroughLatencies) {
    struct Row {
        std::uint32_t rate;
        std::uint8_t revision;
        std::int64_t delay;
    };
    // The delay is 1024 frames at 44100 and 48000 and doubles at 96000; revision 1 doubles it
    // again, up to 4096.
    const Row rows[] = {{48000, 0, 1024}, {96000, 0, 2048}, {48000, 1, 2048}, {96000, 1, 4096}, {44100, 0, 1024}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " revision " + std::to_string(row.revision));
        auto fixed = PreparedFullFamilyEffects::prepare_fixed_halvorn(spec_of(row.rate, 512, row.revision));
        EXPECT_EQ(fixed.transpose_latency_frames(), static_cast<std::uint64_t>(row.delay));
        // 6000 frames are enough for the longest delay of 4096 to show. The immediate variant
        // needs far fewer, as its impulse must come out at frame 0 for each row.
        EXPECT_EQ(impulse_delay(fixed, 6000), row.delay);
        auto immediate = PreparedFullFamilyEffects::prepare_immediate_halvorn(spec_of(row.rate, 512, row.revision));
        EXPECT_EQ(impulse_delay(immediate, 600), 0);
    }
}

TEST(PreparedFullFamilyEffects, PassThroughSanitizesAndCounts) {
    // The block equals the 1024-frame delay of this spec, so the first call returns only silence
    // and the second returns exactly the input of the first.
    auto fixed = PreparedFullFamilyEffects::prepare_fixed_halvorn(spec_of(48000, 1024));
    std::vector<float> l(1024), r(1024);
    // Rising values make each sample distinct, so a delay wrong by a single frame is noticed.
    for (std::size_t t = 0; t < 1024; ++t) l[t] = r[t] = 0.001f * static_cast<float>(t + 1);
    l[5] = k_inf;
    const std::vector<float> input_l = l, input_r = r;
    {
        platform::testing::AllocationGuard guard;
        ASSERT_TRUE(fixed.process_pre_amp_in_place(l, r));
    }
    // The bit comparison also rejects -0.0, which a float comparison with zero would accept.
    for (std::size_t t = 0; t < 1024; ++t) ASSERT_EQ(std::bit_cast<std::uint32_t>(l[t]), 0u) << t;
    EXPECT_EQ(fixed.transpose_nonfinite_counts().input_left, 1u);
    EXPECT_EQ(fixed.transpose_nonfinite_counts().input_right, 0u);
    std::vector<float> l2(1024, 0.0f), r2(1024, 0.0f);
    ASSERT_TRUE(fixed.process_pre_amp_in_place(l2, r2));
    for (std::size_t t = 0; t < 1024; ++t) {
        // The infinite sample was replaced by zero on its way in, and its neighbours and the right
        // side are untouched.
        ASSERT_EQ(l2[t], t == 5 ? 0.0f : input_l[t]) << t;
        ASSERT_EQ(r2[t], input_r[t]) << t;
    }

    auto immediate = PreparedFullFamilyEffects::prepare_immediate_halvorn(spec_of(48000));
    std::vector<float> il = {0.5f, k_nan, 0.25f}, ir = {0.1f, 0.2f, 0.3f};
    ASSERT_TRUE(immediate.process_pre_amp_in_place(il, ir));
    EXPECT_EQ(il, (std::vector<float>{0.5f, 0.0f, 0.25f}));
    EXPECT_EQ(immediate.transpose_nonfinite_counts().input_left, 1u);
}

TEST(PreparedFullFamilyEffects, TransposeOnAPassThroughStaysOff) {
    auto fixed = PreparedFullFamilyEffects::prepare_fixed_halvorn(spec_of(48000));
    ASSERT_TRUE(fixed.set_normalized(FamilyId::transpose_enabled(), 1.0f));
    ASSERT_TRUE(fixed.set_normalized(FamilyId::transpose_shift(), 0.25f));
    // The calls succeed, but a pass-through has no transposer to drive, so its record keeps
    // reporting transpose off and shift 0.
    EXPECT_FALSE(fixed.parameters().transpose_enabled);
    EXPECT_EQ(fixed.parameters().transpose_shift, 0);
    // Values are still validated on a pass-through, so an inexact toggle gets its usual error.
    const auto refused = fixed.set_normalized(FamilyId::transpose_enabled(), 0.3f);
    EXPECT_EQ(refused.error().code(), 5);
    FullFamilyEffectsParameters record;
    record.transpose_enabled = true;
    record.transpose_shift = -5;
    // Writing a whole record must not get around the rule that single values obey.
    fixed.apply_parameters(record);
    EXPECT_FALSE(fixed.parameters().transpose_enabled);
    EXPECT_EQ(fixed.parameters().transpose_shift, 0);
}

TEST(PreparedFullFamilyEffects, LiveTransposerRetargetsOnlyOnAChange) {
    for (const std::uint32_t rate : {44100u, 96000u}) {
        SCOPED_TRACE(rate);
        auto effects = PreparedFullFamilyEffects::prepare(spec_of(rate, 256), {});
        ASSERT_TRUE(effects.has_live_transposer());
        {
            platform::testing::AllocationGuard guard;
            ASSERT_TRUE(effects.set_normalized(FamilyId::transpose_enabled(), 1.0f));
            EXPECT_EQ(effects.live_transposer()->mix_target(), 0.0) << "enabled with shift 0: no wet";
            ASSERT_TRUE(effects.set_normalized(FamilyId::transpose_shift(), 0.49f));
        }
        // 0.49 lands on step 6 of 12, and the steps count up from -12, so the shift is 6 - 12 =
        // -6.
        EXPECT_EQ(effects.parameters().transpose_shift, -6);
        EXPECT_EQ(effects.live_transposer()->shift(), -6);
        EXPECT_EQ(effects.live_transposer()->mix_target(), 1.0);
        EXPECT_TRUE(effects.live_transposer()->ramp_running());
        // The ramp lasts 20 ms: 882 frames at 44100 and 1920 at 96000.
        const std::size_t ramp = std::max<std::size_t>(1, rate / 50);
        // One frame less than the ramp, so the single frame processed afterwards pins down exactly
        // where it ends.
        std::vector<float> l(ramp - 1, 0.1f), r(ramp - 1, 0.1f);
        for (std::size_t at = 0; at < l.size(); at += 256) {
            const std::size_t n = std::min<std::size_t>(256, l.size() - at);
            ASSERT_TRUE(effects.process_pre_amp_in_place(std::span(l).subspan(at, n), std::span(r).subspan(at, n)));
        }
        EXPECT_TRUE(effects.live_transposer()->ramp_running());
        float one_l = 0.1f, one_r = 0.1f;
        ASSERT_TRUE(effects.process_pre_amp_in_place(std::span(&one_l, 1), std::span(&one_r, 1)));
        EXPECT_FALSE(effects.live_transposer()->ramp_running());
        EXPECT_EQ(effects.live_transposer()->mix(), 1.0);
        // The same value again (and another value of the same step) starts nothing.
        ASSERT_TRUE(effects.set_normalized(FamilyId::transpose_shift(), 0.49f));
        // 0.5 x 12 = 6 is the step that 0.49 rounds to, so the target stays the same and no new
        // ramp may start.
        ASSERT_TRUE(effects.set_normalized(FamilyId::transpose_shift(), 0.5f));
        EXPECT_FALSE(effects.live_transposer()->ramp_running());
        // A refused value changes nothing.
        EXPECT_EQ(effects.set_normalized(FamilyId::transpose_shift(), k_nan).error().code(), 3);
        EXPECT_EQ(effects.parameters().transpose_shift, -6);
    }
}

TEST(PreparedFullFamilyEffects, RackValuesAndProcessingWithoutAllocation) {
    auto effects = PreparedFullFamilyEffects::prepare(spec_of(48000, 256), {});
    auto fixed = PreparedFullFamilyEffects::prepare_fixed_halvorn(spec_of(48000, 256));
    std::vector<float> l(256, 0.1f), r(256, -0.1f);
    // Declared outside the guarded scope so that the error can be turned into text afterwards, as
    // building strings may allocate.
    std::expected<void, FullFamilyEffectsParameterError> refused;
    {
        platform::testing::AllocationGuard guard;
        ASSERT_TRUE(effects.set_normalized(*FamilyId::from_u32(15), 1.0f));  // mod_enabled
        refused = effects.set_normalized(*FamilyId::from_u32(15), 0.5f);
        effects.set_child_enables(1, 1, 1);
        (void)effects.maximum_tail_frames();
        ASSERT_TRUE(effects.process_pre_amp_in_place(l, r));
        ASSERT_TRUE(effects.process_post_gallowmere_in_place(l, r));
        // Sides of 256 and 10 frames do not match, and this refusal path must not allocate either.
        ASSERT_FALSE(effects.process_post_gallowmere_in_place(l, std::span(r).first(10)));
        effects.reset();
        fixed.reset();
        ASSERT_TRUE(fixed.process_pre_amp_in_place(l, r));
    }
    // The toggle keeps the 1.0 set first: neither the refused 0.5 nor the later reset changed it.
    EXPECT_EQ(effects.rack().parameters().get(orvel_full_effects_suite::FullEffectsParameterId{15}), 1.0f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 2);
    EXPECT_EQ(to_string(refused.error()), "Rack(RequiresExactToggle { id: ModEnabled })");
}

}  // namespace
