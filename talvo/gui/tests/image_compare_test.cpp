#include <gtest/gtest.h>

#include "talvo/gui/image_compare.hpp"

namespace talvo::gui {
namespace {

TEST(ImageCompareTest, MeansPerChannelAndTheWorstBlock) {
    Image a = Image::filled(20, 12, Rgba::opaque(10, 20, 30));
    Image b = a;
    const auto same = compare_images(a, b);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->mean, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(same->worst_block, 0.0);

    // One pixel off by 64 in green, inside the bottom-right block at
    // (16, 8), which the image's edges cut to 4 × 4 pixels.
    b.set(17, 9, Rgba::opaque(10, 84, 30));
    const auto one = compare_images(a, b);
    ASSERT_TRUE(one.has_value());
    EXPECT_DOUBLE_EQ(one->mean[1], 64.0 / 240.0);
    EXPECT_EQ(one->mean[0], 0.0);
    EXPECT_DOUBLE_EQ(one->worst_block, 64.0 / 16.0) << "the edge block holds only 4 × 4 pixels";
    EXPECT_EQ(one->worst_block_x, 16);
    EXPECT_EQ(one->worst_block_y, 8);

    // A whole inner block off by 30 in red outweighs it.
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) b.set(x, y, Rgba::opaque(40, 20, 30));
    const auto block = compare_images(a, b);
    ASSERT_TRUE(block.has_value());
    EXPECT_DOUBLE_EQ(block->worst_block, 30.0);
    EXPECT_EQ(block->worst_block_x, 8);
    EXPECT_EQ(block->worst_block_y, 0);
}

TEST(ImageCompareTest, RefusesImagesThatCannotBeCompared) {
    const Image a = Image::filled(4, 4, Rgba::opaque(0, 0, 0));
    EXPECT_FALSE(compare_images(a, Image::filled(4, 5, Rgba::opaque(0, 0, 0))).has_value());
    EXPECT_FALSE(compare_images(a, Image{}).has_value());
    EXPECT_FALSE(compare_images(a, a, 0).has_value());
}

}  // namespace
}  // namespace talvo::gui
