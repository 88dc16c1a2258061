/*
 * Picks the per-user data folder from three environment variables. Reading them is kept apart from
 * choosing between them, so the choice depends only on its argument.
 */
#include "platform/user_data.hpp"

#include "platform/environment.hpp"

namespace platform {

namespace {

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

UserDataEnvironment UserDataEnvironment::from_process() {
    return {environment_variable("APPDATA"), environment_variable("XDG_DATA_HOME"), environment_variable("HOME")};
}

std::optional<std::string> user_data_base(const UserDataEnvironment& environment) {
    if (set(environment.appdata)) return *environment.appdata;
    if (set(environment.xdg_data_home)) return *environment.xdg_data_home;
    // Only HOME gets a suffix: "/h" gives "/h/.local/share".
    if (set(environment.home)) return *environment.home + "/.local/share";
    return std::nullopt;
}

}  // namespace platform
