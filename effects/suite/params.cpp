/*
 * Holds the rack's parameter table and turns normalized 0..1 values into the settings that its
 * units use. Writes enter through set_normalized, which checks the value, snaps it according to
 * its kind in the table and copies a family's generic value to its children. Reads go the other
 * way: a voice accessor picks the child's own value and passes it through a mapping, while the
 * mode decoders read the generic value. The table is constant, so the only state is the value
 * array inside a record.
 */
#include "effects/suite/params.hpp"

#include <cmath>

#include "effects/common/numeric.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;
using orvel_effects::saturate_to_u32;

struct Row {
    std::string_view variant_name;
    std::string_view symbol;
    float default_value;
    ParameterKind kind;
    std::uint32_t steps;
};

// Rows are looked up by index(id). The enum is expanded from the same QUORL_RACK_PARAMETERS list,
// so row order and id numbers stay in step. The host_id column is dropped here.
constexpr std::array<Row, k_parameter_count> k_rows = {{
#define QUORL_RACK_ROW(name, symbol, default_value, kind, steps, host_id) \
    {#name, symbol, default_value, ParameterKind::kind, steps},
    QUORL_RACK_PARAMETERS(QUORL_RACK_ROW)
#undef QUORL_RACK_ROW
}};

// The value of generic id g for a child; a child past the family reads g.
float voice(const FullEffectsParameters& p, const ParameterFamily& family, Id g, std::size_t child) noexcept {
    // Without this test the copy index would run into the next family: generic id 17 with child 4
    // gives 58 + 4 * 5 = 78, which is the first delay copy.
    if (child >= family.children) return p[g];
    return p[family.copy(g, child)];
}

// Rounds to the nearest index, halves away from zero, and caps the result at maximum, so 2.5 with
// a maximum of 3 gives 3.
std::uint32_t rounded_index(float scaled, std::uint32_t maximum) noexcept {
    const std::uint32_t k = saturate_to_u32(std::round(scaled));
    return k > maximum ? maximum : k;
}

// 0.65 t^2 (3 - 2 t) style rise above 0.75 that ends at 1.5 for v = 1.
float mix_with_rise(float v, float slope, float rise) noexcept {
    const float linear = slope * v;
    if (v <= 0.75f) return linear;
    // t runs from 0 to 1 over the last quarter of v. The added term has zero slope at t = 0, so
    // the curve leaves the straight line without a step or a kink. For delay_mix at v = 0.875, t
    // is 0.5 and half of the rise is added: 0.74375 + 0.325 = 1.06875.
    const float t = 4.0f * (v - 0.75f);
    return linear + rise * (t * t) * (3.0f - 2.0f * t);
}

}  // namespace

std::string_view symbol(FullEffectsParameterId id) noexcept { return k_rows[index(id)].symbol; }
std::string_view variant_name(FullEffectsParameterId id) noexcept { return k_rows[index(id)].variant_name; }
std::string to_string(FullEffectsParameterId id) { return std::string(variant_name(id)); }

std::string to_string(const UnknownFullEffectsParameterId& error) {
    return "unknown Full effects parameter ID " + platform::to_text(error.value);
}

std::expected<FullEffectsParameterId, UnknownFullEffectsParameterId> parameter_id_from_u32(
    std::uint32_t value) noexcept {
    // The check must come before the cast, because the enum is eight bits wide and 256 would turn
    // into id 0. The last accepted value is 128.
    if (value >= k_parameter_count) return std::unexpected(UnknownFullEffectsParameterId{value});
    return static_cast<FullEffectsParameterId>(value);
}

// The generic runs are ids 17..21, 29..37 and 40..45. They do not overlap, so the first match is
// the only one.
std::optional<ParameterFamily> family_of_generic(FullEffectsParameterId id) noexcept {
    for (const ParameterFamily& family : k_families)
        if (family.holds_generic(index(id))) return family;
    return std::nullopt;
}

// The copies fill ids 58..77, 78..104 and 105..128 without gaps, so an id belongs to at most one
// family here too.
std::optional<ParameterFamily> family_of_copy(FullEffectsParameterId id) noexcept {
    for (const ParameterFamily& family : k_families)
        if (family.holds_copy(index(id))) return family;
    return std::nullopt;
}

ParameterKind kind_of(FullEffectsParameterId id) noexcept { return k_rows[index(id)].kind; }

std::uint32_t steps_of(FullEffectsParameterId id) noexcept { return k_rows[index(id)].steps; }

std::string to_string(const FullEffectsParameterError& error) {
    std::string_view kind = "NonFinite";
    switch (error.kind) {
        case FullEffectsParameterError::Kind::NonFinite: kind = "NonFinite"; break;
        case FullEffectsParameterError::Kind::OutOfRange: kind = "OutOfRange"; break;
        case FullEffectsParameterError::Kind::RequiresExactToggle: kind = "RequiresExactToggle"; break;
    }
    return platform::text_fields(kind, {{"id", to_string(error.id)}});
}

FullEffectsParameters FullEffectsParameters::default_parameters() noexcept {
    FullEffectsParameters p;
    // Defaults are copied straight from the table, without the checks, snapping or write-through
    // of set_normalized. Each row must therefore already hold a valid value, and a child copy
    // starts from its own row, not from its generic id.
    for (std::size_t i = 0; i < k_parameter_count; ++i) p.values_[i] = k_rows[i].default_value;
    return p;
}

std::expected<void, FullEffectsParameterError> FullEffectsParameters::set_normalized(Id id, float value) noexcept {
    using Kind = FullEffectsParameterError::Kind;
    // NaN has to be caught first, since both comparisons of the range test are false for it and it
    // would pass. Both error tests, and the toggle test below, come before the first write.
    if (std::isnan(value) || std::isinf(value)) return std::unexpected(FullEffectsParameterError{Kind::NonFinite, id});
    if (value < 0.0f || value > 1.0f) return std::unexpected(FullEffectsParameterError{Kind::OutOfRange, id});

    float stored = value;
    switch (kind_of(id)) {
        case ParameterKind::Toggle: {
            // Comparing bits rather than floats rejects -0.0, which compares equal to 0.0 and has
            // also passed the range test.
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
            if (bits != std::bit_cast<std::uint32_t>(0.0f) && bits != std::bit_cast<std::uint32_t>(1.0f))
                return std::unexpected(FullEffectsParameterError{Kind::RequiresExactToggle, id});
            break;
        }
        case ParameterKind::Stepped: {
            const std::uint32_t n = steps_of(id);
            // Snaps to the nearest of n + 1 levels. With n = 3, a value of 0.4 scales to 1.2,
            // rounds to 1 and is stored as 1/3. Going through an integer also turns -0.0 into
            // +0.0. A stepped row needs a step count above zero, or the division would give NaN.
            const std::uint32_t k = rounded_index(value * static_cast<float>(n), n);
            stored = static_cast<float>(k) / static_cast<float>(n);
            break;
        }
        case ParameterKind::Continuous:
            stored = value + 0.0f;  // -0.0 + 0.0 is +0.0; every other value is unchanged
            break;
    }

    values_[index(id)] = stored;
    // Writing a generic id replaces whatever its children held before: id 17 also writes ids 58,
    // 63, 68 and 73. A copy id matches no generic run, so it changes only itself and leaves the
    // generic value as it was.
    if (auto family = family_of_generic(id))
        for (std::size_t c = 0; c < family->children; ++c) values_[index(family->copy(id, c))] = stored;
    return {};
}

bool FullEffectsParameters::operator==(const FullEffectsParameters& other) const noexcept {
    // Unlike float comparison, this tells -0.0 from +0.0 and finds a NaN equal to one with the
    // same bits.
    for (std::size_t i = 0; i < k_parameter_count; ++i)
        if (std::bit_cast<std::uint32_t>(values_[i]) != std::bit_cast<std::uint32_t>(other.values_[i])) return false;
    return true;
}

float FullEffectsParameters::voice_normalized(Id id, std::size_t child) const noexcept {
    // For generic id 17 and child 2 this reads id 68. A copy id is not generic, so child is
    // ignored for it.
    if (auto family = family_of_generic(id)) return voice(*this, *family, id, child);
    return get(id);
}

// Undoes the k/n form of a stepped value: 2/3 times 3 gives mode 2. Rounding matters, because
// truncation could lose a whole mode when the product falls just below an integer.
std::uint32_t FullEffectsParameters::mod_mode() const noexcept { return rounded_index(3.0f * get(Id::ModMode), 3); }
std::uint32_t FullEffectsParameters::delay_mode() const noexcept { return rounded_index(2.0f * get(Id::DelayMode), 2); }
std::uint32_t FullEffectsParameters::reverb_mode() const noexcept {
    return rounded_index(3.0f * get(Id::ReverbMode), 3);
}
std::uint32_t FullEffectsParameters::delay_division() const noexcept {
    return mapping::division_index(get(Id::DelayDivision));
}

namespace mapping {
// Exponential, so equal moves of v multiply the rate by equal factors: 0.05 Hz at 0, about 0.63 Hz
// at 0.5 and 8 Hz at 1. The delay time, decay and tone mappings have the same shape.
float mod_rate_hz(float v) noexcept { return 0.05f * powf(160.0f, v); }
float mod_mix(float v) noexcept { return 0.8f * v; }
// Runs from -0.72 to 0.72 with no feedback at v = 0.5. The fused form rounds only once.
float mod_feedback(float v) noexcept { return std::fmaf(1.44f, v, -0.72f); }
float delay_free_millis(float v) noexcept { return 20.0f * powf(75.0f, v); }
std::uint32_t division_index(float v) noexcept { return rounded_index(9.0f * v, 9); }
float delay_feedback(float v) noexcept { return 0.92f * v; }
float delay_mix(float v) noexcept { return mix_with_rise(v, 0.85f, 0.65f); }
float delay_tone_hz(float v) noexcept { return 1500.0f * powf(12.0f, v); }
// Squaring gives finer control near zero: v = 0.5 yields 1 ms of the 4 ms range.
float delay_modulation_millis(float v) noexcept { return 4.0f * (v * v); }
float reverb_pre_delay_millis(float v) noexcept { return 200.0f * (v * v); }
float reverb_decay_seconds(float v) noexcept { return 0.25f * powf(80.0f, v); }
float reverb_size(float v) noexcept { return 0.95f * v + 0.55f; }
float reverb_tone_hz(float v) noexcept { return 900.0f * powf(20.0f, v); }
float reverb_mix(float v) noexcept { return mix_with_rise(v, 0.75f, 0.75f); }
}  // namespace mapping

// Each use defines one accessor, which picks the child's stored value, or the generic one for a
// child past the family, and then applies map. The generic id must lie in the family named in the
// macro, because the copy index is its offset from that family's first id.
#define QUORL_MOD_VOICE(name, generic, map)                               \
    float FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_modulation_family, generic, child));    \
    }
// Takes a result type as well, since delay accessors return float, bool or an integer index.
#define QUORL_DELAY_VOICE(type, name, generic, map)                      \
    type FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_delay_family, generic, child));        \
    }
#define QUORL_REVERB_VOICE(name, generic, map)                            \
    float FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_reverb_family, generic, child));        \
    }

namespace {
// Stands in as the map for values that are used in normalized form.
float identity(float v) noexcept { return v; }
// An exact comparison is enough, as set_normalized stores a toggle only as exactly 0 or 1.
bool is_one(float v) noexcept { return v == 1.0f; }
}  // namespace

QUORL_MOD_VOICE(mod_rate_hz_voice, Id::ModRate, mapping::mod_rate_hz)
QUORL_MOD_VOICE(mod_depth_voice, Id::ModDepth, identity)
QUORL_MOD_VOICE(mod_mix_voice, Id::ModMix, mapping::mod_mix)
QUORL_MOD_VOICE(mod_feedback_voice, Id::ModFeedback, mapping::mod_feedback)
QUORL_MOD_VOICE(mod_stereo_voice, Id::ModStereo, identity)
QUORL_DELAY_VOICE(bool, delay_sync_voice, Id::DelaySync, is_one)
QUORL_DELAY_VOICE(float, delay_free_millis_voice, Id::DelayTime, mapping::delay_free_millis)
QUORL_DELAY_VOICE(std::uint32_t, delay_division_voice, Id::DelayDivision, mapping::division_index)
QUORL_DELAY_VOICE(float, delay_feedback_voice, Id::DelayFeedback, mapping::delay_feedback)
QUORL_DELAY_VOICE(float, delay_mix_voice, Id::DelayMix, mapping::delay_mix)
QUORL_DELAY_VOICE(float, delay_tone_hz_voice, Id::DelayTone, mapping::delay_tone_hz)
QUORL_DELAY_VOICE(float, delay_modulation_millis_voice, Id::DelayModulation, mapping::delay_modulation_millis)
QUORL_DELAY_VOICE(float, delay_duck_voice, Id::DelayDuck, identity)
QUORL_DELAY_VOICE(bool, delay_ping_pong_voice, Id::DelayPingPong, is_one)
QUORL_REVERB_VOICE(reverb_pre_delay_millis_voice, Id::ReverbPreDelay, mapping::reverb_pre_delay_millis)
QUORL_REVERB_VOICE(reverb_decay_seconds_voice, Id::ReverbDecay, mapping::reverb_decay_seconds)
QUORL_REVERB_VOICE(reverb_size_voice, Id::ReverbSize, mapping::reverb_size)
QUORL_REVERB_VOICE(reverb_tone_hz_voice, Id::ReverbTone, mapping::reverb_tone_hz)
QUORL_REVERB_VOICE(reverb_modulation_voice, Id::ReverbModulation, identity)
QUORL_REVERB_VOICE(reverb_mix_voice, Id::ReverbMix, mapping::reverb_mix)

#undef QUORL_MOD_VOICE
#undef QUORL_DELAY_VOICE
#undef QUORL_REVERB_VOICE

}  // namespace orvel_full_effects_suite
