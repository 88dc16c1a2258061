/*
 * Asks the registry two questions through the spawner, one process after the other, and reduces
 * each answer to a flag. Only the last token of each output counts, so the key name and value type
 * printed before it need no parsing. High contrast goes through the number parser, while reduced
 * motion compares the token as text.
 */
#include "plugin/editor/registry_source.hpp"

#include <vector>

#include "plugin/editor/unicode_text.hpp"

namespace quorl::editor {
namespace {

const std::vector<std::string> k_high_contrast_question = {
    "reg", "query", "HKCU\\Control Panel\\Accessibility\\HighContrast", "/v", "Flags"};
const std::vector<std::string> k_animation_question = {"reg", "query", "HKCU\\Control Panel\\Desktop\\WindowMetrics",
                                                       "/v", "MinAnimate"};

// The value of `digits` in `base` (10 or 16), one leading "+" allowed.
std::optional<std::uint32_t> parse_digits(std::string_view digits, std::uint32_t base) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = std::uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = std::uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = std::uint32_t(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        // Checking after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap however long the token is: 4294967296 is refused at its last
        // digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return std::uint32_t(value);
}

}  // namespace

std::optional<std::uint32_t> parse_registry_number(std::string_view token) {
    if (token.starts_with("0x")) return parse_digits(token.substr(2), 16);
    return parse_digits(token, 10);
}

bool high_contrast_from_registry(const std::optional<std::string>& output) {
    if (!output) return false;
    const auto flags = parse_registry_number(last_token(*output));
    // A token that is no number reads as off. 127 has bit 0 set and gives true, 126 gives false.
    return flags && (*flags & 1u) != 0;
}

bool reduced_motion_from_registry(const std::optional<std::string>& output) {
    return output && last_token(*output) == "0";
}

RegistrySource::RegistrySource(Spawner spawner) : spawner_(std::move(spawner)) {}

ViewPrefs RegistrySource::query(std::stop_token stop) {
    ViewPrefs prefs;
    prefs.high_contrast = high_contrast_from_registry(spawner_(k_high_contrast_question, stop));
    // A stop between the questions saves the second process; the first answer is kept and
    // reduced_motion stays at its default.
    if (stop.stop_requested()) return prefs;
    prefs.reduced_motion = reduced_motion_from_registry(spawner_(k_animation_question, stop));
    return prefs;
}

}  // namespace quorl::editor
