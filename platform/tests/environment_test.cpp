// Environment variables set and read back as UTF-8, on either platform.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace {

TEST(EnvironmentTest, SetValuesReadBackAsTheyWereAndRefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string value;
    };
    // The first name comes back in the third row, so setting a variable that already exists must
    // replace its value. The second row carries multi-byte UTF-8.
    const Case cases[] = {
        {"QUORL_ENV_TEST_PLAIN", "C:/Users/someone/AppData/Local"},
        {"QUORL_ENV_TEST_UTF8", "/tmp/Bj\xc3\xb6rk \xe6\x97\xa5\xe6\x9c\xac"},
        {"QUORL_ENV_TEST_PLAIN", "replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::set_environment_variable(c.name, c.value));
        EXPECT_EQ(platform::environment_variable(c.name), std::optional<std::string>(c.value));
    }
    // Null, empty and '='-bearing names are refused. The environment stores name=value, so
    // accepting "QUORL=ENV" with "x" would define QUORL as "ENV=x", which the next lookup rules
    // out.
    EXPECT_FALSE(platform::set_environment_variable(nullptr, "x"));
    EXPECT_FALSE(platform::set_environment_variable("", "x"));
    EXPECT_FALSE(platform::set_environment_variable("QUORL=ENV", "x"));
    EXPECT_FALSE(platform::environment_variable("QUORL").has_value()) << "nothing set under part of the name";
    EXPECT_EQ(platform::environment_variable("QUORL_ENV_TEST_PLAIN"), std::optional<std::string>("replaced"));
}

}  // namespace
