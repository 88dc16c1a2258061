#include "effects/suite/params.hpp"

#include <cmath>

#include "effects/common/numeric.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;
using orvel_effects::saturate_to_u32;

constexpr std::array<std::string_view, k_parameter_count> k_symbols = {
    "post_eq_enabled",
    "post_eq_high_pass",
    "post_eq_low_pass",
    "post_eq_band_1_frequency",
    "post_eq_band_1_gain",
    "post_eq_band_1_q",
    "post_eq_band_2_frequency",
    "post_eq_band_2_gain",
    "post_eq_band_2_q",
    "post_eq_band_3_frequency",
    "post_eq_band_3_gain",
    "post_eq_band_3_q",
    "post_eq_band_4_frequency",
    "post_eq_band_4_gain",
    "post_eq_band_4_q",
    "mod_enabled",
    "mod_mode",
    "mod_rate",
    "mod_depth",
    "mod_mix",
    "mod_feedback",
    "mod_stereo",
    "doubler_enabled",
    "doubler_character",
    "doubler_amount",
    "doubler_width",
    "doubler_tone",
    "delay_enabled",
    "delay_mode",
    "delay_sync",
    "delay_time",
    "delay_division",
    "delay_feedback",
    "delay_mix",
    "delay_tone",
    "delay_modulation",
    "delay_duck",
    "delay_ping_pong",
    "reverb_enabled",
    "reverb_mode",
    "reverb_pre_delay",
    "reverb_decay",
    "reverb_size",
    "reverb_tone",
    "reverb_modulation",
    "reverb_mix",
    "tempo",
    "mod_child_chorus",
    "mod_child_phaser",
    "mod_child_flanger",
    "mod_child_tremolo",
    "delay_child_analog",
    "delay_child_digital",
    "delay_child_tape",
    "reverb_child_room",
    "reverb_child_plate",
    "reverb_child_hall",
    "reverb_child_quorl",
    "mod_chorus_rate",
    "mod_chorus_depth",
    "mod_chorus_mix",
    "mod_chorus_feedback",
    "mod_chorus_stereo",
    "mod_phaser_rate",
    "mod_phaser_depth",
    "mod_phaser_mix",
    "mod_phaser_feedback",
    "mod_phaser_stereo",
    "mod_flanger_rate",
    "mod_flanger_depth",
    "mod_flanger_mix",
    "mod_flanger_feedback",
    "mod_flanger_stereo",
    "mod_tremolo_rate",
    "mod_tremolo_depth",
    "mod_tremolo_mix",
    "mod_tremolo_feedback",
    "mod_tremolo_stereo",
    "delay_analog_sync",
    "delay_analog_time",
    "delay_analog_division",
    "delay_analog_feedback",
    "delay_analog_mix",
    "delay_analog_tone",
    "delay_analog_modulation",
    "delay_analog_duck",
    "delay_analog_ping_pong",
    "delay_digital_sync",
    "delay_digital_time",
    "delay_digital_division",
    "delay_digital_feedback",
    "delay_digital_mix",
    "delay_digital_tone",
    "delay_digital_modulation",
    "delay_digital_duck",
    "delay_digital_ping_pong",
    "delay_tape_sync",
    "delay_tape_time",
    "delay_tape_division",
    "delay_tape_feedback",
    "delay_tape_mix",
    "delay_tape_tone",
    "delay_tape_modulation",
    "delay_tape_duck",
    "delay_tape_ping_pong",
    "reverb_room_pre_delay",
    "reverb_room_decay",
    "reverb_room_size",
    "reverb_room_tone",
    "reverb_room_modulation",
    "reverb_room_mix",
    "reverb_plate_pre_delay",
    "reverb_plate_decay",
    "reverb_plate_size",
    "reverb_plate_tone",
    "reverb_plate_modulation",
    "reverb_plate_mix",
    "reverb_hall_pre_delay",
    "reverb_hall_decay",
    "reverb_hall_size",
    "reverb_hall_tone",
    "reverb_hall_modulation",
    "reverb_hall_mix",
    "reverb_quorl_pre_delay",
    "reverb_quorl_decay",
    "reverb_quorl_size",
    "reverb_quorl_tone",
    "reverb_quorl_modulation",
    "reverb_quorl_mix",
};

constexpr std::array<std::string_view, k_parameter_count> k_variant_names = {
    "PostEqEnabled",
    "PostEqHighPass",
    "PostEqLowPass",
    "PostEqBand1Frequency",
    "PostEqBand1Gain",
    "PostEqBand1Q",
    "PostEqBand2Frequency",
    "PostEqBand2Gain",
    "PostEqBand2Q",
    "PostEqBand3Frequency",
    "PostEqBand3Gain",
    "PostEqBand3Q",
    "PostEqBand4Frequency",
    "PostEqBand4Gain",
    "PostEqBand4Q",
    "ModEnabled",
    "ModMode",
    "ModRate",
    "ModDepth",
    "ModMix",
    "ModFeedback",
    "ModStereo",
    "DoublerEnabled",
    "DoublerCharacter",
    "DoublerAmount",
    "DoublerWidth",
    "DoublerTone",
    "DelayEnabled",
    "DelayMode",
    "DelaySync",
    "DelayTime",
    "DelayDivision",
    "DelayFeedback",
    "DelayMix",
    "DelayTone",
    "DelayModulation",
    "DelayDuck",
    "DelayPingPong",
    "ReverbEnabled",
    "ReverbMode",
    "ReverbPreDelay",
    "ReverbDecay",
    "ReverbSize",
    "ReverbTone",
    "ReverbModulation",
    "ReverbMix",
    "Tempo",
    "ModChildChorus",
    "ModChildPhaser",
    "ModChildFlanger",
    "ModChildTremolo",
    "DelayChildAnalog",
    "DelayChildDigital",
    "DelayChildTape",
    "ReverbChildRoom",
    "ReverbChildPlate",
    "ReverbChildHall",
    "ReverbChildQuorl",
    "ModChorusRate",
    "ModChorusDepth",
    "ModChorusMix",
    "ModChorusFeedback",
    "ModChorusStereo",
    "ModPhaserRate",
    "ModPhaserDepth",
    "ModPhaserMix",
    "ModPhaserFeedback",
    "ModPhaserStereo",
    "ModFlangerRate",
    "ModFlangerDepth",
    "ModFlangerMix",
    "ModFlangerFeedback",
    "ModFlangerStereo",
    "ModTremoloRate",
    "ModTremoloDepth",
    "ModTremoloMix",
    "ModTremoloFeedback",
    "ModTremoloStereo",
    "DelayAnalogSync",
    "DelayAnalogTime",
    "DelayAnalogDivision",
    "DelayAnalogFeedback",
    "DelayAnalogMix",
    "DelayAnalogTone",
    "DelayAnalogModulation",
    "DelayAnalogDuck",
    "DelayAnalogPingPong",
    "DelayDigitalSync",
    "DelayDigitalTime",
    "DelayDigitalDivision",
    "DelayDigitalFeedback",
    "DelayDigitalMix",
    "DelayDigitalTone",
    "DelayDigitalModulation",
    "DelayDigitalDuck",
    "DelayDigitalPingPong",
    "DelayTapeSync",
    "DelayTapeTime",
    "DelayTapeDivision",
    "DelayTapeFeedback",
    "DelayTapeMix",
    "DelayTapeTone",
    "DelayTapeModulation",
    "DelayTapeDuck",
    "DelayTapePingPong",
    "ReverbRoomPreDelay",
    "ReverbRoomDecay",
    "ReverbRoomSize",
    "ReverbRoomTone",
    "ReverbRoomModulation",
    "ReverbRoomMix",
    "ReverbPlatePreDelay",
    "ReverbPlateDecay",
    "ReverbPlateSize",
    "ReverbPlateTone",
    "ReverbPlateModulation",
    "ReverbPlateMix",
    "ReverbHallPreDelay",
    "ReverbHallDecay",
    "ReverbHallSize",
    "ReverbHallTone",
    "ReverbHallModulation",
    "ReverbHallMix",
    "ReverbQuorlPreDelay",
    "ReverbQuorlDecay",
    "ReverbQuorlSize",
    "ReverbQuorlTone",
    "ReverbQuorlModulation",
    "ReverbQuorlMix",
};

// Defaults of ids 0..=57; the copies take their generic's default.
constexpr std::array<float, 58> k_base_defaults = {
    0.0f, 0.21f, 0.8f,  0.42f, 0.5f,        0.3f,  0.48f, 0.5f,  0.3f,  0.46f, 0.5f,
    0.3f, 0.45f, 0.5f,  0.3f,                                                         // post EQ
    0.0f, 0.0f,  0.32f, 0.45f, 0.3f,        0.35f, 0.72f,                             // modulation
    0.0f, 0.0f,  0.35f, 0.72f, 0.62f,                                                 // doubler
    0.0f, 0.0f,  0.0f,  0.45f, 4.0f / 9.0f, 0.3f,  0.25f, 0.58f, 0.15f, 0.25f, 0.0f,  // delay
    0.0f, 0.0f,  0.12f, 0.35f, 0.52f,       0.55f, 0.2f,  0.22f,                      // reverb
    0.5f,                                                                             // tempo
    0.0f, 0.0f,  0.0f,  0.0f,  0.0f,        0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  // child enables
};

// The id whose kind an id has: a copy's generic, else itself.
Id kind_source(Id id) noexcept {
    if (auto family = family_of_copy(id)) return family->generic(id);
    return id;
}

// The value of generic id g for a child; a child past the family reads g.
float voice(const FullEffectsParameters& p, const ParameterFamily& family, Id g, std::size_t child) noexcept {
    if (child >= family.children) return p[g];
    return p[family.copy(g, child)];
}

std::uint32_t rounded_index(float scaled, std::uint32_t maximum) noexcept {
    const std::uint32_t k = saturate_to_u32(std::round(scaled));
    return k > maximum ? maximum : k;
}

// 0.65 t^2 (3 - 2 t) style rise above 0.75 that ends at 1.5 for v = 1.
float mix_with_rise(float v, float slope, float rise) noexcept {
    const float linear = slope * v;
    if (v <= 0.75f) return linear;
    const float t = 4.0f * (v - 0.75f);
    return linear + rise * (t * t) * (3.0f - 2.0f * t);
}

}  // namespace

std::string_view symbol(FullEffectsParameterId id) noexcept { return k_symbols[index(id)]; }
std::string_view variant_name(FullEffectsParameterId id) noexcept { return k_variant_names[index(id)]; }
std::string to_string(FullEffectsParameterId id) { return std::string(variant_name(id)); }

std::string to_string(const UnknownFullEffectsParameterId& error) {
    return "unknown Full effects parameter ID " + platform::to_text(error.value);
}

std::expected<FullEffectsParameterId, UnknownFullEffectsParameterId> parameter_id_from_u32(
    std::uint32_t value) noexcept {
    if (value >= k_parameter_count) return std::unexpected(UnknownFullEffectsParameterId{value});
    return static_cast<FullEffectsParameterId>(value);
}

std::optional<ParameterFamily> family_of_generic(FullEffectsParameterId id) noexcept {
    for (const ParameterFamily& family : k_families)
        if (family.holds_generic(index(id))) return family;
    return std::nullopt;
}

std::optional<ParameterFamily> family_of_copy(FullEffectsParameterId id) noexcept {
    for (const ParameterFamily& family : k_families)
        if (family.holds_copy(index(id))) return family;
    return std::nullopt;
}

ParameterKind kind_of(FullEffectsParameterId id) noexcept {
    switch (kind_source(id)) {
        case Id::PostEqEnabled:
        case Id::ModEnabled:
        case Id::DoublerEnabled:
        case Id::DoublerCharacter:
        case Id::DelayEnabled:
        case Id::DelaySync:
        case Id::DelayPingPong:
        case Id::ReverbEnabled: return ParameterKind::Toggle;
        case Id::ModMode:
        case Id::DelayMode:
        case Id::DelayDivision:
        case Id::ReverbMode: return ParameterKind::Stepped;
        default: return ParameterKind::Continuous;
    }
}

std::uint32_t steps_of(FullEffectsParameterId id) noexcept {
    switch (kind_source(id)) {
        case Id::ModMode:
        case Id::ReverbMode: return 3;
        case Id::DelayMode: return 2;
        case Id::DelayDivision: return 9;
        default: return 0;
    }
}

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
    for (std::size_t i = 0; i < k_base_defaults.size(); ++i) p.values_[i] = k_base_defaults[i];
    for (const ParameterFamily& family : k_families)
        for (std::size_t c = 0; c < family.children; ++c)
            for (std::size_t g = family.first_generic; g < std::size_t{family.first_generic} + family.stride; ++g)
                p.values_[index(family.copy(static_cast<Id>(g), c))] = p.values_[g];
    return p;
}

std::expected<void, FullEffectsParameterError> FullEffectsParameters::set_normalized(Id id, float value) noexcept {
    using Kind = FullEffectsParameterError::Kind;
    if (std::isnan(value) || std::isinf(value)) return std::unexpected(FullEffectsParameterError{Kind::NonFinite, id});
    if (value < 0.0f || value > 1.0f) return std::unexpected(FullEffectsParameterError{Kind::OutOfRange, id});

    float stored = value;
    switch (kind_of(id)) {
        case ParameterKind::Toggle: {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
            if (bits != std::bit_cast<std::uint32_t>(0.0f) && bits != std::bit_cast<std::uint32_t>(1.0f))
                return std::unexpected(FullEffectsParameterError{Kind::RequiresExactToggle, id});
            break;
        }
        case ParameterKind::Stepped: {
            const std::uint32_t n = steps_of(id);
            const std::uint32_t k = rounded_index(value * static_cast<float>(n), n);
            stored = static_cast<float>(k) / static_cast<float>(n);
            break;
        }
        case ParameterKind::Continuous:
            stored = value + 0.0f;  // -0.0 + 0.0 is +0.0; every other value is unchanged
            break;
    }

    values_[index(id)] = stored;
    if (auto family = family_of_generic(id))
        for (std::size_t c = 0; c < family->children; ++c) values_[index(family->copy(id, c))] = stored;
    return {};
}

bool FullEffectsParameters::operator==(const FullEffectsParameters& other) const noexcept {
    for (std::size_t i = 0; i < k_parameter_count; ++i)
        if (std::bit_cast<std::uint32_t>(values_[i]) != std::bit_cast<std::uint32_t>(other.values_[i])) return false;
    return true;
}

float FullEffectsParameters::voice_normalized(Id id, std::size_t child) const noexcept {
    if (auto family = family_of_generic(id)) return voice(*this, *family, id, child);
    return get(id);
}

std::uint32_t FullEffectsParameters::mod_mode() const noexcept { return rounded_index(3.0f * get(Id::ModMode), 3); }
std::uint32_t FullEffectsParameters::delay_mode() const noexcept { return rounded_index(2.0f * get(Id::DelayMode), 2); }
std::uint32_t FullEffectsParameters::reverb_mode() const noexcept {
    return rounded_index(3.0f * get(Id::ReverbMode), 3);
}
std::uint32_t FullEffectsParameters::delay_division() const noexcept {
    return mapping::division_index(get(Id::DelayDivision));
}

namespace mapping {
float mod_rate_hz(float v) noexcept { return 0.05f * powf(160.0f, v); }
float mod_mix(float v) noexcept { return 0.8f * v; }
float mod_feedback(float v) noexcept { return std::fmaf(1.44f, v, -0.72f); }
float delay_free_millis(float v) noexcept { return 20.0f * powf(75.0f, v); }
std::uint32_t division_index(float v) noexcept { return rounded_index(9.0f * v, 9); }
float delay_feedback(float v) noexcept { return 0.92f * v; }
float delay_mix(float v) noexcept { return mix_with_rise(v, 0.85f, 0.65f); }
float delay_tone_hz(float v) noexcept { return 1500.0f * powf(12.0f, v); }
float delay_modulation_millis(float v) noexcept { return 4.0f * (v * v); }
float reverb_pre_delay_millis(float v) noexcept { return 200.0f * (v * v); }
float reverb_decay_seconds(float v) noexcept { return 0.25f * powf(80.0f, v); }
float reverb_size(float v) noexcept { return 0.95f * v + 0.55f; }
float reverb_tone_hz(float v) noexcept { return 900.0f * powf(20.0f, v); }
float reverb_mix(float v) noexcept { return mix_with_rise(v, 0.75f, 0.75f); }
}  // namespace mapping

#define QUORL_MOD_VOICE(name, generic, map)                               \
    float FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_modulation_family, generic, child));    \
    }
#define QUORL_DELAY_VOICE(type, name, generic, map)                      \
    type FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_delay_family, generic, child));        \
    }
#define QUORL_REVERB_VOICE(name, generic, map)                            \
    float FullEffectsParameters::name(std::size_t child) const noexcept { \
        return map(voice(*this, k_reverb_family, generic, child));        \
    }

namespace {
float identity(float v) noexcept { return v; }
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
