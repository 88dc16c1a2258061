/*
 * Converts names and values between UTF-8 and wide characters around the wide C runtime
 * environment; text that cannot be converted gives nullopt on reading and false on setting.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/win32/wide_text.hpp"

namespace platform {

std::optional<std::string> environment_variable(const char* name) {
    const auto wide_name = win32::to_wide(name);
    if (!wide_name) return std::nullopt;
    const wchar_t* value = ::_wgetenv(wide_name->c_str());
    if (value == nullptr) return std::nullopt;
    return win32::from_wide(value);
}

bool set_environment_variable(const char* name, const std::string& value) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return false;
    const auto wide_name = win32::to_wide(name);
    const auto wide_value = win32::to_wide(value);
    if (!wide_name || !wide_value) return false;
    // The runtime removes a variable given an empty value, so a later read finds it not set.
    return ::_wputenv_s(wide_name->c_str(), wide_value->c_str()) == 0;
}

}  // namespace platform
