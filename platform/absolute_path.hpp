#pragma once

// Absolute paths as each platform spells them, for code that walks a path's
// folders itself. POSIX: a leading '/', and '/' separates. Windows: a drive
// and a separator ("C:\", "C:/") or a share ("\\server\share\"), and both
// '/' and '\' separate. One source per platform (absolute_path_posix.cpp,
// absolute_path_win32.cpp).

#include <cstddef>
#include <string_view>

namespace platform {

// The separator this platform writes between a path's components.
char path_separator() noexcept;

bool is_path_separator(char c) noexcept;

// The length of the path's root ("/", "C:\", "\\server\share\"), the
// separator after it included; 0 when the path is not absolute.
std::size_t absolute_root_length(std::string_view path) noexcept;

}  // namespace platform
