#pragma once

// Numbers given on a program's command line, read whole (no sign other than
// a leading '-', no trailing text, no locale) and held to the range in which
// they mean something: a rate of 3e9 Hz or a length of 1e12 seconds is
// refused with the range it must lie in instead of reaching an allocation.
// Non-finite values (inf, nan) are never in range.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct NumberArgumentError {
    std::string option;  // "--rate"
    std::string text;    // what was given
    std::string range;   // "a number from 8000 to 384000"
    bool operator==(const NumberArgumentError&) const = default;
};
// "--rate takes a number from 8000 to 384000, not 3e9".
std::string to_string(const NumberArgumentError& error);

// A real number in [lowest, highest].
std::expected<double, NumberArgumentError> parse_real_argument(std::string_view option, std::string_view text,
                                                               double lowest, double highest);
// A whole number in [lowest, highest].
std::expected<std::int64_t, NumberArgumentError> parse_whole_argument(std::string_view option, std::string_view text,
                                                                      std::int64_t lowest, std::int64_t highest);

}  // namespace platform
