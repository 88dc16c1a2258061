// nam_sanitize <source> <output>: writes the sanitized form of a .nam model
// and prints the byte length and SHA-256 of the source and of the output.
// Exit status 0 on success, 1 on a refused model or a file error, 2 on usage.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "nam/orvel_nam/derived.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/sha256.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

int run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: nam_sanitize <source.nam> <output.nam>\n";
        return 2;
    }
    const auto source = platform::read_whole_file(argv[1]);
    if (!source) {
        std::cerr << "nam_sanitize: cannot read " << argv[1] << ": " << source.error().text << "\n";
        return 1;
    }
    const auto snapshot = orvel_nam::derive_sanitized_model_snapshot(*source);
    if (!snapshot) {
        std::cerr << "nam_sanitize: " << argv[1] << " refused: " << to_string(snapshot.error()) << "\n";
        return 1;
    }
    {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(snapshot->bytes.data(), static_cast<std::streamsize>(snapshot->bytes.size()));
        if (!out.flush()) {
            std::cerr << "nam_sanitize: cannot write " << argv[2] << "\n";
            return 1;
        }
    }
    std::cout << "source    " << snapshot->source_byte_length << " bytes  sha256 "
              << platform::to_hex(snapshot->source_sha256) << "\n"
              << "sanitized " << snapshot->bytes.size() << " bytes  sha256 "
              << platform::to_hex(orvel_nam::derived_sha256(*snapshot)) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("nam_sanitize", argc, argv, run); }
