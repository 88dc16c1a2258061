#pragma once

// UTF-8 text (our interfaces) as a std::filesystem::path and back. A path
// made from a plain std::string, or read back with .string(), goes through
// the ANSI code page on Windows and loses every letter outside it; these two
// go through char8_t, which both platforms read as UTF-8 (on POSIX the bytes
// pass unchanged, whatever they are).

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text);

// The path's text as UTF-8 (with the platform's own separators).
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace platform
