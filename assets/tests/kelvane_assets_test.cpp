/*
 * Compares six embedded byte spans (a font, its licence text and four images) with the files under
 * QUORL_ASSETS_DIR, read when the test runs. A second test looks inside two of them: the font must
 * start with the TrueType version, and the licence must name both itself and the font.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "assets/embedded/cinzel_ofl.hpp"
#include "assets/embedded/cinzel_regular.hpp"
#include "assets/embedded/kelvane_foot_up.hpp"
#include "assets/embedded/kelvane_lamp_off.hpp"
#include "assets/embedded/kelvane_lamp_on.hpp"
#include "assets/embedded/kelvane_plate.hpp"

namespace quorl_assets {
namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KelvaneAssetsTest, TheEditorsFilesAreEmbeddedByteForByte) {
    struct Case {
        const char* file;
        std::span<const std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"fonts/Cinzel-Regular.ttf", cinzel_regular()}, {"fonts/Cinzel-OFL.txt", cinzel_ofl()},
        {"kelvane/plate.png", kelvane_plate()},         {"kelvane/lamp-on.png", kelvane_lamp_on()},
        {"kelvane/lamp-off.png", kelvane_lamp_off()},   {"kelvane/foot-up.png", kelvane_foot_up()},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> expected = file_bytes(std::string(QUORL_ASSETS_DIR) + "/" + c.file);
        // An unreadable file reads as empty and ends the whole test, while a mismatch below is
        // recorded and the loop goes on to the remaining files.
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), expected.begin(), expected.end())) << c.file;
    }
}

TEST(KelvaneAssetsTest, CinzelIsTrueTypeWithItsLicence) {
    const auto font = cinzel_regular();
    ASSERT_GE(font.size(), 4u);
    EXPECT_EQ(font[0], 0x00);
    EXPECT_EQ(font[1], 0x01);
    EXPECT_EQ(font[2], 0x00);
    EXPECT_EQ(font[3], 0x00);
    const auto licence = cinzel_ofl();
    // Built from both ends of the span, so no terminating zero is needed and the searches cover
    // the full text.
    const std::string text(licence.begin(), licence.end());
    EXPECT_NE(text.find("SIL Open Font License, Version 1.1"), std::string::npos);
    EXPECT_NE(text.find("Cinzel"), std::string::npos);
}

}  // namespace
}  // namespace quorl_assets
