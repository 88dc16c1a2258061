/*
 * Converts text between UTF-8 and UTF-16 and recognises paths that name Windows devices. Both
 * conversions call the system twice, first to measure and then to fill a string of exactly that
 * size. The device check works on the UTF-8 path text alone and never asks the file system.
 */
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <array>
#include <cerrno>

namespace platform::win32 {

std::expected<std::wstring, int> to_wide(std::string_view utf8) {
    // The system call treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // The length is passed as an int, hence the upper limit. A NUL would end the path early in
    // calls that take terminated strings.
    if (utf8.find('\0') != std::string_view::npos || utf8.size() > 0x7fffffff) return std::unexpected(EINVAL);
    const int length = static_cast<int>(utf8.size());
    // With an explicit length the count includes no terminator; MB_ERR_INVALID_CHARS makes
    // malformed input fail instead of being replaced.
    const int wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (wide_length <= 0) return std::unexpected(EINVAL);
    std::wstring out(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), wide_length);
    return out;
}

std::string from_wide(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    const int length = static_cast<int>(utf16.size());
    const int narrow_length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrow_length <= 0) return std::string();
    std::string out(static_cast<std::size_t>(narrow_length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), narrow_length, nullptr, nullptr);
    return out;
}

namespace {

// Changes ASCII letters only, whatever the locale.
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

bool starts_with_namespace_prefix(std::string_view path) noexcept {
    if (path.size() < 4) return false;
    const bool prefix = (is_separator(path[0]) && is_separator(path[1]) && (path[2] == '.' || path[2] == '?')) ||
                        (is_separator(path[0]) && path[1] == '?' && path[2] == '?');
    return prefix && is_separator(path[3]);
}

// The last component up to its first dot, without trailing spaces, in upper
// case ("con .txt" gives "CON").
std::string device_stem(std::string_view path) {
    // A colon also ends the search, so "C:nul" gives "NUL". A path ending in a separator gives an
    // empty stem, which matches no device.
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1]) && path[start - 1] != ':') --start;
    std::string_view name = path.substr(start);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    std::string out;
    for (char c : name) out += upper(c);
    return out;
}

}  // namespace

bool names_a_device(std::string_view path) noexcept {
    if (starts_with_namespace_prefix(path)) return true;
    static constexpr std::array<std::string_view, 7> k_fixed = {"CON",    "PRN",     "AUX",   "NUL",
                                                                "CONIN$", "CONOUT$", "CLOCK$"};
    const std::string stem = device_stem(path);
    for (std::string_view name : k_fixed) {
        if (stem == name) return true;
    }
    // "com1.txt" has the stem "COM1" and matches; "COM10" has five characters and is an ordinary
    // name.
    const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"));
    return numbered && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace platform::win32
