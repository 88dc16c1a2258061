/*
 * Checks how the text printed by `reg query` becomes the two view flags, with no registry
 * involved. Number parsing comes first, then the reading of whole answers, and last the source
 * itself with a fake spawner that records its commands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/editor/registry_source.hpp"

namespace quorl::editor {
namespace {

TEST(RegistryNumberTest, HexAfterLowerCaseZeroXElseDecimal) {
    struct Case {
        const char* token;
        std::optional<std::uint32_t> value;
    };
    // Only a lower-case "0x" at the very start selects hex, and one plus sign may follow the
    // prefix, so "0x+7e" is 126 while "+0x7e" is read as decimal and fails at the x. Values must
    // fit 32 bits: 4294967295 is the last accepted and 4294967296 gives none. The limit is on the
    // value, not the digit count, as the long 0x0000000000001 shows.
    const Case cases[] = {
        {"0x7e", 126},
        {"0x7E", 126},
        {"0x0", 0},
        {"126", 126},
        {"+126", 126},
        {"0x+7e", 126},
        {"0xffffffff", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"0x100000000", {}},
        {"4294967296", {}},
        {"0X7e", {}},
        {"+0x7e", {}},
        {"0x", {}},
        {"", {}},
        {"+", {}},
        {"0x+", {}},
        {"-1", {}},
        {"12a", {}},
        {"0x7g", {}},
        {"++1", {}},
        {"0x0000000000001", 1},  // leading zeros add nothing
    };
    for (const Case& c : cases) EXPECT_EQ(parse_registry_number(c.token), c.value) << '"' << c.token << '"';
}

// High contrast is bit 0 of the last token read as a number: 127 has it set, 0x7e (126) does not.
// Reduced motion compares text instead, so "0" counts and "0x0" does not, although both are zero.
TEST(RegistryAnswerTest, BitZeroOfTheFlagsAndAZeroMinAnimate) {
    const std::string high_contrast_on =
        "\r\nHKEY_CURRENT_USER\\Control Panel\\Accessibility\\HighContrast\r\n    Flags    REG_SZ    127\r\n\r\n";
    const std::string high_contrast_off =
        "\r\nHKEY_CURRENT_USER\\Control Panel\\Accessibility\\HighContrast\r\n    Flags    REG_DWORD    0x7e\r\n\r\n";
    const std::string animations_off =
        "\r\nHKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics\r\n    MinAnimate    REG_SZ    0\r\n\r\n";
    const std::string animations_on =
        "\r\nHKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics\r\n    MinAnimate    REG_SZ    1\r\n\r\n";
    EXPECT_TRUE(high_contrast_from_registry(high_contrast_on));
    EXPECT_TRUE(high_contrast_from_registry("0x1"));
    EXPECT_FALSE(high_contrast_from_registry(high_contrast_off));
    EXPECT_FALSE(high_contrast_from_registry(std::string("Flags REG_SZ on")));
    EXPECT_FALSE(high_contrast_from_registry(std::string("")));
    EXPECT_FALSE(high_contrast_from_registry(std::nullopt)) << "no tool, a failure or a timeout";
    EXPECT_TRUE(reduced_motion_from_registry(animations_off));
    EXPECT_FALSE(reduced_motion_from_registry(animations_on));
    EXPECT_FALSE(reduced_motion_from_registry(std::string("0x0"))) << "only the single character 0";
    EXPECT_FALSE(reduced_motion_from_registry(std::string(" \r\n")));
    EXPECT_FALSE(reduced_motion_from_registry(std::nullopt));
}

TEST(RegistrySourceTest, AsksTheTwoQuestionsInOrder) {
    std::vector<std::vector<std::string>> asked;
    RegistrySource source([&](std::span<const std::string> argv, std::stop_token) -> std::optional<std::string> {
        asked.emplace_back(argv.begin(), argv.end());
        // 0x7f has bit 0 set, so the first flag is on; the second question gets no answer and
        // reads off without disturbing the first.
        return asked.size() == 1 ? std::optional<std::string>("Flags REG_DWORD 0x7f\r\n") : std::nullopt;
    });
    EXPECT_EQ(source.query({}), (ViewPrefs{true, false}));
    const std::vector<std::vector<std::string>> expected = {
        {"reg", "query", "HKCU\\Control Panel\\Accessibility\\HighContrast", "/v", "Flags"},
        {"reg", "query", "HKCU\\Control Panel\\Desktop\\WindowMetrics", "/v", "MinAnimate"},
    };
    // Compares whole argument lists, so the key, the value name and the order of the questions are
    // all fixed.
    EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace quorl::editor
