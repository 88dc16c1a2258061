#pragma once

// Preset files (".talvopreset"): "TRPS" | version u32 = 1 | metadata length m
// u32 | m bytes of UTF-8 "key=value" lines | state length s u64 | s bytes of
// host state frame. Little-endian, no padding, nothing after the frame.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/state/state_frame.hpp"

namespace quorl_state {

inline constexpr std::uint32_t k_preset_version = 1;
inline constexpr std::uint32_t k_max_preset_metadata_bytes = 262144;
inline constexpr std::uint64_t k_max_preset_state_bytes = 0x4000000;
inline constexpr std::uint64_t k_max_preset_bytes = 12 + 262144 + 8 + 0x4000000;  // 67,371,028
inline constexpr std::string_view k_preset_extension = "talvopreset";

struct PresetMetadata {
    std::string uuid{};
    std::string name{};
    std::string category{};
    std::string author{};
    std::string comment{};
    std::vector<std::string> tags{};
    bool is_default = false;

    bool operator==(const PresetMetadata&) const = default;
};

struct PresetFile {
    PresetMetadata metadata;
    std::vector<std::uint8_t> state;

    bool operator==(const PresetFile&) const = default;
};

// Header, sizes and trailing bytes (InvalidPreset, TooLarge, TrailingBytes),
// then the frame check of the state bytes, whose errors pass through. A state
// that is no frame or another plug-in's passes here.
std::expected<void, StateFrameError> check_preset(std::span<const std::uint8_t> bytes,
                                                  std::uint64_t expected_hash) noexcept;

// The metadata and the state bytes; none when the header or sizes are bad.
std::optional<PresetFile> parse_preset(std::span<const std::uint8_t> bytes);

// LF-separated lines (one CR before an LF dropped), split at the first "=",
// seven case-sensitive keys, later lines win, tags split at "," with empty
// pieces dropped, default true only for "1".
PresetMetadata parse_preset_metadata(std::string_view text);

// A preset file for the metadata and state bytes (used by tests and tools;
// the plug-in never writes presets). Lines only for non-empty values, CR and
// LF removed from values. Refuses metadata over 256 KiB (InvalidPreset) and
// state over 64 MiB (TooLarge).
std::expected<std::vector<std::uint8_t>, StateFrameError> write_preset(const PresetMetadata& metadata,
                                                                       std::span<const std::uint8_t> state);

// Runs of characters file names may not hold (controls, U+007F..U+009F and
// " * / : < > ? \ |) become one "-"; white space, "-" and "." are trimmed from
// both ends.
std::string safe_name(std::string_view name);

inline constexpr std::string_view k_preset_uri_prefix = "talvo-preset://";

// "talvo-preset://<safe vendor>/<safe product>/<uuid>"
std::string preset_uri(std::string_view vendor, std::string_view product, std::string_view uuid);

struct PresetUri {
    std::string vendor;
    std::string product;
    std::string uuid;

    bool operator==(const PresetUri&) const = default;
};
// The three parts, when the text starts with the prefix and has exactly three
// non-empty parts separated by "/".
std::optional<PresetUri> read_preset_uri(std::string_view uri);

}  // namespace quorl_state
