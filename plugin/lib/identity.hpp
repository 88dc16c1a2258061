#pragma once

// The plug-in's identity. Saved projects and presets find the plug-in by these
// values: never change them.

#include <array>
#include <cstdint>
#include <string_view>

#include "plugin/state/fnv1a.hpp"

namespace quorl {

inline constexpr std::string_view k_plugin_id = "com.vantrel-audio.the-quorl";
// The hash that host state frames carry for this plug-in.
inline constexpr std::uint64_t k_plugin_id_hash = 0x0888e2fd793843b4ull;
static_assert(quorl_state::fnv1a64(k_plugin_id) == k_plugin_id_hash);

inline constexpr std::string_view k_display_name = "Kelvane";
inline constexpr std::string_view k_product_name = "The Quorl";
inline constexpr std::string_view k_vendor = "Vantrel Audio";
inline constexpr std::string_view k_web_address = "https://vantrel-audio.example";
inline constexpr std::string_view k_version = "1.0.3";
inline constexpr std::string_view k_slug = "the-quorl";
inline constexpr std::string_view k_category = "Pitch Shift";
inline constexpr std::string_view k_type_code = "aufx";
inline constexpr std::string_view k_subtype_code = "QuRl";
inline constexpr std::string_view k_manufacturer_code = "Vtrl";

// VST3 class id B301C9B3-1D0F427E-AA032912-9712FB64 as its four 32-bit words;
// the VST3 layer lays them out in the platform's byte order.
inline constexpr std::array<std::uint32_t, 4> k_vst3_class_id = {0xB301C9B3u, 0x1D0F427Eu, 0xAA032912u, 0x9712FB64u};

}  // namespace quorl
