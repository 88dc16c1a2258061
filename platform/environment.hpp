#pragma once

// The process's environment variables as UTF-8 (on Windows read through the
// wide-character environment, so any name a user's folder has survives).

#include <optional>
#include <string>

namespace platform {

// None when the variable is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace platform
