/*
 * Decodes UTF-8 one sequence at a time and validates whole buffers by repeating that step. The
 * lead byte fixes the sequence length and the range of the second byte, which is enough to refuse
 * overlong forms, surrogates and values past the Unicode limit without checking the finished code
 * point.
 */
#include "platform/utf8.hpp"

namespace platform {

Utf8Step decode_utf8(std::string_view text, std::size_t pos) noexcept {
    constexpr char32_t k_replacement = 0xFFFD;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    // Allowed range of the second byte; later bytes are always 80..BF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead == 0xE0) {
        length = 3, value = lead & 0x0F, low = 0xA0;  // no overlong three-byte forms
    } else if (lead == 0xED) {
        length = 3, value = lead & 0x0F, high = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
    } else if (lead == 0xF0) {
        length = 4, value = lead & 0x07, low = 0x90;  // no overlong four-byte forms
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4, value = lead & 0x07;
    } else if (lead == 0xF4) {
        length = 4, value = lead & 0x07, high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {k_replacement, 1, false};  // continuation byte, C0/C1 or F5..FF
    }
    std::size_t good = 1;
    // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC. The
    // size test stops at the end of the text, so a truncated sequence leaves good below length.
    while (good < length && pos + good < text.size()) {
        const std::uint8_t b = byte(good);
        const bool fits = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        value = (value << 6) | (b & 0x3F);
        ++good;
    }
    // E2 82 followed by 'A' reports length 2, so the next step starts at the 'A'.
    if (good < length) return {k_replacement, good, false};
    return {value, length, true};
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Every step covers at least one byte, so the loop ends; empty input is valid.
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8(text, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

}  // namespace platform
