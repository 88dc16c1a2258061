/*
 * Converts between premultiplied RGBA images and PNG data with libpng. Writing goes from a
 * checked, unpremultiplied copy through the simplified png_image interface to a byte vector, then
 * to a file. Reading goes from file bytes through ReadState, whose callbacks supply data and keep
 * the error text, to a layout, decoded rows, straight RGBA and at last premultiplied pixels. The
 * layout must be read before the rows, because it decides both the size check and the row buffer.
 */
#include "talvo/gui/png_writer.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/text_form.hpp"
#include "talvo/gui/file_open.hpp"

namespace talvo::gui {
namespace {

// There is no default label, so a compiler that checks switches can point out a kind added without
// a name; the final return covers values outside the enum.
const char* kind_name(PngError::Kind k) {
    switch (k) {
        case PngError::Kind::InvalidImage: return "InvalidImage";
        case PngError::Kind::CannotWrite: return "CannotWrite";
        case PngError::Kind::CannotRead: return "CannotRead";
        case PngError::Kind::InvalidHeader: return "InvalidHeader";
        case PngError::Kind::TooLarge: return "TooLarge";
        case PngError::Kind::CodecFailed: return "CodecFailed";
    }
    return "?";
}

// The format must match the bytes handed to libpng beside this description: three per pixel when
// opaque, else four.
png_image describe(const Image& image, bool opaque) {
    png_image desc{};
    desc.version = PNG_IMAGE_VERSION;
    desc.width = png_uint_32(image.width);
    desc.height = png_uint_32(image.height);
    desc.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    return desc;
}

// Alpha is every fourth byte from index 3, and the first value other than 255 settles the answer.
bool is_opaque(const Image& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255) return false;
    return true;
}

// The red, green and blue bytes of every pixel.
std::vector<std::uint8_t> rgb_bytes(const Image& image) {
    std::vector<std::uint8_t> out;
    out.reserve(image.rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) out.insert(out.end(), &image.rgba[i], &image.rgba[i] + 3);
    return out;
}

// Works on a copy because the caller's image is const and stays premultiplied. Validity is checked
// first, so the encoding steps after it can rely on the image's size and pixel data agreeing.
std::expected<Image, PngError> straight_copy(const Image& image) {
    if (!image.valid())
        return std::unexpected(PngError{PngError::Kind::InvalidImage,
                                        platform::to_text(image.width) + "x" + platform::to_text(image.height)});
    Image copy = image;
    unpremultiply(copy);
    return copy;
}

}  // namespace

std::string to_string(const PngError& e) { return platform::text_fields(kind_name(e.kind), {{"detail", e.detail}}); }

std::expected<std::vector<std::uint8_t>, PngError> encode_png(const Image& image) {
    auto copy = straight_copy(image);
    if (!copy) return std::unexpected(copy.error());
    // An opaque image is written without its alpha channel (colour type 2).
    const bool opaque = is_opaque(*copy);
    // The pixel pointer below refers into either this vector or the copy, so both must live until
    // the second write call is done.
    const std::vector<std::uint8_t> rgb = opaque ? rgb_bytes(*copy) : std::vector<std::uint8_t>{};
    const std::uint8_t* pixels = opaque ? rgb.data() : copy->rgba.data();
    png_image desc = describe(*copy, opaque);
    // The first call has no buffer and only reports the size needed; the second writes into a
    // buffer of that size. The row stride of 0 tells libpng that rows are packed without padding.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&desc, nullptr, &size, 0, pixels, 0, nullptr))
        return std::unexpected(PngError{PngError::Kind::CodecFailed, desc.message});
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&desc, out.data(), &size, 0, pixels, 0, nullptr))
        return std::unexpected(PngError{PngError::Kind::CodecFailed, desc.message});
    // The second call sets size to the bytes really written, so the vector is cut to that.
    out.resize(size);
    return out;
}

std::expected<void, PngError> write_png(const std::string& path, const Image& image) {
    // Encoding comes before opening, since mode "wb" empties an existing file: an image that
    // cannot be encoded leaves the old file as it was.
    auto bytes = encode_png(image);
    if (!bytes) return std::unexpected(bytes.error());
    std::FILE* f = open_file(path, "wb");
    if (!f) return std::unexpected(PngError{PngError::Kind::CannotWrite, path});
    const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    // Closing flushes buffered bytes and can fail even when fwrite took them all, for example on a
    // full disk, so both results count.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        std::error_code ignored;
        // Removes the partly written file. The path's bytes are passed as UTF-8, because a plain
        // narrow string would be read in the active code page on Windows. A failed removal is
        // ignored and the write error is still returned.
        std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ignored);
        return std::unexpected(PngError{PngError::Kind::CannotWrite, path});
    }
    return {};
}

namespace {

// libpng reports errors by a long jump back into the function that set it
// up; only the two small functions below set one, and they hold no C++
// objects that would need destroying.
struct ReadState {
    // A view only: the caller's bytes must outlive the decoding.
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    char message[128] = {};
};

// position never passes the end, so the subtraction cannot wrap. With 10 bytes and position 8, a
// request for 4 finds 2 left and ends in png_error, which does not return, so the copy is not
// reached.
void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state->bytes.size() - state->position < count) png_error(png, "the data ends early");
    std::memcpy(out, state->bytes.data() + state->position, count);
    state->position += count;
}

// libpng requires an error handler not to return, hence the jump to the latest setjmp. The text is
// copied first, cut to 127 characters if longer, because libpng's message need not outlive the
// jump.
void keep_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

struct DecodedLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colour_type = 0;
    std::size_t row_bytes = 0;
};

// The transformations must be set between png_read_info and png_read_update_info; the getters
// after that describe the rows as they will be delivered, not as stored. A 16-bit RGB file, for
// example, reports 3 bytes per pixel here.
bool read_layout(png_structp png, png_infop info, DecodedLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->colour_type = png_get_color_type(png, info);
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

// Sets its own jump target, because the one set in read_layout is dead once that function has
// returned.
bool read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// The reader's libpng structures, released on every path.
class PngReader {
public:
    // The same state serves as error and read pointer, so it must outlive the reader; decode_png
    // declares it first for that reason.
    explicit PngReader(ReadState& state) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, keep_error, ignore_warning);
        if (png_) info_ = png_create_info_struct(png_);
        if (png_) png_set_read_fn(png_, &state, read_from_memory);
    }
    // libpng accepts a null read structure here, so a failed constructor needs no separate case.
    ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    bool ok() const { return png_ && info_; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Straight RGBA from the decoded rows of each output colour type.
bool to_rgba(const DecodedLayout& layout, const std::vector<std::uint8_t>& rows, Image& image) {
    int channels = 0;
    switch (layout.colour_type) {
        case PNG_COLOR_TYPE_GRAY: channels = 1; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        default: return false;
    }
    // Keeps the loop below from reading past a row. Rows are stepped by row_bytes, not by width
    // times channels, so padding would be skipped.
    if (layout.row_bytes < std::size_t(layout.width) * std::size_t(channels)) return false;
    image.width = int(layout.width);
    image.height = int(layout.height);
    image.rgba.resize(std::size_t(layout.width) * layout.height * 4);
    std::uint8_t* out = image.rgba.data();
    for (std::size_t y = 0; y < layout.height; ++y) {
        const std::uint8_t* in = rows.data() + y * layout.row_bytes;
        for (std::size_t x = 0; x < layout.width; ++x, in += channels, out += 4) {
            switch (channels) {
                case 1: out[0] = out[1] = out[2] = in[0], out[3] = 255; break;
                case 2: out[0] = out[1] = out[2] = in[0], out[3] = in[1]; break;
                case 3: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255; break;
                default: std::memcpy(out, in, 4); break;
            }
        }
    }
    return true;
}

}  // namespace

std::expected<Image, PngError> decode_png(std::span<const std::uint8_t> bytes) {
    ReadState state{bytes};
    PngReader reader(state);
    if (!reader.ok()) return std::unexpected(PngError{PngError::Kind::CodecFailed, "cannot start the decoder"});
    DecodedLayout layout;
    if (!read_layout(reader.png(), reader.info(), &layout))
        return std::unexpected(PngError{PngError::Kind::InvalidHeader, state.message});
    const std::size_t pixels = std::size_t(layout.width) * layout.height;
    const std::size_t rows_size = layout.row_bytes * layout.height;
    // The zero tests come first because the division needs a height; the division itself detects a
    // wrapped product. Pixels are limited separately since the result has 4 bytes each: an 8192 by
    // 8192 grey image needs exactly 64 MiB of rows, but 256 MiB as RGBA, and is refused.
    if (layout.width == 0 || layout.height == 0 || rows_size / layout.height != layout.row_bytes ||
        rows_size > k_max_png_decoded_bytes || pixels > k_max_png_decoded_bytes / 4) {
        return std::unexpected(PngError{PngError::Kind::TooLarge,
                                        platform::to_text(layout.width) + "x" + platform::to_text(layout.height)});
    }
    std::vector<std::uint8_t> rows(rows_size, 0);
    std::vector<png_bytep> row_pointers(layout.height);
    // libpng fills rows through these pointers, so the row vector must not be resized until
    // read_rows is done.
    for (std::size_t y = 0; y < layout.height; ++y) row_pointers[y] = rows.data() + y * layout.row_bytes;
    if (!read_rows(reader.png(), row_pointers.data()))
        return std::unexpected(PngError{PngError::Kind::CodecFailed, state.message});
    Image image;
    if (!to_rgba(layout, rows, image))
        return std::unexpected(
            PngError{PngError::Kind::CodecFailed, "unexpected colour type " + platform::to_text(layout.colour_type)});
    premultiply(image);
    return image;
}

std::expected<Image, PngError> read_png(const std::string& path) {
    std::FILE* f = open_file(path, "rb");
    if (!f) return std::unexpected(PngError{PngError::Kind::CannotRead, path});
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    // A count of 0 means either the end of the file or an error; ferror tells them apart and must
    // be asked before the file is closed.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::unexpected(PngError{PngError::Kind::CannotRead, path});
    auto image = decode_png(bytes);
    // Keeps the decoder's kind and puts the path before its detail, which knows nothing of files.
    if (!image) return std::unexpected(PngError{image.error().kind, path + ": " + image.error().detail});
    return image;
}

}  // namespace talvo::gui
