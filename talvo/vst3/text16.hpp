#pragma once

// Text conversions at the VST3 boundary: 8-bit factory strings and UTF-16
// String128 fields, always terminated and truncated at a character boundary.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace talvo::vst3 {

// Copies UTF-8 text into a fixed 8-bit field, truncating at a code-point
// boundary so the field never ends in half a character. Always terminates.
void copy_utf8(std::span<char> field, std::string_view text) noexcept;

// Converts UTF-8 text into a fixed UTF-16 field, truncating before a code unit
// pair would be split. Malformed UTF-8 bytes become U+FFFD. Always terminates.
void copy_utf16(std::span<char16_t> field, std::string_view text) noexcept;

// Reads a terminated UTF-16 text of at most `capacity` units into UTF-8.
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const char16_t* text, std::size_t capacity);

}  // namespace talvo::vst3
