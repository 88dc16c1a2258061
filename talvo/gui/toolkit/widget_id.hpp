#pragma once

// Widget ids: a 64-bit FNV-1a hash of a text, optionally combined with more
// text or numbers ("vantrel-lamp" with a parameter id, a register id with "scroll").

#include <cstdint>
#include <string_view>

namespace talvo::gui {

struct WidgetId {
    std::uint64_t value = 0;
    friend bool operator==(const WidgetId&, const WidgetId&) = default;
    friend auto operator<=>(const WidgetId&, const WidgetId&) = default;

    static constexpr WidgetId from(std::string_view text) { return WidgetId{k_basis}.with(text); }
    constexpr WidgetId with(std::string_view text) const {
        std::uint64_t h = value ^ k_separator;
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * k_prime;
        return WidgetId{h == 0 ? 1 : h};
    }
    constexpr WidgetId with(std::uint64_t n) const {
        std::uint64_t h = value ^ k_separator;
        for (int i = 0; i < 8; ++i) h = (h ^ ((n >> (8 * i)) & 0xFF)) * k_prime;
        return WidgetId{h == 0 ? 1 : h};
    }

private:
    static constexpr std::uint64_t k_basis = 14695981039346656037ull;
    static constexpr std::uint64_t k_prime = 1099511628211ull;
    static constexpr std::uint64_t k_separator = 0x9E3779B97F4A7C15ull;
};

struct WidgetIdHash {
    std::size_t operator()(WidgetId id) const { return std::size_t(id.value); }
};

}  // namespace talvo::gui
