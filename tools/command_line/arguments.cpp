/*
 * Reads a tool's words in order through one cursor, next_, that only moves forward. Numbers go
 * through the platform parsers, and said turns their refusals into a line on stderr and an empty
 * optional, so callers only test for a value.
 */
#include "tools/command_line/arguments.hpp"

#include <cstdio>
#include <utility>

#include "platform/number_argument.hpp"

namespace quorl_tools {

namespace {

// Serves both number types. The program name is printed with an explicit length because a
// string_view need not end in a null.
template <typename Parsed>
auto said(std::string_view program, const Parsed& parsed) -> std::optional<typename Parsed::value_type> {
    if (parsed) return *parsed;
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 to_string(parsed.error()).c_str());
    return std::nullopt;
}

}  // namespace

std::optional<double> real_argument(std::string_view program, std::string_view option, std::string_view text,
                                    double lowest, double highest) {
    return said(program, platform::parse_real_argument(option, text, lowest, highest));
}

std::optional<std::int64_t> whole_argument(std::string_view program, std::string_view option, std::string_view text,
                                           std::int64_t lowest, std::int64_t highest) {
    return said(program, platform::parse_whole_argument(option, text, lowest, highest));
}

Arguments::Arguments(std::string_view program, std::vector<std::string> words)
    : program_(program), words_(std::move(words)) {}

// At the end this returns an empty view and leaves the cursor alone. The views point into words_,
// so they must not outlive this object.
std::string_view Arguments::next() noexcept { return done() ? std::string_view() : std::string_view(words_[next_++]); }

// Tells a missing word from an empty one, which next cannot.
std::optional<std::string_view> Arguments::value() noexcept {
    if (done()) return std::nullopt;
    return next();
}

// Returns nullopt_t so that real and whole can both return it directly.
std::nullopt_t Arguments::missing(std::string_view option) const {
    std::fprintf(stderr, "%s: %.*s needs a value\n", program_.c_str(), static_cast<int>(option.size()), option.data());
    return std::nullopt;
}

// With words {"tool", "--seconds", "2"}, next gives "--seconds", this then takes "2", and done
// turns true.
std::optional<double> Arguments::real(std::string_view option, double lowest, double highest) {
    const auto text = value();
    if (!text) return missing(option);
    return real_argument(program_, option, *text, lowest, highest);
}

std::optional<std::int64_t> Arguments::whole(std::string_view option, std::int64_t lowest, std::int64_t highest) {
    const auto text = value();
    if (!text) return missing(option);
    return whole_argument(program_, option, *text, lowest, highest);
}

}  // namespace quorl_tools
