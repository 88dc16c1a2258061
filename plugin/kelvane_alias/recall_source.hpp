#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plugin/state/state_frame.hpp"

namespace kelvane_alias {

inline constexpr std::uint32_t k_legacy_drop_id = 17;
inline constexpr std::uint32_t k_drop_id = 103;

// Which drop parameter a recalled state carries.
enum class RecallSource : std::uint8_t {
    Legacy = 0,   // id 17 without id 103
    Current = 1,  // id 103, with or without id 17
};
std::string_view to_string(RecallSource source) noexcept;

// Current when any pair has id 103, else Legacy when any has id 17, else none.
std::optional<RecallSource> recall_source_of(std::span<const quorl_state::ParamValue> values) noexcept;

}  // namespace kelvane_alias
