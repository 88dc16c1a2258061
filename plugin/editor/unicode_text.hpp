#pragma once

// Whitespace handling on UTF-8 text, by the Unicode White_Space property
// (so U+00A0 and U+3000 count, a byte-order mark does not), decoded by the
// platform's strict decoder: a malformed sequence is never whitespace.

#include <string_view>

namespace quorl::editor {

bool is_unicode_whitespace(char32_t c);
// `text` without leading and trailing whitespace.
std::string_view trim_whitespace(std::string_view text);
// The last whitespace-separated token; empty when there is none.
std::string_view last_token(std::string_view text);

}  // namespace quorl::editor
