/*
 * Both run_tool forms pass through run_guarded, which converts the command line, calls the body
 * and returns its status. The conversion sits inside the try as well, so its exceptions are also
 * reported.
 */
#include "tools/command_line/tool_main.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "platform/program_arguments.hpp"

namespace quorl_tools {

namespace {

template <typename Body>
int run_guarded(const char* program, int argc, char** argv, Body body) noexcept {
    try {
        std::vector<std::string> words = platform::program_arguments(argc, argv);
        // Keeps the promise that words[0] exists, even when the system passes no arguments.
        if (words.empty()) words.emplace_back(program);
        return body(std::move(words));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception& error) { std::fprintf(stderr, "%s: %s\n", program, error.what()); } catch (...) {
        std::fprintf(stderr, "%s: failed\n", program);
    }
    return 1;
}

}  // namespace

int run_tool(const char* program, int argc, char** argv, ToolBody body) noexcept {
    return run_guarded(program, argc, argv, body);
}

int run_tool(const char* program, int argc, char** argv, ToolMain body) noexcept {
    return run_guarded(program, argc, argv, [body](std::vector<std::string> words) {
        // The pointers refer to strings owned by words, which live until body returns. Two words
        // give three pointers, the last null as in a real argv, while argc stays 2.
        std::vector<char*> pointers;
        for (std::string& word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return body(static_cast<int>(words.size()), pointers.data());
    });
}

}  // namespace quorl_tools
