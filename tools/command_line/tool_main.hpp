#pragma once

// The body of a tool's main: its command line as UTF-8 words (on Windows
// from the wide-character command line, platform/program_arguments.hpp),
// and whatever it throws turned into one line on stderr and exit status 1,
// never an uncaught exception.

#include <string>
#include <vector>

namespace quorl_tools {

// `words` holds at least the program's name.
using ToolBody = int (*)(std::vector<std::string> words);
int run_tool(const char* program, int argc, char** argv, ToolBody body) noexcept;

// The same for a body written as a main: its argv holds the UTF-8 words.
using ToolMain = int (*)(int argc, char** argv);
int run_tool(const char* program, int argc, char** argv, ToolMain body) noexcept;

}  // namespace quorl_tools
