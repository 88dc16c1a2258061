#pragma once

// A colour image: rows top to bottom, four bytes per pixel (red, green, blue,
// alpha). Whether the colours are premultiplied is said where an image is used.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/color.hpp"

namespace talvo::gui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    static Image filled(int width, int height, Rgba colour);
    bool valid() const;  // positive size and a buffer of exactly width × height × 4 bytes
    Rgba at(int x, int y) const;
    void set(int x, int y, Rgba colour);
};

// Multiplies every colour channel by its alpha (round(c × a / 255)).
void premultiply(Image& image);
// The inverse for opaque and translucent pixels (round(c × 255 / a), clamped);
// fully transparent pixels become (0, 0, 0, 0).
void unpremultiply(Image& image);

}  // namespace talvo::gui
