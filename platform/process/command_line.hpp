#pragma once

// The command line a Windows program parses back into its arguments. The
// program name is quoted whole (Windows' parsers read it up to the next
// quote, without escapes); every other argument is quoted when it is empty or
// holds a space, tab, line feed, vertical tab or quote, with the backslashes
// before a quote (and at the end of a quoted argument) doubled, so both
// CommandLineToArgvW and the C runtime's parser give back exactly `argv`.

#include <expected>
#include <span>
#include <string>

namespace platform {

// UTF-8 in, UTF-8 out. EINVAL when an argument holds a NUL or the program
// name a quote (no quoting can carry those through).
std::expected<std::string, int> windows_command_line(std::span<const std::string> argv);

}  // namespace platform
