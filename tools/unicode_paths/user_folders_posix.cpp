/*
 * Offers no user folders here: the lookup always gives an empty result.
 */
#include "tools/unicode_paths/user_folders.hpp"

namespace unicode_paths_testing {

std::optional<UserFolders> system_user_folders() { return std::nullopt; }

}  // namespace unicode_paths_testing
