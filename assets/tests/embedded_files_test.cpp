/*
 * Compares the byte spans that the two font functions return with the files under
 * QUORL_ASSETS_DIR, read when the test runs, and checks that each span starts with the four-byte
 * TrueType version.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "assets/embedded/dejavu_sans.hpp"
#include "assets/embedded/dejavu_sans_mono.hpp"

namespace quorl_assets {
namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedFilesTest, EveryArrayHoldsItsFileByteForByte) {
    struct Case {
        const char* file;
        std::span<const std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"fonts/DejaVuSans.ttf", dejavu_sans()},
        {"fonts/DejaVuSansMono.ttf", dejavu_sans_mono()},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> expected = read_file(std::string(QUORL_ASSETS_DIR) + "/" + c.file);
        // A stream that fails to open yields an empty vector, so a missing file stops the test
        // here, before an empty span could compare equal to it.
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), expected.begin(), expected.end())) << c.file;
    }
}

TEST(EmbeddedFilesTest, FontsAreTrueTypeOutlines) {
    // sfnt version 1.0: TrueType outlines, which the toolkit's rasteriser reads.
    for (std::span<const std::uint8_t> font : {dejavu_sans(), dejavu_sans_mono()}) {
        // ASSERT rather than EXPECT, because indexing a span shorter than four bytes is undefined.
        ASSERT_GE(font.size(), 4u);
        EXPECT_EQ(font[0], 0x00);
        EXPECT_EQ(font[1], 0x01);
        EXPECT_EQ(font[2], 0x00);
        EXPECT_EQ(font[3], 0x00);
    }
}

}  // namespace
}  // namespace quorl_assets
