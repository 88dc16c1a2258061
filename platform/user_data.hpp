#pragma once

// The per-user data folder that presets and the IR library live under:
// $APPDATA when set, else $XDG_DATA_HOME, else ~/.local/share. A variable
// set to an empty value counts as unset.

#include <optional>
#include <string>

namespace platform {

// The variables the folder is derived from, as the process holds them.
struct UserDataEnvironment {
    std::optional<std::string> appdata;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;

    static UserDataEnvironment from_process();
};

// None when none of the three is set. Not checked for existence.
std::optional<std::string> user_data_base(const UserDataEnvironment& environment);

}  // namespace platform
