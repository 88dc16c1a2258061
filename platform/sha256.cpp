/*
 * Converts digests to and from hexadecimal text, and wraps the incremental hasher in one-call
 * functions that create it, update it once and finish it.
 */
#include "platform/sha256.hpp"

namespace platform {

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t byte : digest) {
        out += k_digits[byte >> 4];
        out += k_digits[byte & 0x0f];
    }
    return out;
}

namespace {

int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Sha256Digest> from_hex(std::string_view text) noexcept {
    Sha256Digest digest{};
    // Checking the length first keeps index 2 * i + 1 inside the text for all 32 bytes.
    if (text.size() != 2 * digest.size()) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example, "4f" gives 4 * 16 + 15 = 79.
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

void Sha256::update(std::string_view text) {
    // Hashes the characters as raw bytes without a terminator, so text and an equal byte span give
    // the same digest.
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view text) {
    Sha256 hasher;
    hasher.update(text);
    return hasher.finish();
}

}  // namespace platform
