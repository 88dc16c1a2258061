/*
 * Checks the parameter table and the record built on it: names, kinds and step counts, conversion
 * from numbers, defaults, writes, and the mappings to physical units. Ids are mostly walked by
 * index, and the family functions tie each child copy to the generic it follows. Each test builds
 * its own record from the defaults. In the write test all rows share one record, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;
using Kind = FullEffectsParameterError::Kind;

// Exposes the float's bit pattern, so that 0.0 and -0.0 count as different values, which == would
// not see.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
// Plain cast without a range check: the index must be below k_parameter_count.
// parameter_id_from_u32 is the checked way in.
Id id_at(std::size_t i) { return static_cast<Id>(i); }

TEST(ParameterSymbols, SpotChecksAndVariantNames) {
    struct Case {
        std::size_t id;
        const char* symbol;
    };
    // Pairing numbers with symbols pins the numbering as well as the spelling: inserting an id in
    // the middle would shift the later rows.
    const Case cases[] = {
        {0, "post_eq_enabled"},         {46, "tempo"},
        {58, "mod_chorus_rate"},        {77, "mod_tremolo_stereo"},
        {78, "delay_analog_sync"},      {95, "delay_digital_ping_pong"},
        {105, "reverb_room_pre_delay"}, {128, "reverb_quorl_mix"},
        {31, "delay_division"},         {57, "reverb_child_quorl"},
    };
    for (const Case& c : cases) EXPECT_EQ(symbol(id_at(c.id)), c.symbol) << c.id;
    EXPECT_EQ(to_string(Id::PostEqBand1Frequency), "PostEqBand1Frequency");
    EXPECT_EQ(to_string(id_at(57)), "ReverbChildQuorl");
    EXPECT_EQ(to_string(Id::DelayTapePingPong), "DelayTapePingPong");
}

// Every variant name is the symbol in upper camel case, and every copy's symbol
// is its generic's with the child's name inserted after the family prefix.
TEST(ParameterSymbols, StructureOfAllIds) {
    // Rows follow the order of k_families and columns the child index. The delay family has three
    // children (its division copies are 80, 89 and 98), so its fourth entry only pads the row.
    const char* const children[3][4] = {{"chorus", "phaser", "flanger", "tremolo"},
                                        {"analog", "digital", "tape", ""},
                                        {"room", "plate", "hall", "quorl"}};
    for (std::size_t i = 0; i < k_parameter_count; ++i) {
        const Id id = id_at(i);
        std::string camel;
        // Starts true so that the first letter is raised too: "mod_chorus_rate" becomes
        // "ModChorusRate".
        bool upper = true;
        for (char ch : symbol(id)) {
            if (ch == '_') {
                upper = true;
                continue;
            }
            // std::toupper is undefined for negative values other than EOF, hence the cast through
            // unsigned char. Digits pass unchanged.
            camel += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        }
        EXPECT_EQ(variant_name(id), camel) << i;

        for (std::size_t f = 0; f < k_families.size(); ++f) {
            const ParameterFamily& family = k_families[f];
            if (!family.holds_copy(i)) continue;
            const Id generic = family.generic(id);
            const std::size_t child = family.child_of(id);
            // Fatal on purpose: child indexes the table of names a few lines below.
            ASSERT_LT(child, family.children);
            // Round trip: splitting a copy into generic and child and joining them again must give
            // the same id.
            EXPECT_EQ(family.copy(generic, child), id) << i;
            std::string sym(symbol(id));
            // The underscore is searched for and erased with the name, so "mod_chorus_rate"
            // shrinks to "mod_rate" and not to "mod__rate".
            const std::string name = std::string("_") + children[f][child];
            const auto at = sym.find(name);
            ASSERT_NE(at, std::string::npos) << sym;
            sym.erase(at, name.size());
            EXPECT_EQ(sym, symbol(generic)) << i;
        }
    }
    // Copies of one generic lie a fixed stride apart: ModRate has 58, 63, 68 and 73, so child 3 is
    // 58 + 3 x 5 = 73. Delay copies are 9 apart, so ping-pong goes from 95 (digital) to 104
    // (tape).
    EXPECT_EQ(static_cast<int>(k_modulation_family.copy(Id::ModRate, 3)), 73);
    EXPECT_EQ(static_cast<int>(k_delay_family.copy(Id::DelayPingPong, 2)), 104);
    EXPECT_EQ(static_cast<int>(k_reverb_family.generic(Id::ReverbQuorlMix)), 45);
}

// A child copy is validated as its generic is.
TEST(ParameterKinds, CopiesShareTheirGenericsKindAndSteps) {
    int stepped = 0;
    for (std::size_t i = 0; i < k_parameter_count; ++i) {
        const Id id = id_at(i);
        if (kind_of(id) == ParameterKind::Stepped) {
            ++stepped;
            EXPECT_GE(steps_of(id), 2u) << i;
        } else {
            // Every kind other than Stepped reports 0 steps, so a step count above 0 also
            // identifies a stepped id.
            EXPECT_EQ(steps_of(id), 0u) << i;
        }
        const auto family = family_of_copy(id);
        if (!family) continue;
        EXPECT_EQ(kind_of(id), kind_of(family->generic(id))) << i;
        EXPECT_EQ(steps_of(id), steps_of(family->generic(id))) << i;
    }
    EXPECT_EQ(stepped, 4 + 3);  // the three modes and the division, and the delay copies' divisions
}

// 128 is the last id and 129 the first refused number. The largest 32-bit value shows that the
// message prints the number unsigned and at full width.
TEST(ParameterIds, ConversionFromNumbers) {
    EXPECT_EQ(parameter_id_from_u32(0).value(), Id::PostEqEnabled);
    EXPECT_EQ(parameter_id_from_u32(128).value(), Id::ReverbQuorlMix);
    const auto unknown = parameter_id_from_u32(129);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().value, 129u);
    EXPECT_EQ(to_string(unknown.error()), "unknown Full effects parameter ID 129");
    EXPECT_EQ(to_string(parameter_id_from_u32(4294967295u).error()), "unknown Full effects parameter ID 4294967295");
}

TEST(ParameterDefaults, TableValuesAndCopiesEqualGenerics) {
    const auto p = FullEffectsParameters::default_parameters();
    EXPECT_EQ(bits(p[Id::DelayDivision]), bits(4.0f / 9.0f));
    // The decimal literal rounds to the same float as 4/9, step 4 on a scale of ninths.
    EXPECT_EQ(bits(p[Id::DelayDivision]), bits(0.44444445f));
    EXPECT_EQ(p[Id::PostEqHighPass], 0.21f);
    EXPECT_EQ(p[Id::ModRate], 0.32f);
    EXPECT_EQ(p[Id::ReverbMix], 0.22f);
    EXPECT_EQ(p[Id::Tempo], 0.5f);
    // Comparing bits with 0 accepts +0 only; a default of -0 would fail.
    for (std::size_t i = 47; i <= 57; ++i) EXPECT_EQ(bits(p[id_at(i)]), 0u) << i;
    for (std::size_t i = 58; i < k_parameter_count; ++i) {
        const auto family = family_of_copy(id_at(i));
        ASSERT_TRUE(family.has_value()) << i;
        EXPECT_EQ(bits(p[id_at(i)]), bits(p[family->generic(id_at(i))])) << i;
    }
    // Every default is a valid record value: writing it back changes nothing.
    auto copy = p;
    // Writing a generic also overwrites its copies, so the record survives this loop only because
    // defaults agree within each family and already sit on their quantized steps.
    for (std::size_t i = 0; i < k_parameter_count; ++i) {
        ASSERT_TRUE(copy.set_normalized(id_at(i), p[id_at(i)]).has_value()) << i;
    }
    EXPECT_TRUE(copy == p);
}

// One table of writes, each applied to the record left by the rows before it.
TEST(ParameterWrites, ValidationQuantizationAndWriteThrough) {
    auto p = FullEffectsParameters::default_parameters();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Expect {
        std::size_t id;
        float value;
    };
    struct Case {
        Id id;
        float value;
        std::optional<Kind> error;
        std::vector<Expect> changed;  // every id whose bits change, with its new value
    };
    // Stepped values snap to the nearest step: division 0.5 x 9 = 4.5 gives 5/9, 0.4 x 9 = 3.6
    // gives 4/9, and mode 0.5 x 3 = 1.5 gives 2/3. Writing a generic reaches every copy, even one
    // set separately before; writing a copy leaves the generic alone. Non-finite input is reported
    // as such even for a toggle. A toggle refuses -0, while a continuous id stores it as +0.
    const std::vector<Case> cases = {
        {Id::ModRate, 0.8f, std::nullopt, {{17, 0.8f}, {58, 0.8f}, {63, 0.8f}, {68, 0.8f}, {73, 0.8f}}},
        {Id::ModPhaserRate, 0.1f, std::nullopt, {{63, 0.1f}}},
        {Id::DelayEnabled, 0.5f, Kind::RequiresExactToggle, {}},
        {Id::DelayAnalogSync, 0.5f, Kind::RequiresExactToggle, {}},
        {Id::ReverbEnabled, -0.0f, Kind::RequiresExactToggle, {}},
        {Id::DelayEnabled, 1.0f, std::nullopt, {{27, 1.0f}}},
        {Id::DelayDivision,
         0.5f,
         std::nullopt,
         {{31, 5.0f / 9.0f}, {80, 5.0f / 9.0f}, {89, 5.0f / 9.0f}, {98, 5.0f / 9.0f}}},
        {Id::DelayTapeDivision, 1.0f, std::nullopt, {{98, 1.0f}}},
        {Id::DelayDivision,
         0.4f,
         std::nullopt,
         {{31, 4.0f / 9.0f}, {80, 4.0f / 9.0f}, {89, 4.0f / 9.0f}, {98, 4.0f / 9.0f}}},
        {Id::ModMode, 0.5f, std::nullopt, {{16, 2.0f / 3.0f}}},
        {Id::DelayMode, 0.5f, std::nullopt, {{28, 0.5f}}},
        {Id::DelayMode, 0.74f, std::nullopt, {{28, 0.5f}}},  // 1.48 rounds to 1: already 1/2
        {Id::ReverbMode, 1.0f, std::nullopt, {{39, 1.0f}}},
        {Id::PostEqHighPass, 1.0000001f, Kind::OutOfRange, {}},
        {Id::PostEqHighPass, -1e-30f, Kind::OutOfRange, {}},
        {Id::ModEnabled, nan, Kind::NonFinite, {}},
        {Id::ModEnabled, -inf, Kind::NonFinite, {}},
        {Id::Tempo, inf, Kind::NonFinite, {}},
        {Id::ReverbChildHall, 0.37f, std::nullopt, {{56, 0.37f}}},  // child enables are continuous
        {Id::Tempo, -0.0f, std::nullopt, {{46, 0.0f}}},
        {Id::ModPhaserRate, 0.1f, std::nullopt, {}},  // same value again
    };
    for (std::size_t row = 0; row < cases.size(); ++row) {
        const Case& c = cases[row];
        // Snapshot of the record before this row: a refused write must leave it equal to this, and
        // an accepted one may differ only in the listed ids.
        const auto before = p;
        const auto result = p.set_normalized(c.id, c.value);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << row;
            EXPECT_EQ(result.error(), (FullEffectsParameterError{*c.error, c.id})) << row;
            EXPECT_TRUE(p == before) << row;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << row;
        // Checks all ids, not just the listed ones, so a write that spills into another family or
        // misses a copy is caught.
        for (std::size_t i = 0; i < k_parameter_count; ++i) {
            float expected = before[id_at(i)];
            for (const Expect& e : c.changed)
                if (e.id == i) expected = e.value;
            EXPECT_EQ(bits(p[id_at(i)]), bits(expected)) << "row " << row << " id " << i;
        }
    }
    // Voice 1 is the phaser copy, set to 0.1 on its own. Voice 7 lies past the last child and
    // still yields a value, 0.8, which the generic and the tremolo copy both hold.
    EXPECT_EQ(p.voice_normalized(Id::ModRate, 1), 0.1f);
    EXPECT_EQ(p.voice_normalized(Id::ModRate, 7), 0.8f);
    EXPECT_EQ(p.voice_normalized(Id::DelayDivision, 2), 4.0f / 9.0f);
    EXPECT_EQ(p.voice_normalized(Id::Tempo, 0), p[Id::Tempo]);  // not a family id
    // Modes and divisions read back as step numbers: 2/3 on thirds is 2, 1/2 on halves is 1, and
    // 4/9 on ninths is 4.
    EXPECT_EQ(p.mod_mode(), 2u);
    EXPECT_EQ(p.delay_mode(), 1u);
    EXPECT_EQ(p.reverb_mode(), 3u);
    EXPECT_EQ(p.delay_division(), 4u);
    EXPECT_EQ(p.delay_division_voice(2), 4u);  // the 0.4 write reached the tape copy too
}

TEST(ParameterWrites, ErrorText) {
    // The text carries the variant name, DelayEnabled, and not the symbol with underscores.
    EXPECT_EQ(to_string(FullEffectsParameterError{Kind::RequiresExactToggle, Id::DelayEnabled}),
              "RequiresExactToggle { id: DelayEnabled }");
    EXPECT_EQ(to_string(FullEffectsParameterError{Kind::NonFinite, Id::Tempo}), "NonFinite { id: Tempo }");
}

TEST(ParameterMappings, EndPointsAndMixCurves) {
    using namespace mapping;
    // EXPECT_FLOAT_EQ allows 4 units in the last place, while EXPECT_EQ demands the exact float,
    // as at the upper ends of both mix curves.
    EXPECT_FLOAT_EQ(delay_mix(0.75f), 0.6375f);
    EXPECT_EQ(delay_mix(1.0f), 1.5f);
    EXPECT_FLOAT_EQ(reverb_mix(0.75f), 0.5625f);
    EXPECT_EQ(reverb_mix(1.0f), 1.5f);
    EXPECT_FLOAT_EQ(mod_rate_hz(0.0f), 0.05f);
    EXPECT_FLOAT_EQ(mod_rate_hz(1.0f), 8.0f);
    EXPECT_FLOAT_EQ(delay_free_millis(0.0f), 20.0f);
    EXPECT_FLOAT_EQ(delay_free_millis(1.0f), 1500.0f);
    EXPECT_FLOAT_EQ(delay_tone_hz(0.0f), 1500.0f);
    EXPECT_FLOAT_EQ(delay_tone_hz(1.0f), 18000.0f);
    EXPECT_FLOAT_EQ(reverb_decay_seconds(0.0f), 0.25f);
    EXPECT_FLOAT_EQ(reverb_decay_seconds(1.0f), 20.0f);
    EXPECT_FLOAT_EQ(reverb_tone_hz(0.0f), 900.0f);
    EXPECT_FLOAT_EQ(reverb_tone_hz(1.0f), 18000.0f);
    EXPECT_FLOAT_EQ(mod_feedback(0.0f), -0.72f);
    EXPECT_FLOAT_EQ(mod_feedback(1.0f), 0.72f);
    // As floats, 1.44f is exactly twice 0.72f, so the expected value is exactly 0: the middle of
    // the control means no feedback.
    EXPECT_EQ(mod_feedback(0.5f), std::fmaf(1.44f, 0.5f, -0.72f));
    EXPECT_FLOAT_EQ(reverb_pre_delay_millis(1.0f), 200.0f);
    EXPECT_FLOAT_EQ(delay_modulation_millis(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(reverb_size(1.0f), 1.5f);

    // The mix curves rise monotonically and continuously through 0.75.
    float previous = -1.0f;
    // Steps of 0.001 put a point on 0.75 itself. Starting previous at -1 gives the first point
    // nothing real to fall below.
    for (int i = 0; i <= 1000; ++i) {
        const float v = static_cast<float>(i) / 1000.0f;
        EXPECT_GE(delay_mix(v), previous) << v;
        previous = delay_mix(v);
    }

    const auto p = FullEffectsParameters::default_parameters();
    // Voices 9 and 5 lie past the last child. Copies equal their generics at the defaults, so the
    // generic's value is expected for them.
    EXPECT_EQ(p.mod_rate_hz_voice(9), mod_rate_hz(0.32f));
    EXPECT_FALSE(p.delay_sync_voice(0));
    EXPECT_FALSE(p.delay_ping_pong_voice(5));
    EXPECT_EQ(p.reverb_mix_voice(2), reverb_mix(0.22f));
}

}  // namespace
}  // namespace orvel_full_effects_suite
