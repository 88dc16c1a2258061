#pragma once

// Writes colour images as PNG files: 8-bit RGB when every pixel is opaque,
// else 8-bit RGBA with straight alpha as PNG wants it; never interlaced.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

struct PngError {
    enum class Kind { InvalidImage, CannotWrite, CannotRead, InvalidHeader, TooLarge, CodecFailed };
    Kind kind;
    std::string detail;  // path or library message
    friend bool operator==(const PngError&, const PngError&) = default;
};
std::string to_string(const PngError& error);

// `image` holds premultiplied colours; they are converted to straight alpha.
std::expected<std::vector<std::uint8_t>, PngError> encode_png(const Image& image);
// Writes the PNG to `path` (the folder must exist). Nothing is written when
// the image is invalid.
std::expected<void, PngError> write_png(const std::string& path, const Image& image);

// The most decoded memory a PNG may need (its rows after the transformations
// below); larger images are refused from their header, before allocating.
inline constexpr std::size_t k_max_png_decoded_bytes = 64u * 1024u * 1024u;

// Decodes a PNG held in memory into premultiplied RGBA: palettes and grey
// below 8 bits are expanded, transparency chunks become alpha, 16-bit samples
// keep their high byte, interlaced images are assembled. Every problem is an
// error value (InvalidHeader, TooLarge, CodecFailed for the pixels).
std::expected<Image, PngError> decode_png(std::span<const std::uint8_t> bytes);

// Reads a PNG file the same way (used by tests and the screenshot check).
std::expected<Image, PngError> read_png(const std::string& path);

}  // namespace talvo::gui
