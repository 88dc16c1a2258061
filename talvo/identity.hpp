#pragma once

// The identity record: one constant per plug-in library. Every adapter builds
// what its host format lists (CLAP descriptor, VST3 class info) from it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace talvo {

enum class PluginKind : std::uint8_t { AudioEffect, Instrument, NoteEffect, Analyzer, Utility };

// The formats that carry a display name of their own, in the order of
// `PluginIdentity::display_names`.
enum class PluginFormat : std::uint8_t { Clap, Vst3, Vst2, AudioUnit, Aax, Lv2, Standalone };
inline constexpr std::size_t k_plugin_format_count = 7;

struct PluginIdentity {
    std::array<std::string_view, k_plugin_format_count> display_names;
    std::string_view product_name;
    std::string_view vendor;
    std::string_view url;
    std::string_view version;
    std::string_view slug;
    std::string_view bundle_id;
    std::string_view plugin_id;  // what CLAP sees and what the host state frame hashes
    std::string_view category;
    PluginKind kind = PluginKind::AudioEffect;
    std::array<char, 4> four_cc_type{};
    std::array<char, 4> four_cc_subtype{};
    std::array<char, 4> four_cc_manufacturer{};
    std::optional<std::string_view> email;
    std::optional<std::string_view> manual_url;
    std::optional<std::string_view> description;
    std::span<const std::string_view> keywords;
    std::span<const std::string_view> extra_features;
    std::span<const std::string_view> aliases;
    // Shortest sub-block the chunked processing produces (see chunked_process.hpp).
    std::uint32_t min_chunk_frames = 32;
    bool wants_midi_input = false;
    bool wants_midi_output = false;
    bool has_sidechain = false;
    bool is_synth = false;
};

// The display name for one format; the product name stands in for an empty one.
constexpr std::string_view display_name(const PluginIdentity& identity, PluginFormat format) noexcept {
    std::string_view name = identity.display_names[static_cast<std::size_t>(format)];
    return name.empty() ? identity.product_name : name;
}

// The CLAP feature list of a plug-in kind (null-terminated, static storage).
std::span<const char* const> clap_features(PluginKind kind) noexcept;

}  // namespace talvo
