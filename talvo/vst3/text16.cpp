/*
 * Moves text between UTF-8 strings and the fixed-size char and UTF-16 fields of plugin records.
 * Both copy functions advance one code point at a time through decode_one and stop before the
 * first that no longer fits, so a cut never splits a well-formed character or surrogate pair. They
 * then zero the rest of the field. The reverse direction pairs surrogates again and builds each
 * UTF-8 sequence with append_utf8.
 */
#include "talvo/vst3/text16.hpp"

#include <cstdint>

#include "platform/utf8.hpp"

namespace talvo::vst3 {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

// Decodes one code point at `pos`; returns it and the number of bytes taken.
// A malformed or truncated sequence takes one byte and gives U+FFFD.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

Decoded decode_one(std::string_view text, std::size_t pos) noexcept {
    const platform::Utf8Step step = platform::decode_utf8(text, pos);
    // Taking 1 byte for a malformed sequence keeps the callers' loops moving and lets decoding
    // resume at the very next byte.
    return {step.code_point, step.valid ? step.length : 1};
}

// The lead byte carries the top bits and each following byte six more. For U+20AC the third branch
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void copy_utf8(std::span<char> field, std::string_view text) noexcept {
    if (field.empty()) return;
    const std::size_t room = field.size() - 1;
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_one(text, pos);
        // With a field of 5 the room is 4: "abc" uses 3, a following two-byte character would make
        // 5, and the copy ends at "abc". It stops there instead of trying shorter characters
        // further on.
        if (used + d.length > room) break;
        // Source bytes are copied as they are, so a malformed byte stays in the field and is not
        // replaced.
        for (std::size_t i = 0; i < d.length; ++i) field[used + i] = text[pos + i];
        used += d.length;
        pos += d.length;
    }
    // As used never exceeds room, at least one zero is written, and no earlier content remains
    // behind the text.
    for (std::size_t i = used; i < field.size(); ++i) field[i] = '\0';
}

void copy_utf16(std::span<char16_t> field, std::string_view text) noexcept {
    if (field.empty()) return;
    const std::size_t room = field.size() - 1;
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_one(text, pos);
        const std::size_t units = d.code_point >= 0x10000 ? 2 : 1;
        if (used + units > room) break;
        if (units == 1) {
            field[used] = static_cast<char16_t>(d.code_point);
        } else {
            // U+1F600 gives v = 0xF600; its upper part 0x3D makes D83D and its lower ten bits
            // 0x200 make DE00.
            const char32_t v = d.code_point - 0x10000;
            field[used] = static_cast<char16_t>(0xD800 + (v >> 10));
            field[used + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        used += units;
        pos += d.length;
    }
    for (std::size_t i = used; i < field.size(); ++i) field[i] = u'\0';
}

std::string utf16_to_utf8(const char16_t* text, std::size_t capacity) {
    std::string out;
    if (text == nullptr) return out;
    // Ends at the first zero or at the capacity, so a completely filled field needs no terminator.
    for (std::size_t i = 0; i < capacity && text[i] != u'\0'; ++i) {
        const char32_t unit = text[i];
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate in the
        // last slot never causes a read past the field.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // An unpaired surrogate has no UTF-8 form and becomes U+FFFD. Only this one unit is
            // consumed, so the unit after it is still converted by itself.
            append_utf8(out, k_replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace talvo::vst3
