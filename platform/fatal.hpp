#pragma once

#include <string_view>

namespace platform {

// Stops the program on a condition that earlier validation makes impossible.
// Writes "<message>: <value_text>" (or only the message when the value text is
// empty) to stderr and aborts. Never returns; never used for input errors.
[[noreturn]] void fatal(std::string_view message, std::string_view value_text = {}) noexcept;

}  // namespace platform
