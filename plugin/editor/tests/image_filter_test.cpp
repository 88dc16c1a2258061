/*
 * Checks how embedded pictures are prepared for painting: the box filter that shrinks a region by
 * a whole factor, the PNG decoder's stops on bad data, and the choice of a texture by its painted
 * width. Filter results are compared byte by byte with hand-computed averages. The death tests
 * match the message of each stop, so changing that wording breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "assets/embedded/kelvane_lamp_on.hpp"
#include "plugin/editor/art.hpp"
#include "plugin/editor/image_decode.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;
using image_decode::filter_color_image;

// The bytes are four per pixel in red, green, blue, alpha order, so the vector must hold width *
// height * 4 of them.
tg::Image image_of(int width, int height, std::vector<std::uint8_t> rgba) { return {width, height, std::move(rgba)}; }

TEST(BoxFilterTest, HalvingFiveByThreeAveragesWholeAndEdgeBlocks) {
    // r = 10 x + y, g = 50 + x, b = 100 + 10 y, opaque.
    tg::Image source = tg::Image::filled(5, 3, {});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            source.set(x, y, {std::uint8_t(10 * x + y), std::uint8_t(50 + x), std::uint8_t(100 + 10 * y), 255});
    // The output size is rounded up: 5 / 2 gives 3 columns and 3 / 2 gives 2 rows.
    const tg::Image half = filter_color_image(source, {0, 0, 5, 3}, 2);
    ASSERT_EQ(half.width, 3);
    ASSERT_EQ(half.height, 2);
    // Edge blocks are divided by the pixels they really hold. The first red value is (0 + 1 + 10 +
    // 11) / 4 = 5.5, rounded to 6; the right block averages 40 and 41 to 40.5, rounded to 41.
    const tg::Rgba expected[2][3] = {
        {{6, 51, 105, 255}, {26, 53, 105, 255}, {41, 54, 105, 255}},  // the right block: two pixels
        {{7, 51, 120, 255}, {27, 53, 120, 255}, {42, 54, 120, 255}},  // the bottom row: source row 2 alone
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(half.at(x, y), expected[y][x]) << x << "," << y;
}

TEST(BoxFilterTest, BytesRoundHalfUpAndRegionsAreReadInPlace) {
    struct Case {
        std::uint8_t a0, a1, expected;
    };
    for (const Case& c : {Case{255, 0, 128}, Case{1, 2, 2}, Case{0, 1, 1}, Case{254, 255, 255}, Case{7, 7, 7}}) {
        // The values sit in the alpha byte, which shows that alpha is averaged and rounded in the
        // same way as colour: 255 and 0 give 127.5, so 128.
        const tg::Image pair = image_of(2, 1, {0, 0, 0, c.a0, 0, 0, 0, c.a1});
        EXPECT_EQ(filter_color_image(pair, {0, 0, 2, 1}, 2).at(0, 0).a, c.expected) << int(c.a0) << "+" << int(c.a1);
    }
    // A 2 × 2 region at (1, 1) of a 4 × 4 image: only its own pixels count.
    tg::Image grid = tg::Image::filled(4, 4, tg::Rgba::opaque(200, 200, 200));
    grid.set(1, 1, tg::Rgba::opaque(0, 4, 8));
    grid.set(2, 1, tg::Rgba::opaque(4, 4, 8));
    grid.set(1, 2, tg::Rgba::opaque(8, 4, 8));
    grid.set(2, 2, tg::Rgba::opaque(12, 4, 9));
    // The region names its first corner and the corner just past its end, so (1, 1) to (3, 3)
    // covers two by two pixels. Red is (0 + 4 + 8 + 12) / 4 = 6; a single outside pixel of 200
    // would show clearly.
    const tg::Image one = filter_color_image(grid, {1, 1, 3, 3}, 2);
    ASSERT_EQ(one.width, 1);
    ASSERT_EQ(one.height, 1);
    EXPECT_EQ(one.at(0, 0), tg::Rgba::opaque(6, 4, 8));  // blue (33 + 2) / 4 = 8
    // Factor 1 copies the region; a factor larger than the region gives one pixel.
    const tg::Image copy = filter_color_image(grid, {1, 1, 3, 2}, 1);
    ASSERT_EQ(copy.width, 2);
    EXPECT_EQ(copy.at(1, 0), tg::Rgba::opaque(4, 4, 8));
    EXPECT_EQ(filter_color_image(grid, {0, 0, 4, 4}, 9).width, 1);
}

TEST(BoxFilterDeathTest, AZeroFactorOrARegionOutsideIsFatal) {
    const tg::Image small = tg::Image::filled(2, 2, {});
    EXPECT_DEATH(filter_color_image(small, {0, 0, 2, 2}, 0), "box filter factor must be at least 1");
    EXPECT_DEATH(filter_color_image(small, {0, 0, 3, 2}, 2), "box filter region must lie inside the image");
    // Both x values lie within the image, but the region ends before it starts, and that is
    // refused with the same message.
    EXPECT_DEATH(filter_color_image(small, {1, 0, 0, 2}, 2), "box filter region must lie inside the image");
}

TEST(EmbeddedPngDeathTest, BadEmbeddedDataIsFatalWithItsMessage) {
    const std::vector<std::uint8_t> not_png = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    EXPECT_DEATH(image_decode::decode_png(not_png), "embedded PNG header must be valid");
    const auto lamp = quorl_assets::kelvane_lamp_on();
    // Cutting the tail leaves the start of the data intact, so the header check passes and the
    // failure comes from the pixel decoding.
    const std::vector<std::uint8_t> cut(lamp.begin(), lamp.end() - 40);
    EXPECT_DEATH(image_decode::decode_png(cut), "embedded PNG pixels must decode");
}

TEST(LevelTest, PickTakesTheNarrowestWideEnoughTexture) {
    // Textures are listed from narrow to wide, and their ids 1 and 2 tell which one was picked.
    const auto level = [](int half, int full) {
        return Level{{{tg::TextureId{1}, half, "half"}, {tg::TextureId{2}, full, "full"}}};
    };
    struct Case {
        const char* name;
        Level level;
        float width;
        std::uint32_t expected;
    };
    // A texture may fall short by a fraction under half a pixel: 960.4 still takes 960, while
    // 960.6 needs 1920. Beyond the widest texture, and for NaN, the widest is used; zero and
    // negative infinity take the narrowest.
    const Case cases[] = {
        {"plate 960.4", level(960, 1920), 960.4f, 1}, {"plate 960.6", level(960, 1920), 960.6f, 2},
        {"plate 5000", level(960, 1920), 5000.0f, 2}, {"plate NaN", level(960, 1920), std::nanf(""), 2},
        {"plate 0", level(960, 1920), 0.0f, 1},       {"lamp 31", level(32, 64), 31.0f, 1},
        {"lamp 40", level(32, 64), 40.0f, 2},         {"foot 144.4", level(144, 288), 144.4f, 1},
        {"foot 144.6", level(144, 288), 144.6f, 2},   {"foot -inf", level(144, 288), -INFINITY, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.level.pick(c.width).value, c.expected) << c.name;
}

// There is nothing to fall back on without a texture, so the pick must stop.
TEST(LevelDeathTest, AnEmptyLevelIsFatal) { EXPECT_DEATH(Level{}.pick(10.0f), "a level holds at least one texture"); }

}  // namespace
}  // namespace quorl::editor
