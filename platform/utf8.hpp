#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// One step of strict UTF-8 decoding (shortest forms only, no surrogates,
// nothing above U+10FFFF). A malformed or truncated sequence is not valid:
// its code point is U+FFFD and its length is that of the longest start of a
// valid sequence found there (at least 1 byte).
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// Decodes the sequence at text[pos] (pos < text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t pos) noexcept;

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
    return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace platform
