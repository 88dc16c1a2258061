#pragma once

// A program's command-line words as UTF-8. On Windows they are read from the
// wide-character command line (GetCommandLineW, CommandLineToArgvW): the
// `argv` that main receives is in the ANSI code page, where a file name
// with letters outside it arrives changed and names another file or none.
// On POSIX they are main's `argv` as they are.

#include <string>
#include <vector>

namespace platform {

// The words, the program's own name first; main's argc and argv are the
// fallback where the system gives no command line.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
