/*
 * Asks the Windows shell for the profile and roaming application data folders and returns both as
 * narrow text, or nothing when either lookup fails.
 */
#include "tools/unicode_paths/user_folders.hpp"

#include <windows.h>
// SHGetKnownFolderPath
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/wide_text.hpp"

namespace unicode_paths_testing {
namespace {

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    // The shell allocates the path, and the caller releases it with CoTaskMemFree after success
    // and failure alike.
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        ::CoTaskMemFree(path);
        return std::nullopt;
    }
    std::string text = platform::win32::from_wide(path);
    ::CoTaskMemFree(path);
    return text;
}

}  // namespace

std::optional<UserFolders> system_user_folders() {
    const auto profile = known_folder(FOLDERID_Profile);
    const auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!profile || !roaming) return std::nullopt;
    return UserFolders{*profile, *roaming};
}

}  // namespace unicode_paths_testing
