#pragma once

// Locale-free conversions of JSON number texts (as kept by JsonValue) with
// std::from_chars. The text is assumed to be a valid JSON number; anything
// else converts as a type error (to_u64) or to 0 (to_f32, to_f64).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

enum class JsonNumberError : std::uint8_t {
    Type,   // the text is not a non-negative integer (fraction, exponent or minus)
    Range,  // an integer beyond the target's range
};

std::expected<std::uint64_t, JsonNumberError> json_to_u64(std::string_view text) noexcept;

// The nearest f32. An integer text is rounded to f32 directly; a text with a
// fraction or an exponent is rounded to the nearest f64 first and that to
// f32. Beyond the f32 range: +-infinity; below it: +-0.0 ("-0" gives -0.0).
float json_to_f32(std::string_view text) noexcept;

// The nearest f64; beyond its range +-infinity, below it +-0.0.
double json_to_f64(std::string_view text) noexcept;

// True when the number's magnitude exceeds the f64 range (rounds to
// infinity). Underflow is not out of range.
bool json_number_overflows_f64(std::string_view text) noexcept;

// The canonical text of a finite f64: the shortest digits that read back as
// the same value, positional with a fractional part when the decimal
// exponent E is between -5 and 15 ("1.0", "0.00001", "123.25"), else the
// first digit, "." and the other digits when there are any, "e", the
// exponent's sign always and its digits without leading zeros ("1e+16",
// "1.5e-7"). Zero is "0.0" or "-0.0". A non-finite value gives "" (it has no
// JSON text).
std::string canonical_f64_text(double value);

}  // namespace platform
