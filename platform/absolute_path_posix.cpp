/*
 * Answers the path questions for POSIX, where a single leading slash is the whole root.
 */
#include "platform/absolute_path.hpp"

namespace platform {

char path_separator() noexcept { return '/'; }

bool is_path_separator(char c) noexcept { return c == '/'; }

std::size_t absolute_root_length(std::string_view path) noexcept { return path.starts_with('/') ? 1 : 0; }

}  // namespace platform
