// Writes the effects rack's reference renders (effects/suite/tests/
// reference_renders.hpp) into a folder, one file per case named
// rack_<case>.f32: the left channel's samples, then the right's, as
// little-endian IEEE single floats. Exits non-zero when a render or a write fails.
//   rack_reference <folder>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "effects/suite/tests/reference_renders.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

namespace reference = orvel_full_effects_suite::reference;

bool write_samples(std::ofstream& out, const std::vector<float>& samples) {
    for (const float v : samples) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        const char bytes[4] = {static_cast<char>(bits & 0xFFu), static_cast<char>((bits >> 8) & 0xFFu),
                               static_cast<char>((bits >> 16) & 0xFFu), static_cast<char>(bits >> 24)};
        out.write(bytes, 4);
    }
    return static_cast<bool>(out);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: rack_reference <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (const reference::Case& c : reference::cases()) {
        const auto [render, ok] = reference::render(c);
        if (!ok) {
            std::fprintf(stderr, "rack_reference: the rack refused case %s\n", c.name.c_str());
            return 1;
        }
        const std::filesystem::path path = folder / ("rack_" + c.name + ".f32");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out || !write_samples(out, render.left) || !write_samples(out, render.right)) {
            std::fprintf(stderr, "rack_reference: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("rack_reference", argc, argv, run); }
