/*
 * Reads and writes the process environment through getenv and setenv, passing the bytes on
 * unchanged.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    return std::string(value);
}

bool set_environment_variable(const char* name, const std::string& value) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return false;
    return ::setenv(name, value.c_str(), 1) == 0;
}

}  // namespace platform
