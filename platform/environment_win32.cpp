#include "platform/environment.hpp"

#include <cstdlib>

#include "platform/win32/wide_text.hpp"

namespace platform {

std::optional<std::string> environment_variable(const char* name) {
    const auto wide_name = win32::to_wide(name);
    if (!wide_name) return std::nullopt;
    const wchar_t* value = ::_wgetenv(wide_name->c_str());
    if (value == nullptr) return std::nullopt;
    return win32::from_wide(value);
}

}  // namespace platform
