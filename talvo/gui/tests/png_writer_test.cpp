/*
 * Encodes an opaque and a partly transparent image and reads the format straight from the header
 * bytes. Each image then goes through a file in the temporary folder and back, and the pixels must
 * match exactly. The header checks use the bytes in memory and the round trip uses the file, so
 * both ways of writing are exercised.
 */
#include <gtest/gtest.h>

#include "talvo/gui/png_writer.hpp"

namespace talvo::gui {
namespace {

// IHDR follows the 8-byte signature and the chunk's length and type: width,
// height, bit depth (offset 24), colour type (25), ..., interlace (28).
struct Header {
    int bit_depth, colour_type, interlace;
};
// at() throws on a buffer that is too short, so truncated output fails the test instead of reading
// past the end.
Header header_of(const std::vector<std::uint8_t>& png) { return {png.at(24), png.at(25), png.at(28)}; }

TEST(PngWriterTest, OpaqueImagesAreWrittenAsRgbAndOthersAsRgba) {
    Image opaque = Image::filled(4, 3, Rgba::opaque(10, 200, 30));
    opaque.set(1, 2, Rgba::opaque(255, 0, 7));
    Image translucent = opaque;
    // One pixel with alpha 40 has to be enough to turn the whole image into RGBA.
    translucent.set(3, 0, {20, 20, 20, 40});
    struct Case {
        const char* name;
        const Image& image;
        // As PNG numbers them: 2 is RGB, 6 is RGB with alpha.
        int colour_type;
    };
    for (const Case& c : {Case{"opaque", opaque, 2}, Case{"translucent", translucent, 6}}) {
        auto png = encode_png(c.image);
        ASSERT_TRUE(png.has_value()) << c.name;
        const Header h = header_of(*png);
        EXPECT_EQ(h.colour_type, c.colour_type) << c.name;
        EXPECT_EQ(h.bit_depth, 8) << c.name;
        EXPECT_EQ(h.interlace, 0) << c.name;
        const auto path = ::testing::TempDir() + "png_writer_" + c.name + ".png";
        ASSERT_TRUE(write_png(path, c.image).has_value());
        auto back = read_png(path);
        ASSERT_TRUE(back.has_value()) << c.name;
        EXPECT_EQ(back->rgba, c.image.rgba) << c.name;
    }
}

}  // namespace
}  // namespace talvo::gui
