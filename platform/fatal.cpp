/*
 * Writes the message and the optional value to stderr by length, since a string_view need not end
 * in a null, then flushes and aborts.
 */
#include "platform/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatal(std::string_view message, std::string_view value_text) noexcept {
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (!value_text.empty()) {
        std::fputs(": ", stderr);
        std::fwrite(value_text.data(), 1, value_text.size(), stderr);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
