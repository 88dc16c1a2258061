#pragma once

// UTF-8 (our interfaces) to UTF-16 (Windows' wide-character calls) and back,
// and the names Windows treats as devices rather than files. Windows builds
// only.

#include <expected>
#include <string>
#include <string_view>

namespace platform::win32 {

// EINVAL for text that is not valid UTF-8 or holds a NUL.
std::expected<std::wstring, int> to_wide(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view utf16);

// A path Windows would not take as a plain file: one in the device or
// verbatim namespaces (\\.\, \\?\, \??\), or one whose last component is a
// reserved device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$,
// CONOUT$, also with an extension or trailing dots and spaces, in any case).
bool names_a_device(std::string_view path) noexcept;

}  // namespace platform::win32
