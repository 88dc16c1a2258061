/*
 * Splits the process's wide command line into UTF-8 words, using main's argv only when that split
 * fails.
 */
#include "platform/program_arguments.hpp"

#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include "platform/win32/wide_text.hpp"

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> words;
    // The fallback copies argv without conversion, so its words keep the encoding main received.
    if (wide == nullptr) {
        for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
        return words;
    }
    for (int i = 0; i < count; ++i) words.push_back(win32::from_wide(wide[i]));
    ::LocalFree(wide);
    return words;
}

}  // namespace platform
