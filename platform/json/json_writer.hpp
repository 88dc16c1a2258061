#pragma once

// The compact JSON writer: no whitespace, object keys in map (byte) order,
// numbers as their stored text, strings with `"` and `\` escaped, \b \t \n
// \f \r for those controls, other controls below 0x20 as \u00xx (lower-case
// hex), everything else (`/`, DEL, non-ASCII) raw.

#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"

namespace platform {

std::string write_json(const JsonValue& value);

// Appends a string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

}  // namespace platform
