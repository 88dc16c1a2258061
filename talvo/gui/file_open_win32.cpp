/*
 * Widens the path and mode for _wfopen, because fopen would by default read the path in the ANSI
 * code page.
 */
#include <stdio.h>

#include <string>

#include "platform/win32/wide_text.hpp"
#include "talvo/gui/file_open.hpp"

namespace talvo::gui {

std::FILE* open_file(const std::string& utf8_path, const char* mode) {
    const auto path = platform::win32::to_wide(utf8_path);
    const auto wide_mode = platform::win32::to_wide(mode);
    // Text that cannot be converted counts as a failed open.
    if (!path || !wide_mode) return nullptr;
    return _wfopen(path->c_str(), wide_mode->c_str());
}

}  // namespace talvo::gui
