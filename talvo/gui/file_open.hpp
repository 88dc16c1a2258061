#pragma once

// Opens a C stream on a file named by a UTF-8 path (on Windows through the
// wide-character call, so any folder name a user has works).

#include <cstdio>
#include <string>

namespace talvo::gui {

// `mode` as std::fopen takes it ("rb", "wb"); null when the file cannot be opened.
std::FILE* open_file(const std::string& utf8_path, const char* mode);

}  // namespace talvo::gui
