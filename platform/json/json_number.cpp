#include "platform/json/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "platform/json/json_value.hpp"

namespace platform {

namespace {

bool negative(std::string_view text) noexcept { return !text.empty() && text.front() == '-'; }

// The decimal exponent of the leading non-zero digit (0 for 1..9.99, 1 for
// 10..99, -1 for 0.1..0.99), saturated far beyond every float range; a text
// whose digits are all zero gives the lowest value. Only its sign matters to
// the callers, which meet it after from_chars reported the text out of range.
long long leading_exponent(std::string_view text) noexcept {
    constexpr long long k_saturate = 1'000'000'000LL;
    std::size_t i = negative(text) ? 1 : 0;
    long long digits_before_point = 0;
    long long first_nonzero = 0;  // position relative to the point, as an exponent
    bool found = false;
    bool after_point = false;
    long long fraction_index = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            after_point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        if (!after_point) {
            if (found || c != '0') ++digits_before_point;
        } else {
            ++fraction_index;
        }
        if (!found && c != '0') {
            found = true;
            first_nonzero = after_point ? -fraction_index : 0;
        }
    }
    if (!found) return std::numeric_limits<long long>::min();
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exponent < k_saturate) exponent = exponent * 10 + (text[i] - '0');
        }
        if (minus) exponent = -exponent;
    }
    const long long base = first_nonzero < 0 ? first_nonzero : digits_before_point - 1;
    return base + exponent;
}

// from_chars of a double that leaves overflow and underflow as +-inf and +-0.
double parse_double(std::string_view text) noexcept {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        const bool overflow = leading_exponent(text) >= 0;
        const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return negative(text) ? -magnitude : magnitude;
    }
    if (ec != std::errc{}) return 0.0;
    return value;
}

// Round a double to f32 without the undefined behaviour of converting a
// value beyond the f32 range: at or above FLT_MAX plus half its unit in the
// last place the result is infinity (the tie goes to the even side, which is
// infinity), below it FLT_MAX.
float narrow_to_f32(double value) noexcept {
    constexpr double k_max = std::numeric_limits<float>::max();
    constexpr double k_half_ulp = 0x1p103;
    const double magnitude = std::fabs(value);
    if (magnitude > k_max) {
        const float clamped = magnitude >= k_max + k_half_ulp ? std::numeric_limits<float>::infinity()
                                                              : std::numeric_limits<float>::max();
        return std::signbit(value) ? -clamped : clamped;
    }
    return static_cast<float>(value);
}

}  // namespace

std::expected<std::uint64_t, JsonNumberError> json_to_u64(std::string_view text) noexcept {
    if (text.empty() || negative(text) || !is_integer_text(text)) return std::unexpected(JsonNumberError::Type);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return std::unexpected(JsonNumberError::Range);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(JsonNumberError::Type);
    return value;
}

float json_to_f32(std::string_view text) noexcept {
    if (!is_integer_text(text)) return narrow_to_f32(parse_double(text));
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // An integer text can only be too large.
        return negative(text) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (ec != std::errc{}) return 0.0f;
    return value;
}

double json_to_f64(std::string_view text) noexcept { return parse_double(text); }

bool json_number_overflows_f64(std::string_view text) noexcept {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return ec == std::errc::result_out_of_range && leading_exponent(text) >= 0;
}

std::string canonical_f64_text(double value) {
    if (!std::isfinite(value)) return {};
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    // "-d.ddde-07": the digits without the point, and the exponent.
    const bool negative = scientific.front() == '-';
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    const std::string_view exponent_text = scientific.substr(e_at + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);

    std::string out = negative ? "-" : "";
    const int count = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (count <= exponent + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits.front();
    if (count > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

}  // namespace platform
