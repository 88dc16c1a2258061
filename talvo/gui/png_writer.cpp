#include "talvo/gui/png_writer.hpp"

#include <png.h>

#include <cstdio>

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

const char* kind_name(PngError::Kind k) {
    switch (k) {
        case PngError::Kind::InvalidImage: return "InvalidImage";
        case PngError::Kind::CannotWrite: return "CannotWrite";
        case PngError::Kind::CannotRead: return "CannotRead";
        case PngError::Kind::CodecFailed: return "CodecFailed";
    }
    return "?";
}

png_image describe(const Image& image) {
    png_image desc{};
    desc.version = PNG_IMAGE_VERSION;
    desc.width = png_uint_32(image.width);
    desc.height = png_uint_32(image.height);
    desc.format = PNG_FORMAT_RGBA;
    return desc;
}

std::expected<Image, PngError> straight_copy(const Image& image) {
    if (!image.valid())
        return std::unexpected(PngError{PngError::Kind::InvalidImage,
                                             platform::to_text(image.width) + "x" + platform::to_text(image.height)});
    Image copy = image;
    unpremultiply(copy);
    return copy;
}

}  // namespace

std::string to_string(const PngError& e) {
    return platform::text_fields(kind_name(e.kind), {{"detail", e.detail}});
}

std::expected<std::vector<std::uint8_t>, PngError> encode_png(const Image& image) {
    auto copy = straight_copy(image);
    if (!copy) return std::unexpected(copy.error());
    png_image desc = describe(*copy);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&desc, nullptr, &size, 0, copy->rgba.data(), 0, nullptr))
        return std::unexpected(PngError{PngError::Kind::CodecFailed, desc.message});
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&desc, out.data(), &size, 0, copy->rgba.data(), 0, nullptr))
        return std::unexpected(PngError{PngError::Kind::CodecFailed, desc.message});
    out.resize(size);
    return out;
}

std::expected<void, PngError> write_png(const std::string& path, const Image& image) {
    auto bytes = encode_png(image);
    if (!bytes) return std::unexpected(bytes.error());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::unexpected(PngError{PngError::Kind::CannotWrite, path});
    const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        std::remove(path.c_str());
        return std::unexpected(PngError{PngError::Kind::CannotWrite, path});
    }
    return {};
}

std::expected<Image, PngError> read_png(const std::string& path) {
    png_image desc{};
    desc.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&desc, path.c_str()))
        return std::unexpected(PngError{PngError::Kind::CannotRead, path + ": " + desc.message});
    desc.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = int(desc.width);
    image.height = int(desc.height);
    image.rgba.resize(PNG_IMAGE_SIZE(desc));
    if (!png_image_finish_read(&desc, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&desc);
        return std::unexpected(PngError{PngError::Kind::CodecFailed, desc.message});
    }
    premultiply(image);
    return image;
}

}  // namespace talvo::gui
