/*
 * Builds one Windows command line from an argument list. Argument 0 is wrapped in quotes as it
 * stands; each later one goes through append_quoted, which leaves it bare or quotes and escapes
 * it. Nothing is kept between calls, an empty list gives an empty string, and the first unusable
 * argument ends the work with EINVAL.
 */
#include "platform/process/command_line.hpp"

#include <cerrno>
#include <string_view>

namespace platform {
namespace {

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view argument) {
    if (!needs_quotes(argument)) {
        out += argument;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    // Backslashes are counted and held back until the next character shows how to write them: in
    // a\"b the one held becomes 2 * 1 + 1 = 3, giving a\\\"b.
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: then each one is
        // doubled and the quote escaped.
        if (c == '"') backslashes = 2 * backslashes + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the trailing backslashes are doubled.
    out.append(2 * backslashes, '\\');
    out += '"';
}

}  // namespace

std::expected<std::string, int> windows_command_line(std::span<const std::string> argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string_view argument = argv[i];
        if (argument.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
        if (i == 0) {
            if (argument.find('"') != std::string_view::npos) return std::unexpected(EINVAL);
            out += '"';
            out += argument;
            out += '"';
            continue;
        }
        out += ' ';
        append_quoted(out, argument);
    }
    return out;
}

}  // namespace platform
