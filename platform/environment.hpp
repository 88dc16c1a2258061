#pragma once

// The process's environment variables as UTF-8 (on Windows read through the
// wide-character environment, so any name a user's folder has survives).

#include <optional>
#include <string>

namespace platform {

// None when the variable is not set.
std::optional<std::string> environment_variable(const char* name);
// Sets the variable for this process and what it loads; false when the
// system refuses (an empty name, a name with '=', text that is not UTF-8).
bool set_environment_variable(const char* name, const std::string& value);

}  // namespace platform
