/*
 * Finds whitespace at either edge of a UTF-8 view by decoding whole characters, forwards from the
 * start and backwards from the end. Trimming uses both directions, and last_token trims first and
 * then walks back to the nearest whitespace. Results are views into the caller's text, which must
 * outlive them.
 */
#include "plugin/editor/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.hpp"

namespace quorl::editor {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) { return std::uint8_t(text[i]); }

// Length of the whitespace character that starts at `i`, 0 when it is none
// (a malformed sequence is none).
std::size_t whitespace_at(std::string_view text, std::size_t i) {
    const platform::Utf8Step step = platform::decode_utf8(text, i);
    return step.valid && is_unicode_whitespace(step.code_point) ? step.length : 0;
}

// Length of the whitespace character that ends at `end`, 0 when it is none.
std::size_t whitespace_before(std::string_view text, std::size_t end) {
    // `end` must be above 0, which both callers check. The walk back passes continuation bytes,
    // for at most four bytes in all.
    std::size_t start = end - 1;
    while (start > 0 && (byte_at(text, start) & 0xC0) == 0x80 && end - start < 4) --start;
    // The character must fill the whole span: in a space followed by a stray \xA0 the walk reaches
    // the space, but its length 1 is not 2, so the result is 0.
    return whitespace_at(text, start) == end - start ? end - start : 0;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = whitespace_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    // For text that is all whitespace `begin` is already at the end, so this loop is skipped and
    // the view is empty.
    while (end > begin) {
        const std::size_t n = whitespace_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string_view last_token(std::string_view text) {
    const std::string_view trimmed = trim_whitespace(text);
    std::size_t start = trimmed.size();
    while (start > 0 && whitespace_before(trimmed, start) == 0) {
        // Moves back a whole character, lead byte included, so that the next check does not start
        // inside a sequence.
        --start;
        while (start > 0 && (byte_at(trimmed, start) & 0xC0) == 0x80) --start;
    }
    return trimmed.substr(start);
}

}  // namespace quorl::editor
