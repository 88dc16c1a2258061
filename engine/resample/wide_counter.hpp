#pragma once

// Unsigned 128-bit counters for the resampler's timeline. In strict C++23 the
// standard traits do not cover unsigned __int128, so the few checked steps the
// timeline needs are spelled out here.

#include <cstdint>
#include <optional>
#include <string>

namespace orvel_resample {

__extension__ typedef unsigned __int128 u128;

inline constexpr u128 k_u128_max = ~u128{0};

inline std::optional<u128> checked_add(u128 a, u128 b) noexcept {
    const u128 sum = a + b;
    if (sum < a) return std::nullopt;
    return sum;
}

inline std::optional<u128> checked_mul(u128 a, u128 b) noexcept {
    if (a != 0 && b > k_u128_max / a) return std::nullopt;
    return a * b;
}

// Quotient and remainder; a zero divisor has none.
struct WideDivision {
    u128 quotient;
    u128 remainder;
};
inline std::optional<WideDivision> checked_divide(u128 a, u128 b) noexcept {
    if (b == 0) return std::nullopt;
    return WideDivision{a / b, a % b};
}

// ceil(a / b) for b > 0, without overflow.
inline std::optional<u128> checked_divide_up(u128 a, u128 b) noexcept {
    const auto d = checked_divide(a, b);
    if (!d) return std::nullopt;
    return d->quotient + (d->remainder != 0 ? 1 : 0);
}

// Decimal text of a counter.
inline std::string to_text(u128 value) {
    if (value == 0) return "0";
    std::string reversed;
    while (value != 0) {
        reversed += static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace orvel_resample
