#pragma once

// Parameter descriptors as the framework hands them to host adapters.

#include <cstdint>
#include <string>

namespace talvo {

// Framework parameter flag bits.
namespace param_flags {
inline constexpr std::uint32_t AUTOMATABLE = 0x1;
inline constexpr std::uint32_t HIDDEN = 0x2;
inline constexpr std::uint32_t READONLY = 0x4;
inline constexpr std::uint32_t IS_BYPASS = 0x8;
// Host blocks are split at every change of a chunked parameter.
inline constexpr std::uint32_t CHUNKED = 0x10;
inline constexpr std::uint32_t MODULATABLE = 0x20;
inline constexpr std::uint32_t MODULATABLE_PER_NOTE = 0x40;
}  // namespace param_flags

enum class ParamKind : std::uint8_t { Switch, Integer, Continuous };

struct ParamInfo {
    std::uint32_t id = 0;
    std::string name;
    std::string short_name;
    ParamKind kind = ParamKind::Continuous;
    double min_plain = 0.0;
    double max_plain = 1.0;
    double default_plain = 0.0;
    std::uint32_t flags = 0;
    std::string unit;
    std::string group;

    bool is_stepped() const noexcept { return kind != ParamKind::Continuous; }

    bool operator==(const ParamInfo&) const = default;
};

}  // namespace talvo
