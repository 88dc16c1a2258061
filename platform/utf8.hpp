#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
    return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace platform
