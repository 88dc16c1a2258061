#include "plugin/editor/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace quorl::editor {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) { return std::uint8_t(text[i]); }

std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// The code point starting at `i` (valid UTF-8 assumed, clipped at the end).
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t length) {
    const std::uint8_t lead = byte_at(text, i);
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (byte_at(text, i + k) & 0x3F);
    return c;
}

// Length of the whitespace character that starts at `i`, 0 when it is none.
std::size_t whitespace_at(std::string_view text, std::size_t i) {
    const std::size_t length = sequence_length(byte_at(text, i));
    return is_unicode_whitespace(code_point_at(text, i, length)) ? length : 0;
}

// Length of the whitespace character that ends at `end`, 0 when it is none.
std::size_t whitespace_before(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (byte_at(text, start) & 0xC0) == 0x80 && end - start < 4) --start;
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
        --start;
        while (start > 0 && (byte_at(trimmed, start) & 0xC0) == 0x80) --start;
    }
    return trimmed.substr(start);
}

}  // namespace quorl::editor
