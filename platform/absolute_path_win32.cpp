#include "platform/absolute_path.hpp"

namespace platform {

namespace {

bool is_drive_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The end of the component starting at `from`.
std::size_t component_end(std::string_view path, std::size_t from) noexcept {
    while (from < path.size() && !is_path_separator(path[from])) ++from;
    return from;
}

}  // namespace

char path_separator() noexcept { return '\\'; }

bool is_path_separator(char c) noexcept { return c == '/' || c == '\\'; }

// "C:" without a separator is relative to that drive's current folder, and
// "\dir" to the current drive: neither is absolute.
std::size_t absolute_root_length(std::string_view path) noexcept {
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_path_separator(path[2])) return 3;
    if (path.size() < 2 || !is_path_separator(path[0]) || !is_path_separator(path[1])) return 0;
    // A share: \\server\share, where neither name is empty nor "." or "?"
    // (the device and verbatim namespaces).
    const std::size_t server_end = component_end(path, 2);
    const std::string_view server = path.substr(2, server_end - 2);
    if (server.empty() || server == "." || server == "?" || server_end == path.size()) return 0;
    const std::size_t share_end = component_end(path, server_end + 1);
    if (share_end == server_end + 1) return 0;
    return share_end == path.size() ? share_end : share_end + 1;
}

}  // namespace platform
