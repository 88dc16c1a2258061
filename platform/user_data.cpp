#include "platform/user_data.hpp"

#include <cstdlib>

namespace platform {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

UserDataEnvironment UserDataEnvironment::from_process() {
    return {variable("APPDATA"), variable("XDG_DATA_HOME"), variable("HOME")};
}

std::optional<std::string> user_data_base(const UserDataEnvironment& environment) {
    if (set(environment.appdata)) return *environment.appdata;
    if (set(environment.xdg_data_home)) return *environment.xdg_data_home;
    if (set(environment.home)) return *environment.home + "/.local/share";
    return std::nullopt;
}

}  // namespace platform
