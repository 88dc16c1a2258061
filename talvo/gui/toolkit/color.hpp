#pragma once

// Colours of the painter: four 8-bit channels, red, green, blue, alpha, with
// the colour channels already multiplied by alpha (premultiplied form).

#include <cstdint>
#include <string>

namespace talvo::gui {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;

    static constexpr Rgba opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
    static constexpr Rgba black(std::uint8_t alpha) { return {0, 0, 0, alpha}; }
    static constexpr Rgba transparent() { return {}; }
    // Premultiplies an unmultiplied colour: each colour channel becomes
    // round(c * a / 255).
    static Rgba from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

    // Every channel becomes trunc(c * k + 0.5) clamped to 0..255 (NaN gives 0).
    Rgba scaled(float k) const;
    bool is_transparent() const { return r == 0 && g == 0 && b == 0 && a == 0; }
    // The toolkit's packed form (red in the lowest byte).
    std::uint32_t packed() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
    }
    static constexpr Rgba from_packed(std::uint32_t v) {
        return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
};

std::string to_string(const Rgba& colour);

// A corner radius: x rounded half away from zero, clamped to 0..255; NaN gives 0.
std::uint8_t corner_radius(float x);

}  // namespace talvo::gui
