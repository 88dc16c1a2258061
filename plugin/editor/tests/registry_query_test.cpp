// The registry source against the real registry of the running system (under
// Wine, the prefix's): values written with `reg add` and removed with
// `reg delete`, through the same child processes the source uses.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "plugin/editor/registry_source.hpp"

namespace quorl::editor {
namespace {

constexpr const char* k_high_contrast_key = "HKCU\\Control Panel\\Accessibility\\HighContrast";
constexpr const char* k_metrics_key = "HKCU\\Control Panel\\Desktop\\WindowMetrics";

// The source's questions with a deadline that a loaded machine meets: under
// Wine, with many programs starting at once, one `reg` can take seconds.
constexpr std::chrono::seconds k_patient{30};

std::optional<std::string> run(const std::vector<std::string>& argv) {
    return child_process_spawner(std::nullopt, k_patient)(argv, std::stop_token{});
}

// Sets a value (REG_SZ or REG_DWORD data as `reg add` takes it).
void set_value(const char* key, const char* name, const char* type, const std::string& data) {
    ASSERT_TRUE(run({"reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"}))
        << "reg add " << key << " " << name << " " << data;
}

void remove_value(const char* key, const char* name) { (void)run({"reg", "delete", key, "/v", name, "/f"}); }

// Leaves the two values as they were found: absent.
class RegistryQueryTest : public ::testing::Test {
protected:
    void SetUp() override { remove_both(); }
    void TearDown() override { remove_both(); }
    static void remove_both() {
        remove_value(k_high_contrast_key, "Flags");
        remove_value(k_metrics_key, "MinAnimate");
    }
    static ViewPrefs ask() {
        return RegistrySource(child_process_spawner(std::nullopt, k_patient)).query(std::stop_token{});
    }
};

TEST_F(RegistryQueryTest, AbsentValuesReadOff) { EXPECT_EQ(ask(), (ViewPrefs{false, false})); }

TEST_F(RegistryQueryTest, TheFlagsFollowTheValues) {
    struct Case {
        const char* flags_type;
        const char* flags;
        const char* min_animate;
        ViewPrefs expected;
    };
    const Case cases[] = {
        {"REG_SZ", "127", "0", {true, true}},    // Windows' own form: decimal text
        {"REG_SZ", "126", "1", {false, false}},  // bit 0 clear, animations on
        {"REG_DWORD", "1", "0", {true, true}},   // printed as 0x1
        {"REG_DWORD", "4294967294", "2", {false, false}},
        {"REG_SZ", "0X7F", "00", {false, false}},  // hex only after a lower-case 0x; "00" is not "0"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flags_type) + " " + c.flags + ", MinAnimate " + c.min_animate);
        set_value(k_high_contrast_key, "Flags", c.flags_type, c.flags);
        set_value(k_metrics_key, "MinAnimate", "REG_SZ", c.min_animate);
        EXPECT_EQ(ask(), c.expected);
    }
    remove_value(k_high_contrast_key, "Flags");
    EXPECT_EQ(ask(), (ViewPrefs{false, false})) << "MinAnimate is still \"00\"";
}

}  // namespace
}  // namespace quorl::editor
