/*
 * Reads a number from an option's text and accepts it only inside the caller's inclusive range.
 * Both parsers share read_whole_text for the conversion and out_of_range for the error, so
 * malformed text and a number outside the limits are refused with the same message, which names
 * the allowed range.
 */
#include "platform/number_argument.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/text_form.hpp"

namespace platform {

namespace {

template <typename T>
bool read_whole_text(std::string_view text, T& value) {
    // from_chars stops at the first character it can't use, so "48000x" converts but leaves end
    // short of the text's end and is refused. Empty text and overflow set ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

template <typename T>
NumberArgumentError out_of_range(std::string_view option, std::string_view text, std::string_view kind, T lowest,
                                 T highest) {
    return NumberArgumentError{std::string(option), std::string(text),
                               std::string(kind) + " from " + to_text(lowest) + " to " + to_text(highest)};
}

}  // namespace

std::string to_string(const NumberArgumentError& error) {
    return error.option + " takes " + error.range + ", not \"" + error.text + "\"";
}

std::expected<double, NumberArgumentError> parse_real_argument(std::string_view option, std::string_view text,
                                                               double lowest, double highest) {
    double value = 0.0;
    // from_chars accepts "nan", and both range comparisons are false for NaN, so only isfinite
    // refuses it.
    if (!read_whole_text(text, value) || !std::isfinite(value) || value < lowest || value > highest) {
        return std::unexpected(out_of_range(option, text, "a number", lowest, highest));
    }
    return value;
}

std::expected<std::int64_t, NumberArgumentError> parse_whole_argument(std::string_view option, std::string_view text,
                                                                      std::int64_t lowest, std::int64_t highest) {
    std::int64_t value = 0;
    if (!read_whole_text(text, value) || value < lowest || value > highest) {
        return std::unexpected(out_of_range(option, text, "a whole number", lowest, highest));
    }
    return value;
}

}  // namespace platform
