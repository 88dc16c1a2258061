/*
 * Checks which variable decides the base folder, using hand-built environments so the real process
 * environment plays no part.
 */
#include "platform/user_data.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UserData, BaseFolderFollowsTheEnvironment) {
    struct Case {
        const char* name;
        platform::UserDataEnvironment environment;
        std::optional<std::string> base;
    };
    // Initializers follow the member order: APPDATA, XDG_DATA_HOME, HOME. An expected nullopt
    // means no folder.
    const Case cases[] = {
        {"APPDATA first", {"/a", "/x", "/h"}, "/a"},
        {"then XDG_DATA_HOME", {std::nullopt, "/x", "/h"}, "/x"},
        {"empty counts as unset", {"", "", "/h"}, "/h/.local/share"},
        {"nothing", {std::nullopt, std::nullopt, ""}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::user_data_base(c.environment), c.base) << c.name;
}

}  // namespace
