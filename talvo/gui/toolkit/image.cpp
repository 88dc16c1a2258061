/*
 * Creates, reads and writes 8-bit RGBA pixels and converts a whole image in place between plain
 * and premultiplied colour. The conversion rounds, so a round trip can lose a step.
 */
#include "talvo/gui/toolkit/image.hpp"

#include <cstddef>

namespace talvo::gui {

Image Image::filled(int width, int height, Rgba c) {
    Image img;
    if (width <= 0 || height <= 0) return img;
    img.width = width;
    img.height = height;
    img.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = c.r, img.rgba[i + 1] = c.g, img.rgba[i + 2] = c.b, img.rgba[i + 3] = c.a;
    }
    return img;
}

bool Image::valid() const {
    // Widened before multiplying, so large dimensions do not overflow int.
    return width > 0 && height > 0 && rgba.size() == std::size_t(width) * std::size_t(height) * 4;
}

// Coordinates must lie inside the image, as nothing checks them here. In an image 4 wide, pixel
// (1, 2) starts at byte (2 × 4 + 1) × 4 = 36.
Rgba Image::at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void Image::set(int x, int y, Rgba c) {
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    rgba[i] = c.r, rgba[i + 1] = c.g, rgba[i + 2] = c.b, rgba[i + 3] = c.a;
}

void premultiply(Image& image) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        // Adding 127 rounds to the nearest: 200 at alpha 128 gives 100.
        for (std::size_t k = 0; k < 3; ++k) image.rgba[i + k] = std::uint8_t((image.rgba[i + k] * a + 127) / 255);
    }
}

void unpremultiply(Image& image) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (std::size_t k = 0; k < 3; ++k) {
            if (a == 0) {
                image.rgba[i + k] = 0;
                continue;
            }
            // 100 at alpha 128 comes back as 199. A channel above its alpha would pass 255, hence
            // the clamp.
            const unsigned v = (image.rgba[i + k] * 255u + a / 2) / a;
            image.rgba[i + k] = std::uint8_t(v > 255 ? 255 : v);
        }
    }
}

}  // namespace talvo::gui
