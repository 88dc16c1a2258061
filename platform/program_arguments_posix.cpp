/*
 * Copies main's argv byte for byte; an argc of 0 gives an empty list.
 */
#include "platform/program_arguments.hpp"

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    return words;
}

}  // namespace platform
