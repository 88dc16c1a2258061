#pragma once

// The rack's flat record of 129 normalized parameter values: identifiers and
// symbols, defaults, validated and quantized writes with write-through from a
// family's generic values to its per-child copies, the mode decoders and the
// mappings from normalized values to physical units.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "effects/suite/param_table.hpp"

namespace orvel_full_effects_suite {

enum class FullEffectsParameterId : std::uint8_t {
#define QUORL_RACK_ENUM_ROW(name, symbol, default_value, kind, steps, host_id) name,
    QUORL_RACK_PARAMETERS(QUORL_RACK_ENUM_ROW)
#undef QUORL_RACK_ENUM_ROW
};

inline constexpr std::size_t k_parameter_count = 129;
static_assert(static_cast<std::size_t>(FullEffectsParameterId::ReverbQuorlMix) + 1 == k_parameter_count);

constexpr std::size_t index(FullEffectsParameterId id) noexcept { return static_cast<std::size_t>(id); }

// The text symbol ("post_eq_band_1_frequency"); a static string.
std::string_view symbol(FullEffectsParameterId id) noexcept;
// The variant name, the symbol in upper camel case ("PostEqBand1Frequency").
std::string_view variant_name(FullEffectsParameterId id) noexcept;
std::string to_string(FullEffectsParameterId id);

// A number outside 0..=128 given where an id is expected.
struct UnknownFullEffectsParameterId {
    std::uint32_t value;
    bool operator==(const UnknownFullEffectsParameterId&) const = default;
};
// "unknown Full effects parameter ID 129"
std::string to_string(const UnknownFullEffectsParameterId& error);

std::expected<FullEffectsParameterId, UnknownFullEffectsParameterId> parameter_id_from_u32(
    std::uint32_t value) noexcept;

// Validation kind of an id (a child copy has the kind of its generic id).
enum class ParameterKind : std::uint8_t { Toggle, Stepped, Continuous };
ParameterKind kind_of(FullEffectsParameterId id) noexcept;
// n for a stepped id (3, 2 or 9), 0 otherwise.
std::uint32_t steps_of(FullEffectsParameterId id) noexcept;

// A run of generic parameters that every child of a unit repeats.
struct ParameterFamily {
    std::uint8_t first_generic;
    std::uint8_t children;
    std::uint8_t first_child;
    std::uint8_t stride;

    constexpr bool holds_generic(std::size_t id) const noexcept {
        return id >= first_generic && id < std::size_t{first_generic} + stride;
    }
    constexpr bool holds_copy(std::size_t id) const noexcept {
        return id >= first_child && id < std::size_t{first_child} + std::size_t{children} * stride;
    }
    // The copy of generic id g for child c (g within the family, c < children).
    constexpr FullEffectsParameterId copy(FullEffectsParameterId g, std::size_t child) const noexcept {
        return static_cast<FullEffectsParameterId>(first_child + child * stride + (index(g) - first_generic));
    }
    // The generic id of child copy i.
    constexpr FullEffectsParameterId generic(FullEffectsParameterId i) const noexcept {
        return static_cast<FullEffectsParameterId>(first_generic + (index(i) - first_child) % stride);
    }
    // The child index of copy i.
    constexpr std::size_t child_of(FullEffectsParameterId i) const noexcept {
        return (index(i) - first_child) / stride;
    }
};

inline constexpr ParameterFamily k_modulation_family{17, 4, 58, 5};
inline constexpr ParameterFamily k_delay_family{29, 3, 78, 9};
inline constexpr ParameterFamily k_reverb_family{40, 4, 105, 6};
inline constexpr std::array<ParameterFamily, 3> k_families{k_modulation_family, k_delay_family, k_reverb_family};

// The family whose generic run holds id, or whose copies hold id.
std::optional<ParameterFamily> family_of_generic(FullEffectsParameterId id) noexcept;
std::optional<ParameterFamily> family_of_copy(FullEffectsParameterId id) noexcept;

struct FullEffectsParameterError {
    enum class Kind : std::uint8_t { NonFinite = 0, OutOfRange = 1, RequiresExactToggle = 2 };
    Kind kind;
    FullEffectsParameterId id;
    bool operator==(const FullEffectsParameterError&) const = default;
};
// "RequiresExactToggle { id: DelayEnabled }"
std::string to_string(const FullEffectsParameterError& error);

// The record. Written only through set_normalized, so every value is finite,
// within 0..=1, never -0.0; toggles hold exactly 0 or 1, stepped values k/n.
class FullEffectsParameters {
public:
    using Id = FullEffectsParameterId;

    // The defaults (FullEffectsParameters::default of the design).
    static FullEffectsParameters default_parameters() noexcept;

    float operator[](Id id) const noexcept { return values_[index(id)]; }
    float get(Id id) const noexcept { return values_[index(id)]; }
    const std::array<float, k_parameter_count>& values() const noexcept { return values_; }

    // Validates, quantizes and stores; a generic family id also writes every
    // copy of its family. On error nothing is written.
    std::expected<void, FullEffectsParameterError> set_normalized(Id id, float value) noexcept;

    // Bit-for-bit equality of all 129 values.
    bool operator==(const FullEffectsParameters& other) const noexcept;

    // The value of the child's copy of a generic family id; any other id, or
    // a child past the family, reads id itself.
    float voice_normalized(Id id, std::size_t child) const noexcept;

    // Decoders of the generic mode and division values.
    std::uint32_t mod_mode() const noexcept;
    std::uint32_t delay_mode() const noexcept;
    std::uint32_t reverb_mode() const noexcept;
    std::uint32_t delay_division() const noexcept;

    // Child mappings (a child past the family reads the generic value).
    float mod_rate_hz_voice(std::size_t child) const noexcept;
    float mod_depth_voice(std::size_t child) const noexcept;
    float mod_mix_voice(std::size_t child) const noexcept;
    float mod_feedback_voice(std::size_t child) const noexcept;
    float mod_stereo_voice(std::size_t child) const noexcept;
    bool delay_sync_voice(std::size_t child) const noexcept;
    float delay_free_millis_voice(std::size_t child) const noexcept;
    std::uint32_t delay_division_voice(std::size_t child) const noexcept;
    float delay_feedback_voice(std::size_t child) const noexcept;
    float delay_mix_voice(std::size_t child) const noexcept;
    float delay_tone_hz_voice(std::size_t child) const noexcept;
    float delay_modulation_millis_voice(std::size_t child) const noexcept;
    float delay_duck_voice(std::size_t child) const noexcept;
    bool delay_ping_pong_voice(std::size_t child) const noexcept;
    float reverb_pre_delay_millis_voice(std::size_t child) const noexcept;
    float reverb_decay_seconds_voice(std::size_t child) const noexcept;
    float reverb_size_voice(std::size_t child) const noexcept;
    float reverb_tone_hz_voice(std::size_t child) const noexcept;
    float reverb_modulation_voice(std::size_t child) const noexcept;
    float reverb_mix_voice(std::size_t child) const noexcept;

private:
    FullEffectsParameters() noexcept = default;
    std::array<float, k_parameter_count> values_{};
};

// The value mappings themselves, for code that holds a plain normalized value.
namespace mapping {
float mod_rate_hz(float v) noexcept;              // 0.05 x 160^v Hz
float mod_mix(float v) noexcept;                  // 0.8 v
float mod_feedback(float v) noexcept;             // fused 1.44 v - 0.72
float delay_free_millis(float v) noexcept;        // 20 x 75^v ms
std::uint32_t division_index(float v) noexcept;   // min(round(9 v), 9)
float delay_feedback(float v) noexcept;           // 0.92 v
float delay_mix(float v) noexcept;                // 0.85 v, then a smooth rise to 1.5
float delay_tone_hz(float v) noexcept;            // 1500 x 12^v Hz
float delay_modulation_millis(float v) noexcept;  // 4 v^2 ms
float reverb_pre_delay_millis(float v) noexcept;  // 200 v^2 ms
float reverb_decay_seconds(float v) noexcept;     // 0.25 x 80^v s
float reverb_size(float v) noexcept;              // 0.95 v + 0.55
float reverb_tone_hz(float v) noexcept;           // 900 x 20^v Hz
float reverb_mix(float v) noexcept;               // 0.75 v, then a smooth rise to 1.5
}  // namespace mapping

}  // namespace orvel_full_effects_suite
