/*
 * Builds PNG files in memory with libpng, feeds them to the decoder and checks that the colour
 * types and bit depths tried here all become 8-bit premultiplied RGBA. Expected pixels are written
 * by hand with straight alpha and then premultiplied by the same function for comparison. Several
 * of the error cases start from a good file that is cut or patched at fixed offsets, which works
 * because the signature and the IHDR chunk always fill the first 33 bytes of a PNG.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "talvo/gui/png_writer.hpp"

namespace talvo::gui {
namespace {

// A tiny PNG written with libpng itself, in any of its colour types.
struct PngSpec {
    // These go into the header as they stand, so depth and colour type have to be a pair that PNG
    // allows, and the rows have to be packed to match.
    int width, height, bit_depth, colour_type;
    bool interlaced = false;
    std::vector<std::uint8_t> rows = {};  // packed as the file stores them, row after row
    std::vector<png_color> palette = {};
    // May be shorter than the palette; the entries without an alpha are opaque.
    std::vector<std::uint8_t> transparency = {};  // palette alphas
};

// libpng calls this for each piece of output. The io pointer is the vector passed to
// png_set_write_fn, which has to live until writing has ended.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<std::uint8_t> write_png_bytes(const PngSpec& spec) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bit_depth, spec.colour_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and its alphas have to be set before png_write_info, which writes the chunks
    // that come ahead of the image data.
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), int(spec.transparency.size()), nullptr);
    png_write_info(png, info);
    // The row length is derived from the data rather than from the format: 9 × 7 RGBA pixels are
    // 252 bytes, so 36 per row. The rows must therefore all have the same length.
    const std::size_t stride = spec.rows.size() / std::size_t(spec.height);
    std::vector<png_bytep> rows;
    // libpng asks for non-const row pointers but only reads from them when writing.
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * stride));
    // Takes complete rows even for an interlaced file; libpng splits them into the Adam7 passes
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Straight RGBA pixels, premultiplied the way the decoder gives them.
std::vector<std::uint8_t> premultiplied(int width, int height, std::vector<std::uint8_t> rgba) {
    Image image{width, height, std::move(rgba)};
    // Sharing this step with the expected values keeps the comparison about decoding, not about
    // how premultiplying rounds.
    premultiply(image);
    return image.rgba;
}

TEST(PngDecodeTest, EveryColourTypeAndDepthBecomesRgba) {
    struct Case {
        const char* name;
        PngSpec spec;
        std::vector<std::uint8_t> straight;  // expected, before premultiplying
    };
    // Low grey depths are stretched to the full range, with the leftmost pixel in the highest
    // bits: a 2-bit 1 becomes 85 and a 4-bit 1 becomes 17. Palette indices are not stretched: 01
    // and 10 pick entries 1 and 2. For 16 bits the low byte is dropped, so 0x12FF gives 0x12 where
    // rounding would give 0x13.
    const Case cases[] = {
        {"grey 1 bit",
         {4, 1, 1, PNG_COLOR_TYPE_GRAY, false, {0b10100000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey 2 bits",
         {4, 1, 2, PNG_COLOR_TYPE_GRAY, false, {0b00011011}},
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"grey 4 bits", {2, 1, 4, PNG_COLOR_TYPE_GRAY, false, {0x1F}}, {17, 17, 17, 255, 255, 255, 255, 255}},
        {"grey 8 bits", {2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey 16 bits keeps the high byte",
         {2, 1, 16, PNG_COLOR_TYPE_GRAY, false, {0x12, 0xFF, 0xAB, 0x01}},
         {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
        {"grey and alpha 8 bits", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {200, 100}}, {200, 200, 200, 100}},
        {"grey and alpha 16 bits",
         {1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, {200, 9, 100, 9}},
         {200, 200, 200, 100}},
        {"RGB 8 bits", {1, 1, 8, PNG_COLOR_TYPE_RGB, false, {1, 2, 3}}, {1, 2, 3, 255}},
        {"RGB 16 bits", {1, 1, 16, PNG_COLOR_TYPE_RGB, false, {1, 0xFF, 2, 0xFF, 3, 0xFF}}, {1, 2, 3, 255}},
        {"RGBA 8 bits", {1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {255, 128, 0, 128}}, {255, 128, 0, 128}},
        {"RGBA 16 bits",
         {1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, {255, 0, 128, 0, 0, 0, 128, 0}},
         {255, 128, 0, 128}},
        {"palette with transparency",
         {3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, {0, 1, 2}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128}},
         {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
        {"palette 2 bits",
         {2, 1, 2, PNG_COLOR_TYPE_PALETTE, false, {0b01100000}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
         {4, 5, 6, 255, 7, 8, 9, 255}},
    };
    for (const Case& c : cases) {
        auto image = decode_png(write_png_bytes(c.spec));
        ASSERT_TRUE(image.has_value()) << c.name << ": " << to_string(image.error());
        EXPECT_EQ(image->width, c.spec.width) << c.name;
        EXPECT_EQ(image->height, c.spec.height) << c.name;
        EXPECT_EQ(image->rgba, premultiplied(c.spec.width, c.spec.height, c.straight)) << c.name;
    }
}

TEST(PngDecodeTest, InterlacedImagesGiveTheSamePixels) {
    // A width of 9 is just past Adam7's 8-pixel grid, so the passes have uneven sizes.
    PngSpec spec{9, 7, 8, PNG_COLOR_TYPE_RGB_ALPHA};
    // 37 is odd, so these 252 bytes are all different before premultiplying, and a misplaced pixel
    // shows up.
    for (int i = 0; i < 9 * 7 * 4; ++i) spec.rows.push_back(std::uint8_t(i * 37 + 11));
    auto plain = decode_png(write_png_bytes(spec));
    spec.interlaced = true;
    const auto interlaced_bytes = write_png_bytes(spec);
    // Eight signature bytes, four of length, four of type and twelve of header fields come before
    // the interlace byte. Without this check the test could compare two plain files.
    ASSERT_EQ(interlaced_bytes.at(28), 1) << "written with Adam7";
    auto interlaced = decode_png(interlaced_bytes);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(interlaced.has_value());
    EXPECT_EQ(interlaced->rgba, plain->rgba);
}

TEST(PngDecodeTest, BadInputIsAnErrorValue) {
    const PngSpec small{4, 4, 8, PNG_COLOR_TYPE_RGB, false, std::vector<std::uint8_t>(48, 90)};
    const std::vector<std::uint8_t> good = write_png_bytes(small);

    // Cut inside the image data (IEND is the last 12 bytes).
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 16);
    std::vector<std::uint8_t> bad_crc = good;
    bad_crc[29] ^= 0x01;  // IHDR's CRC
    // A valid header for 100000 × 100000 pixels and nothing after it.
    PngSpec huge_spec{1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {1, 2, 3, 4}};
    std::vector<std::uint8_t> huge = write_png_bytes(huge_spec);
    // Keeps the 8-byte signature and the whole IHDR chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of CRC.
    huge.resize(33);
    const std::uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};  // 100000
    // Width is at offset 16 and height at 20, both with the highest byte first.
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    // With the old CRC the file would be refused as damaged and the size limit would not be
    // reached.
    const png_uint_32 crc = png_uint_32(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int k = 0; k < 4; ++k) huge[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
    // An empty IDAT chunk: the decoder sees the image start, and must stop there.
    const std::uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    huge.insert(huge.end(), std::begin(idat), std::end(idat));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        PngError::Kind kind;
    };
    // Trouble up to the end of IHDR counts as InvalidHeader, and damage after a good header as
    // CodecFailed. The huge image has a readable header but would need 40 GB as RGBA, so it has to
    // be refused by its size.
    const Case cases[] = {
        {"empty", {}, PngError::Kind::InvalidHeader},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, PngError::Kind::InvalidHeader},
        {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), PngError::Kind::InvalidHeader},
        {"damaged IHDR CRC", bad_crc, PngError::Kind::InvalidHeader},
        {"truncated pixels", truncated, PngError::Kind::CodecFailed},
        {"100000 x 100000", huge, PngError::Kind::TooLarge},
    };
    for (const Case& c : cases) {
        auto image = decode_png(c.bytes);
        ASSERT_FALSE(image.has_value()) << c.name;
        EXPECT_EQ(image.error().kind, c.kind) << c.name << ": " << to_string(image.error());
    }
}

}  // namespace
}  // namespace talvo::gui
