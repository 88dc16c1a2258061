#pragma once

// Minimal UTF-8 walking for text layout. Malformed bytes decode as U+FFFD one
// byte at a time, so every input makes progress.

#include <cstddef>
#include <string_view>

namespace talvo::gui {

// Decodes the code point at `text[i]` and advances `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i);
std::size_t count_code_points(std::string_view text);

}  // namespace talvo::gui
