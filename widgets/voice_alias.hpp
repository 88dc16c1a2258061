#pragma once

// Per-voice parameter aliases of a product editor that keeps some knobs once
// per voice. In each of three families a selector parameter picks the voice,
// the editor shows a row of shared knob ids, and one block of per-voice ids
// per voice lies behind them. Pure functions over fixed tables.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel_amp_ui {

struct VoiceFamily {
    std::uint32_t selector_id = 0;
    std::uint32_t first_shared_id = 0;
    std::uint32_t knob_count = 0;
    std::uint32_t first_voice_id = 0;
    std::uint32_t voice_count = 0;

    // The voice a normalized selector value picks: value × (voices − 1)
    // rounded half away from zero and clamped to the voices; NaN picks 0.
    std::uint32_t selected(float selector_value) const;
    friend bool operator==(const VoiceFamily&, const VoiceFamily&) = default;
};

// Shared knobs 35–39 over voices 104–123, 47–55 over 124–150, 58–63 over
// 151–174: the per-voice id of knob k for voice v is first_voice_id + k + v × knob_count.
inline constexpr VoiceFamily k_voice_family_1{34, 35, 5, 104, 4};
inline constexpr VoiceFamily k_voice_family_2{46, 47, 9, 124, 3};
inline constexpr VoiceFamily k_voice_family_3{57, 58, 6, 151, 4};
inline constexpr std::array<VoiceFamily, 3> k_voice_families{k_voice_family_1, k_voice_family_2, k_voice_family_3};

bool is_shared_knob(std::uint32_t id);
// The family whose shared or per-voice ids hold `id` (selector ids belong to none).
std::optional<VoiceFamily> family_of(std::uint32_t id);
// The per-voice id of a shared knob for a voice of its family.
std::optional<std::uint32_t> voice_id(std::uint32_t shared_id, std::uint32_t voice);

struct SharedKnob {
    std::uint32_t shared_id = 0;
    std::uint32_t voice = 0;
    friend bool operator==(const SharedKnob&, const SharedKnob&) = default;
};
// The shared knob and voice behind a per-voice id.
std::optional<SharedKnob> shared_of(std::uint32_t id);

// What a shared knob stands for under its family's selector value; any other
// id unchanged.
std::uint32_t shown_id(std::uint32_t id, float selector_value);

// One parameter entry of a recalled state.
struct ParamEntry {
    std::uint32_t id = 0;
    double value = 0.0;
};
// 1 when any entry is a per-voice id, else 0 when any is a shared knob id,
// else 2 (none): the encoding of the Kelvane alias's recall source.
std::uint8_t recall_source(std::span<const ParamEntry> entries);

}  // namespace vantrel_amp_ui
