/*
 * Translates between shared knob ids and per-voice ids by scanning k_voice_families, with no state
 * of its own. A family's voices lie one after another, each a run of knob_count ids, so voice_id
 * builds an id with a multiplication and shared_of takes it apart with a division. shown_id joins
 * selected and voice_id.
 */
#include "widgets/voice_alias.hpp"

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui {
namespace {

// The lower bound is tested first because the unsigned subtraction would wrap for smaller ids.
bool in_shared(const VoiceFamily& f, std::uint32_t id) {
    return id >= f.first_shared_id && id - f.first_shared_id < f.knob_count;
}

bool in_voices(const VoiceFamily& f, std::uint32_t id) {
    return id >= f.first_voice_id && id - f.first_voice_id < f.knob_count * f.voice_count;
}

}  // namespace

std::uint32_t VoiceFamily::selected(float selector_value) const {
    if (voice_count == 0) return 0;
    const float last = float(voice_count - 1);
    // Clamped before converting, so infinities land on the ends; NaN gives 0.
    return saturate_to<std::uint32_t>(clamp_between(round_half_away(selector_value * last), 0.0f, last));
}

bool is_shared_knob(std::uint32_t id) {
    for (const VoiceFamily& f : k_voice_families)
        if (in_shared(f, id)) return true;
    return false;
}

std::optional<VoiceFamily> family_of(std::uint32_t id) {
    for (const VoiceFamily& f : k_voice_families)
        if (in_shared(f, id) || in_voices(f, id)) return f;
    return std::nullopt;
}

std::optional<std::uint32_t> voice_id(std::uint32_t shared_id, std::uint32_t voice) {
    for (const VoiceFamily& f : k_voice_families)
        if (in_shared(f, shared_id) && voice < f.voice_count)
            return f.first_voice_id + (shared_id - f.first_shared_id) + voice * f.knob_count;
    return std::nullopt;
}

std::optional<SharedKnob> shared_of(std::uint32_t id) {
    for (const VoiceFamily& f : k_voice_families) {
        if (!in_voices(f, id)) continue;
        // With five knobs shared from 35 and voices from 104, id 112 gives j = 8: 8 % 5 = 3 is
        // knob 38 and 8 / 5 = 1 is the voice.
        const std::uint32_t j = id - f.first_voice_id;
        return SharedKnob{f.first_shared_id + j % f.knob_count, j / f.knob_count};
    }
    return std::nullopt;
}

std::uint32_t shown_id(std::uint32_t id, float selector_value) {
    for (const VoiceFamily& f : k_voice_families)
        if (in_shared(f, id)) return *voice_id(id, f.selected(selector_value));
    return id;
}

std::uint8_t recall_source(std::span<const ParamEntry> entries) {
    // Only remembered during the scan, since a per-voice id later in the list still decides the
    // result.
    bool shared = false;
    for (const ParamEntry& e : entries) {
        if (shared_of(e.id)) return 1;
        shared = shared || is_shared_knob(e.id);
    }
    return shared ? 0 : 2;
}

}  // namespace vantrel_amp_ui
