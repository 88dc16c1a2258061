#pragma once

// Writes colour images as PNG files (8-bit RGBA, straight alpha as PNG wants it).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "talvo/gui/image.hpp"

namespace talvo::gui {

struct PngError {
    enum class Kind { InvalidImage, CannotWrite, CannotRead, CodecFailed };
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

// Reads a PNG into premultiplied RGBA (used by tests and the screenshot check).
std::expected<Image, PngError> read_png(const std::string& path);

}  // namespace talvo::gui
