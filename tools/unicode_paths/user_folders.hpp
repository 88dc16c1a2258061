#pragma once

// The folders the system itself names for the user running the tests, to
// check ours against. Windows: the known folders (SHGetKnownFolderPath).
// POSIX has no such folders: none.

#include <optional>
#include <string>

namespace unicode_paths_testing {

struct UserFolders {
    std::string profile;           // C:\Users\<name>
    std::string roaming_app_data;  // C:\Users\<name>\AppData\Roaming
};

std::optional<UserFolders> system_user_folders();

}  // namespace unicode_paths_testing
