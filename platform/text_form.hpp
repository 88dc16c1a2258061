#pragma once

// Text forms of error and record values: the variant or record name, then a
// single payload in parentheses ("UnsupportedSampleRate(32000)") or named
// fields in braces ("InputBlockTooLarge { input_frames: 5000, maximum_block_frames: 4096 }").
// Numbers go through std::to_chars, so the output never depends on the locale.

#include <charconv>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

template <typename T>
requires(std::integral<T> && !std::same_as<T, bool>) std::string to_text(T value) {
    char buffer[48];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

// Shortest text that reads back to the same value ("0.5", "-0", "inf", "nan").
template <std::floating_point T>
std::string to_text(T value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

inline std::string to_text(bool value) { return value ? "true" : "false"; }
inline std::string to_text(std::string_view value) { return std::string(value); }

// "Name(payload)"
inline std::string text_single(std::string_view name, std::string_view payload) {
    std::string out(name);
    out += '(';
    out += payload;
    out += ')';
    return out;
}

// "Name { a: 1, b: 2 }"; a record without fields is just its name.
inline std::string text_fields(std::string_view name,
                               std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out(name);
    if (fields.size() == 0) return out;
    out += " { ";
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        out += value;
    }
    out += " }";
    return out;
}

}  // namespace platform
