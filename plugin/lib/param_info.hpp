#pragma once

// Descriptors of the host parameters.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl {

// Parameter flag bits as the plug-in framework defines them.
inline constexpr std::uint32_t k_flag_automatable = 0x1;
inline constexpr std::uint32_t k_flag_hidden = 0x2;
inline constexpr std::uint32_t k_flag_readonly = 0x4;
inline constexpr std::uint32_t k_flag_is_bypass = 0x8;
inline constexpr std::uint32_t k_flag_chunked = 0x10;
inline constexpr std::uint32_t k_flag_modulatable = 0x20;
inline constexpr std::uint32_t k_flag_modulatable_per_note = 0x40;

enum class ParamKind { Switch, Integer };
enum class ParamUnit { None, Semitones };

// "" or "st": the units text hosts show.
constexpr std::string_view unit_symbol(ParamUnit unit) noexcept {
    return unit == ParamUnit::Semitones ? "st" : "";
}

struct ParamInfo {
    std::uint32_t id;
    std::string name;
    std::string short_name;
    std::string group;  // module path; empty for every parameter here
    ParamKind kind;
    double min;
    double max;
    double default_value;
    std::uint32_t flags;
    ParamUnit unit;

    // Every parameter here is discrete: max − min equally spaced steps.
    std::uint32_t step_count() const noexcept { return static_cast<std::uint32_t>(max - min); }

    bool operator==(const ParamInfo&) const = default;
};

}  // namespace quorl
